// Keys derived from a password or from an earlier derived key with PBKDF2-HMAC-SHA-1, salted
// with a 32-bit number. The meeting router authentication chains the two to turn a meeting
// password and the meeting's numbers into the key it sends; creating a meeting uses the first.
#pragma once

#include "core/ByteArrayTuple.h"

#include <cstdint>
#include <string>

namespace rdencrypt {

// A length of 0 asks for 32 bytes and is set to 32. The password bytes are the text's UTF-16LE
// code units without a terminator.
void DeriveKeyFromText(const std::wstring& password, uint32_t salt, rdhelper::ByteArrayTuple& output,
                       uint32_t& length);
// The same over bytes taken as they are (an earlier derived key).
void DeriveKeyFromBytes(const rdhelper::ByteArrayTuple& password, uint32_t salt, rdhelper::ByteArrayTuple& output,
                        uint32_t& length);

// PBKDF2-HMAC-SHA-1 (RFC 8018) of `outputLength` bytes; the two functions above run it over
// SHA-1 of the salt number's 4 bytes (least significant first) with 1000 iterations.
rdhelper::ByteArrayTuple Pbkdf2HmacSha1(const uint8_t* password, size_t passwordLength, const uint8_t* salt,
                                        size_t saltLength, uint32_t iterations, uint32_t outputLength);

} // namespace rdencrypt
