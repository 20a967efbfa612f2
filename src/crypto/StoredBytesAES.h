// AES-CBC for bytes that the program stores or sends as opaque values. The older form uses the
// shipped key (or a key made from a 32-bit value) and a fixed IV with zero padding; the newer form
// takes the caller's key, draws a random IV, stores it in front and pads with PKCS #7.
#pragma once

#include "core/ByteArrayTuple.h"
#include "crypto/StoredBytesKey.h"

#include <cstdint>
#include <memory>

namespace rdhelper {

// Older form. `length` becomes the length padded to a multiple of 16 (the result's length); the
// result is null for no input. Value 0 selects the key itself, any other value its value key.
// Uses StoredBytesKey::Current() unless a key is given.
std::shared_ptr<uint8_t[]> EncryptStoredBytes(const uint8_t* plain, uint32_t& length, uint32_t value);
std::shared_ptr<uint8_t[]> EncryptStoredBytes(const uint8_t* plain, uint32_t& length, uint32_t value,
                                              const StoredBytesKey& key);

// The plain bytes with their zero padding, `length` bytes. Callers refuse lengths that are not a
// multiple of 16 first; such a length gives null here.
std::shared_ptr<uint8_t[]> DecryptStoredBytes(const uint8_t* cipher, uint32_t length, uint32_t value);
std::shared_ptr<uint8_t[]> DecryptStoredBytes(const uint8_t* cipher, uint32_t length, uint32_t value,
                                              const StoredBytesKey& key);

// Newer form: 16 IV bytes, then the cipher text. The key is 16, 24 or 32 bytes. Empty in, empty
// out. Both throw CEncryptionError on a failure.
ByteArrayTuple EncryptByteArrayWithPadding(const ByteArrayTuple& plain, const ByteArrayTuple& key);
ByteArrayTuple DecryptByteArrayWithPadding(const ByteArrayTuple& cipher, const ByteArrayTuple& key);

// The cores of both forms, shared with the stored-data ciphers, which report failures in texts of
// their own.

// Older form with the key and IV given: the zero-padded bytes; null for no input or for a length
// whose padding would not fit 32 bits.
std::shared_ptr<uint8_t[]> EncryptZeroPaddedCbc(const uint8_t* plain, uint32_t& length,
                                                const StoredBytesKey::Block& key, const StoredBytesKey::Block& iv);
// `length` is a non-zero multiple of 16.
std::shared_ptr<uint8_t[]> DecryptZeroPaddedCbc(const uint8_t* cipher, uint32_t length,
                                                const StoredBytesKey::Block& key, const StoredBytesKey::Block& iv);

// Newer form. Where a cipher text of `length` bytes stands before it is decrypted.
enum class RandomIvCbcLength { Empty, TooShort, NotBlockMultiple, Valid };
RandomIvCbcLength CheckRandomIvCbcLength(uint32_t length);
// Empty in, empty out; the library's exceptions (a key length AES refuses, a failing random
// source) pass through, and so does a plain text too long for a 32-bit length (std::length_error).
ByteArrayTuple EncryptRandomIvCbc(const uint8_t* plain, uint32_t length, const uint8_t* key, uint32_t keyLength);
// For a length that CheckRandomIvCbcLength finds Valid. A key length AES refuses throws
// CryptoPP::InvalidKeyLength; a broken padding (as a rule a wrong key) another CryptoPP::Exception.
ByteArrayTuple DecryptRandomIvCbc(const uint8_t* cipher, uint32_t length, const uint8_t* key, uint32_t keyLength);

} // namespace rdhelper
