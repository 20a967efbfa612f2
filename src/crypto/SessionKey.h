// The legacy 16-byte session key of partner sessions and of encrypted command transport, and the
// AES-128-CBC with an all-zero IV under which chunks are encrypted in place. Every call starts a
// new CBC chain, so each chunk can be decrypted by itself.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

namespace rdhelper {

constexpr uint32_t SessionKeySize = 16;
constexpr uint32_t SessionKeyBlockSize = 16;

using SessionKey = std::array<uint8_t, SessionKeySize>;
// Shared read-only between senders; a new key is a new object, never a change in place.
using SessionKeyPtr = std::shared_ptr<const SessionKey>;

// 16 bytes from a fresh random pool.
SessionKeyPtr CreateSessionKey();
// A key made from received bytes; null unless there are exactly 16.
SessionKeyPtr MakeSessionKey(const uint8_t* bytes, uint32_t length);
uint32_t GetSessionKeySize();

// In place; `length` must be a whole number of blocks. A length that is not, or a missing key,
// leaves the data unchanged and gives false.
bool EncryptWithSessionKey(uint8_t* data, uint32_t length, const SessionKey& key);
bool DecryptWithSessionKey(uint8_t* data, uint32_t length, const SessionKey& key);
bool EncryptChunkAES(uint8_t* data, uint32_t length, const SessionKeyPtr& key);

// The next multiple of 16 at or above `length`; 64-bit so that no length wraps.
uint64_t RoundUpToBlockSize(uint64_t length);

} // namespace rdhelper
