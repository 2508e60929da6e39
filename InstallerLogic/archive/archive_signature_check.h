#pragma once
// The verifier that exists while an archive's signature is being checked:
// the archive's own key (from its key record), the RSA-PSS SHA-256 verifier
// built on it, and the filter that the stored bytes are fed into, signature
// last. The filter throws when the signature does not hold.
#include <memory>

#include <cryptopp/filters.h>
#include <cryptopp/pssr.h>
#include <cryptopp/rsa.h>
#include <cryptopp/sha.h>

struct ArchiveSignatureCheck {
  explicit ArchiveSignatureCheck(std::unique_ptr<CryptoPP::RSAFunction> archiveKey)
      : key(std::move(archiveKey)),
        verifier(*key),
        filter(verifier, nullptr, CryptoPP::SignatureVerificationFilter::THROW_EXCEPTION) {}

  std::unique_ptr<CryptoPP::RSAFunction> key;
  CryptoPP::RSASS<CryptoPP::PSSR, CryptoPP::SHA256>::Verifier verifier;
  CryptoPP::SignatureVerificationFilter filter;
};
