#pragma once
// RSA keys as the key directory stores them: private keys as PKCS#8 DER,
// public keys as DER SubjectPublicKeyInfo.
#include <cryptopp/rsa.h>

#include <string>

// Decode a key; throw std::runtime_error naming `what` when the bytes are not
// such a key (trailing bytes included) or the key fails Crypto++'s checks.
CryptoPP::RSA::PublicKey DecodeRsaPublicKey(const std::string& der, const std::string& what);
CryptoPP::RSA::PrivateKey DecodeRsaPrivateKey(const std::string& der, const std::string& what);

// A new private key of `bits` bits with public exponent `exponent`.
CryptoPP::RSA::PrivateKey GenerateRsaPrivateKey(unsigned bits, unsigned long exponent);

std::string EncodeRsaPrivateKey(const CryptoPP::RSA::PrivateKey& key);  // PKCS#8 DER
std::string EncodeRsaPublicKey(const CryptoPP::RSA::PublicKey& key);    // SubjectPublicKeyInfo DER
