// Conversion between Crypto++ RSA keys and the CryptoAPI-style key blobs of the legacy key
// exchange (numbers least significant byte first). Included only by the legacy layer's sources.
#pragma once

#include <cryptopp/rsa.h>

#include <cstdint>
#include <optional>

namespace rdhelper::legacyblob {

// Public-key blob: 20 header bytes (type 6, version 2, algorithm, "RSA1", bit length, exponent)
// and the modulus. Reading takes every byte from offset 20 on as the modulus and checks no other
// header field; the key is not validated here.
std::optional<CryptoPP::RSA::PublicKey> ReadPublicKey(const uint8_t* blob, uint32_t length);
// False when the modulus needs more than 128 bytes or the exponent more than 32 bits.
bool WritePublicKey(const CryptoPP::RSA::PublicKey& key, uint32_t algorithm, uint8_t (&out)[148]);

// Private-key blob: 20 header bytes of which the bit length and exponent count, then modulus,
// prime 1, prime 2, exponent 1, exponent 2, coefficient and private exponent. Empty when the blob
// is too short for the fields its bit length calls for.
std::optional<CryptoPP::RSA::PrivateKey> ReadPrivateKey(const uint8_t* blob, uint32_t length);

} // namespace rdhelper::legacyblob
