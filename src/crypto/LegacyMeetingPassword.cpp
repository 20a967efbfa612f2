#include "crypto/LegacyMeetingPassword.h"

#include "core/TextConversion.h"
#include "crypto/BlockChecksum.h"
#include "crypto/HashHandle.h"

#include <cryptopp/aes.h>
#include <cryptopp/modes.h>

#include <cstring>

namespace rdhelper {

namespace {

bool WholeBlocks(std::size_t length) { return length % kAesBlockSize == 0; }

void Wipe(void* data, std::size_t length)
{
    volatile uint8_t* bytes = static_cast<uint8_t*>(data);
    for (std::size_t i = 0; i < length; ++i)
        bytes[i] = 0;
}

} // namespace

bool AesCbcDecryptInPlace(const uint8_t (&key)[16], uint8_t* data, std::size_t length)
{
    if (!WholeBlocks(length))
        return false;
    if (length == 0)
        return true;
    const uint8_t iv[kAesBlockSize] = {};
    CryptoPP::CBC_Mode<CryptoPP::AES>::Decryption cipher(key, sizeof key, iv);
    cipher.ProcessData(data, data, length);
    return true;
}

bool AesCbcEncryptInPlace(const uint8_t (&key)[16], uint8_t* data, std::size_t length)
{
    if (!WholeBlocks(length))
        return false;
    if (length == 0)
        return true;
    const uint8_t iv[kAesBlockSize] = {};
    CryptoPP::CBC_Mode<CryptoPP::AES>::Encryption cipher(key, sizeof key, iv);
    cipher.ProcessData(data, data, length);
    return true;
}

} // namespace rdhelper

namespace rdencrypt {

// The expanded decryption key, wiped by its own destructor.
struct LegacyMeetingPasswordKey::Schedule {
    CryptoPP::AES::Decryption decryption;
};

LegacyMeetingPasswordKey::LegacyMeetingPasswordKey() = default;

bool LegacyMeetingPasswordKey::Open(uint8_t* data, std::size_t length) const
{
    if (length % rdhelper::kAesBlockSize != 0 || !m_schedule)
        return false;
    // CBC from the last block back, so that each block's predecessor is still cipher text.
    for (std::size_t at = length; at >= rdhelper::kAesBlockSize; at -= rdhelper::kAesBlockSize) {
        uint8_t* block = data + at - rdhelper::kAesBlockSize;
        static const uint8_t zeroIv[rdhelper::kAesBlockSize] = {};
        const uint8_t* previous = at == rdhelper::kAesBlockSize ? zeroIv : block - rdhelper::kAesBlockSize;
        m_schedule->decryption.ProcessAndXorBlock(block, previous, block);
    }
    return true;
}

std::shared_ptr<const LegacyMeetingPasswordKey> LegacyMeetingPasswordKey::Derive(const std::wstring& password)
{
    std::shared_ptr<LegacyMeetingPasswordKey> made(new LegacyMeetingPasswordKey);
    std::u16string units = rdhelper::WStringToUtf16(password);
    // Little-endian units, as the block holds them, whatever the host's order.
    std::vector<uint8_t> bytes(units.size() * 2);
    for (std::size_t i = 0; i < units.size(); ++i) {
        bytes[2 * i] = uint8_t(units[i] & 0xFF);
        bytes[2 * i + 1] = uint8_t(units[i] >> 8);
    }
    const rdhelper::HashHandle md5 = rdhelper::CreateMD5();
    if (!bytes.empty())
        rdhelper::HashUpdate(md5, bytes.data(), uint32_t(bytes.size()));
    uint32_t length = 0;
    const std::shared_ptr<uint8_t[]> digest = rdhelper::HashFinal(md5, length);
    if (digest && length == sizeof made->m_key) {
        std::memcpy(made->m_key, digest.get(), sizeof made->m_key);
        rdhelper::Wipe(digest.get(), length);
    }
    made->m_check = rdhelper::ComputeBlockChecksum(bytes.data(), uint32_t(bytes.size()));
    made->m_schedule = std::make_unique<Schedule>();
    made->m_schedule->decryption.SetKey(made->m_key, sizeof made->m_key);
    rdhelper::Wipe(bytes.data(), bytes.size());
    rdhelper::Wipe(units.data(), units.size() * sizeof(char16_t));
    return made;
}

LegacyMeetingPasswordKey::~LegacyMeetingPasswordKey()
{
    rdhelper::Wipe(m_key, sizeof m_key);
    rdhelper::Wipe(&m_check, sizeof m_check);
}

std::vector<uint8_t> LegacyMeetingPasswordKey::Seal(const std::wstring& meetingPassword) const
{
    const std::u16string units = rdhelper::WStringToUtf16(meetingPassword);
    const uint32_t textLength = uint32_t(units.size() * 2);
    std::size_t length = kHeaderSize + textLength;
    length += (rdhelper::kAesBlockSize - length % rdhelper::kAesBlockSize) % rdhelper::kAesBlockSize;
    std::vector<uint8_t> block(length, 0);
    for (int i = 0; i < 4; ++i) {
        block[std::size_t(i)] = uint8_t(textLength >> (8 * i));
        block[std::size_t(4 + i)] = uint8_t(m_check >> (8 * i));
    }
    for (std::size_t i = 0; i < units.size(); ++i) {
        block[kHeaderSize + 2 * i] = uint8_t(units[i] & 0xFF);
        block[kHeaderSize + 2 * i + 1] = uint8_t(units[i] >> 8);
    }
    rdhelper::AesCbcEncryptInPlace(m_key, block.data(), block.size());
    return block;
}

} // namespace rdencrypt
