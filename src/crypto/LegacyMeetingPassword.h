// The meeting passwords of accounts without key-based data encryption: a block sealed with AES-128
// in CBC mode under an all-zero IV, no padding, whose key is the MD5 digest of the account
// password's UTF-16LE units. Opened, a block is the password's byte length (u32), the account
// password's check value (u32, CRC-32C of the same units) and the password as UTF-16LE units.
// Only the key and the check value are kept, made once from the password at sign-in.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace rdhelper {

constexpr uint32_t kAesBlockSize = 16;

// Both false, and the bytes untouched, when the length is not a whole number of blocks.
bool AesCbcDecryptInPlace(const uint8_t (&key)[16], uint8_t* data, std::size_t length);
bool AesCbcEncryptInPlace(const uint8_t (&key)[16], uint8_t* data, std::size_t length);

} // namespace rdhelper

namespace rdencrypt {

class LegacyMeetingPasswordKey {
public:
    static constexpr uint32_t kHeaderSize = 8;

    // The key and the check value of the password; the caller wipes its own copy.
    static std::shared_ptr<const LegacyMeetingPasswordKey> Derive(const std::wstring& password);
    ~LegacyMeetingPasswordKey();
    LegacyMeetingPasswordKey(const LegacyMeetingPasswordKey&) = delete;
    LegacyMeetingPasswordKey& operator=(const LegacyMeetingPasswordKey&) = delete;

    const uint8_t (&Key() const)[16] { return m_key; }
    uint32_t Check() const { return m_check; }
    // AesCbcDecryptInPlace with this key, from a key schedule made once; may run on any thread.
    bool Open(uint8_t* data, std::size_t length) const;

    // A sealed block for the password, padded with zeros to whole blocks: what the account server
    // stores for a meeting.
    std::vector<uint8_t> Seal(const std::wstring& meetingPassword) const;

private:
    LegacyMeetingPasswordKey();
    struct Schedule;

    uint8_t m_key[16] = {};
    uint32_t m_check = 0;
    std::unique_ptr<Schedule> m_schedule;
};

} // namespace rdencrypt
