// The JPEG headers of progressive tiles that the partner has sent, keyed by their CRC-32C, so that
// later tiles of the same format need only name the key. The cache hands its bytes out shared;
// a caller that patches a header copies it first.
#pragma once

#include "core/ByteArrayTuple.h"

#include <cstdint>
#include <map>
#include <memory>

namespace rdhelper {
class LogRepeatLimiter;
} // namespace rdhelper

namespace rdshared {

class JpegHeaderCache {
public:
    // The partner decides what is stored and nothing is evicted, so both are bounded: a header
    // holds at most the tables and frame header of one image, and one stream uses a few formats.
    static constexpr uint32_t kMaxHeaderLength = 0x10000;
    static constexpr size_t kMaxEntries = 256;

    // The key (CRC-32C from 0, no final inversion) of header bytes as sent.
    static uint32_t ComputeKey(const uint8_t* bytes, uint32_t length);

    // Stores the header under its key; the key when an equal header was already stored under it,
    // else 0 (also for key 0, which stores nothing, and for a header over the limits, logged).
    uint32_t Put(const uint8_t* bytes, uint32_t length);
    // The stored header, shared; {0, empty} (logged) when the key is unknown.
    rdhelper::ByteArrayTuple Get(uint32_t key, rdhelper::LogRepeatLimiter* log = nullptr) const;
    // The partner sends the headers: the lines of refusals go through this limiter (the stream's)
    // when there is one, and through Get's own where that is given.
    void SetLogLimiter(std::shared_ptr<rdhelper::LogRepeatLimiter> log) { m_log = std::move(log); }
    // True when the entry of key already held these bytes; otherwise it gets a copy of them.
    bool StoreIfChanged(uint32_t key, const uint8_t* bytes, uint32_t length);

    size_t GetCount() const { return m_entries.size(); }

private:
    std::map<uint32_t, rdhelper::ByteArrayTuple> m_entries;
    std::shared_ptr<rdhelper::LogRepeatLimiter> m_log;
};

} // namespace rdshared
