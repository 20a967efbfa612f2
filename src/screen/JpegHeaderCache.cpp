/*
 * Stores byte blocks in a map under their own checksum and hands them out as shared tuples. Put
 * checks the limits and derives the key, then leaves the writing to StoreIfChanged, while Get only
 * looks up. Nothing here locks the map, so calls on one cache must not overlap.
 */
#include "screen/JpegHeaderCache.h"

#include "core/LogRepeatLimiter.h"
#include "core/Logging.h"
#include "crypto/BlockChecksum.h"

#include <boost/format.hpp>

#include <cstring>

namespace rdshared {

uint32_t JpegHeaderCache::ComputeKey(const uint8_t* bytes, uint32_t length)
{
    return rdhelper::ComputeBlockChecksum(bytes, length);
}

uint32_t JpegHeaderCache::Put(const uint8_t* bytes, uint32_t length)
{
    if (!bytes || length == 0 || length > kMaxHeaderLength) {
        RD_LOG_LIMITED_IF(m_log.get(), L"JpegHeaderCache::Put(): header refused", rdhelper::LogLevel::Error,
                          boost::wformat(L"JpegHeaderCache::Put(): header of %1% bytes refused") % length);
        return 0;
    }
    const uint32_t key = ComputeKey(bytes, length);
    // 0 is Put's answer for "nothing reusable", so it cannot also serve as a key.
    if (key == 0)
        return 0;
    // A known key passes even at the limit, because replacing its bytes adds no entry.
    if (m_entries.size() >= kMaxEntries && m_entries.find(key) == m_entries.end()) {
        RD_LOG_LIMITED_IF(m_log.get(), L"JpegHeaderCache::Put(): cache full", rdhelper::LogLevel::Error,
                          boost::wformat(L"JpegHeaderCache::Put(): cache full, headerCRC %1% not stored") % key);
        return 0;
    }
    // The first Put of a header stores it yet returns 0; a second Put of the same bytes returns
    // the key.
    return StoreIfChanged(key, bytes, length) ? key : 0;
}

bool JpegHeaderCache::StoreIfChanged(uint32_t key, const uint8_t* bytes, uint32_t length)
{
    // For a new key this creates an entry of length 0, which no header from Put can equal.
    rdhelper::ByteArrayTuple& entry = m_entries[key];
    if (entry.length == length && (length == 0 || std::memcmp(entry.data.get(), bytes, length) == 0))
        return true;
    // The bytes go into a new block, never over the old one, which tuples returned by Get may
    // still share.
    rdhelper::ByteArrayTuple copy(length, std::shared_ptr<uint8_t[]>(new uint8_t[length ? length : 1]));
    if (length)
        std::memcpy(copy.data.get(), bytes, length);
    entry = std::move(copy);
    return false;
}

rdhelper::ByteArrayTuple JpegHeaderCache::Get(uint32_t key, rdhelper::LogRepeatLimiter* log) const
{
    const auto found = m_entries.find(key);
    if (found == m_entries.end()) {
        RD_LOG_LIMITED_IF(log ? log : m_log.get(), L"JpegHeaderCache::Get(): headerCRC not found", rdhelper::LogLevel::Error,
                          boost::wformat(L"JpegHeaderCache::Get(): headerCRC %1% not found!") % key);
        return {};
    }
    return found->second;
}

} // namespace rdshared
