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

} // namespace rdhelper
