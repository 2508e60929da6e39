/*
 * Converts RSA keys between Crypto++ objects and DER bytes. Both decoders share one template that
 * BER-decodes, refuses leftover bytes, validates the key and rethrows Crypto++ failures as
 * std::runtime_error prefixed with the caller's label.
 */
#include "rsa_keys.h"

#include <cryptopp/filters.h>
#include <cryptopp/osrng.h>

#include <stdexcept>

namespace {

template <typename Key>
Key DecodeKey(const std::string& der, const std::string& what, const char* form) {
  Key key;
  try {
    CryptoPP::StringSource source(der, true);
    key.BERDecode(source);
    // A well-formed key followed by extra bytes would otherwise decode without complaint, so any
    // unread byte is an error.
    if (source.MaxRetrievable() != 0) {
      throw std::runtime_error(what + ": trailing bytes behind the " + form);
    }
    CryptoPP::AutoSeededRandomPool rng;
    if (!key.Validate(rng, 1)) throw std::runtime_error(what + ": the RSA key is not valid");
  } catch (const CryptoPP::Exception& e) {
    // The runtime_errors thrown above are not CryptoPP::Exception, so they pass through unchanged;
    // only failures raised by Crypto++ itself are caught and get its message in parentheses.
    throw std::runtime_error(what + ": not an RSA " + form + " (" + e.what() + ")");
  }
  return key;
}

}  // namespace

CryptoPP::RSA::PublicKey DecodeRsaPublicKey(const std::string& der, const std::string& what) {
  return DecodeKey<CryptoPP::RSA::PublicKey>(der, what, "public key in DER SubjectPublicKeyInfo");
}

CryptoPP::RSA::PrivateKey DecodeRsaPrivateKey(const std::string& der, const std::string& what) {
  return DecodeKey<CryptoPP::RSA::PrivateKey>(der, what, "private key in PKCS#8 DER");
}

CryptoPP::RSA::PrivateKey GenerateRsaPrivateKey(unsigned bits, unsigned long exponent) {
  CryptoPP::AutoSeededRandomPool rng;
  CryptoPP::RSA::PrivateKey key;
  key.Initialize(rng, bits, CryptoPP::Integer(exponent));
  return key;
}

std::string EncodeRsaPrivateKey(const CryptoPP::RSA::PrivateKey& key) {
  std::string der;
  CryptoPP::StringSink sink(der);
  key.DEREncode(sink);
  return der;
}

std::string EncodeRsaPublicKey(const CryptoPP::RSA::PublicKey& key) {
  std::string der;
  CryptoPP::StringSink sink(der);
  key.DEREncode(sink);
  return der;
}
