// MD5 for the challenge-response checks of the local IPC, the legacy session password and the
// account login: a handle already fed a challenge prefix is cloned, the clone fed the rest and
// checked, so the kept handle stays reusable.
#pragma once

#include "core/ByteBuffer.h"

#include <cstdint>
#include <memory>
#include <string>

namespace CryptoPP::Weak1 {
class MD5;
} // namespace CryptoPP::Weak1

namespace rdhelper {

struct HashHandleDeleter {
    void operator()(CryptoPP::Weak1::MD5* hash) const;
};
using HashHandle = std::unique_ptr<CryptoPP::Weak1::MD5, HashHandleDeleter>;

constexpr uint32_t kMD5DigestLength = 16;

HashHandle CreateMD5();
// A copy of the running state.
HashHandle HashClone(const HashHandle& handle);
// False, and nothing fed, for length 0.
bool HashUpdate(const HashHandle& handle, const void* data, uint32_t length);
// Feeds the text's UTF-16LE bytes without terminator; false, and nothing fed, for an empty text.
bool HashUpdateString(const HashHandle& handle, const std::wstring& text);
// The 16-byte digest; the handle restarts for new input.
std::shared_ptr<uint8_t[]> HashFinal(const HashHandle& handle, uint32_t& length);
// HashFinal on the handle, compared with `expected` (length and bytes, in constant time).
bool HashVerifyDigest(const HashHandle& handle, const ByteBuffer& expected);

} // namespace rdhelper
