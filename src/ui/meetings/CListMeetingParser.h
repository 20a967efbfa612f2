// Reads the account's meeting lists: records of tagged values (a tag byte, a u32 little-endian
// length, the value) one after the other, each record begun by tag 111 with the meeting number.
// One pass, no seeking back but for the tag byte that ends a record.
#pragma once

#include "core/ByteArrayTuple.h"

#include <boost/date_time/posix_time/ptime.hpp>

#include <cstdint>
#include <memory>
#include <vector>

namespace rdgui {

class CScheduledMeeting;
struct MeetingDefaults;

class CListMeetingParser {
public:
    using MeetingList = std::vector<std::shared_ptr<CScheduledMeeting>>;

    // What one block may hold; the records beyond are dropped (logged).
    static constexpr std::size_t kMaxMeetingsPerBlock = 1000;
    // A text's value at most this many bytes, its terminator included.
    static constexpr uint32_t kMaxTextBytes = 8192;
    static constexpr uint32_t kMaxConferenceInfoBytes = 4096;

    // The records in block order. A record that cannot be read is dropped, and the rest of the
    // block with it: what follows a broken length cannot be told apart from garbage. A bad date
    // ends its record, which is kept with what was read so far.
    static MeetingList DeserializeMeetingList(const rdhelper::ByteArrayTuple& block);

    // A cursor over the block.
    struct Stream {
        const uint8_t* data = nullptr;
        std::size_t length = 0;
        std::size_t position = 0;

        std::size_t Left() const { return length - position; }
    };
    // One record from the tag byte at the stream's position, leaving the stream at the next
    // record's tag or the end; empty when the record could not be read (logged).
    static std::shared_ptr<CScheduledMeeting> DeserializeMeeting(Stream& stream, const MeetingDefaults& defaults,
                                                                 const boost::posix_time::ptime& now);
};

} // namespace rdgui
