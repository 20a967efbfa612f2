#include "crypto/StoredBytesKey.h"

#include <algorithm>
#include <mutex>

namespace rdhelper {

namespace {

constexpr StoredBytesKey::Block kShippedKey = {0x0e, 0x34, 0x94, 0x36, 0x2d, 0xa1, 0xe1, 0x73,
                                               0x00, 0xb7, 0x46, 0xa1, 0x7e, 0x32, 0x77, 0x1e};
constexpr StoredBytesKey::Block kShippedIv = {0x71, 0x92, 0x97, 0xba, 0x61, 0x3d, 0xd6, 0x7b,
                                              0x1d, 0x54, 0x05, 0x47, 0x02, 0x66, 0x99, 0xdf};

std::mutex g_currentMutex;

StoredBytesKey& CurrentLocked()
{
    static StoredBytesKey current;
    return current;
}

} // namespace

StoredBytesKey::StoredBytesKey() : m_key(kShippedKey), m_iv(kShippedIv) {}

StoredBytesKey::Block StoredBytesKey::KeyForValue(uint32_t value) const
{
    if (value == 0)
        return m_key;
    Block key;
    for (int i = 0; i < 4; ++i)
        key[i] = static_cast<uint8_t>(value >> (8 * i));
    std::copy(m_key.begin(), m_key.begin() + 12, key.begin() + 4);
    return key;
}

bool StoredBytesKey::SetKeyAndIv(const ByteArrayTuple& key, const ByteArrayTuple& iv)
{
    if (key.length != m_key.size() || iv.length != m_iv.size())
        return false;
    std::copy(key.begin(), key.end(), m_key.begin());
    std::copy(iv.begin(), iv.end(), m_iv.begin());
    return true;
}

StoredBytesKey StoredBytesKey::Current()
{
    std::lock_guard<std::mutex> lock(g_currentMutex);
    return CurrentLocked();
}

void StoredBytesKey::SetCurrent(const StoredBytesKey& key)
{
    std::lock_guard<std::mutex> lock(g_currentMutex);
    CurrentLocked() = key;
}

} // namespace rdhelper
