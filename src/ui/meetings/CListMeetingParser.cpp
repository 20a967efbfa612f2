#include "ui/meetings/CListMeetingParser.h"

#include "core/BCommand.h"
#include "core/CException.h"
#include "core/Guid.h"
#include "core/Logging.h"
#include "ui/meetings/CScheduledMeeting.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/format.hpp>

#include <string>

namespace rdgui {

using rdhelper::CException;

namespace listmeetingparser {
namespace {

enum class Kind { Integer, Flag, Text, Bytes, Skip };

Kind KindOf(uint8_t tag)
{
    namespace p = MeetingParams;
    switch (tag) {
    case p::Number: case p::Number118: case p::ConferenceSelection: case p::Number126: case p::Kind129:
        return Kind::Integer;
    case p::Flag122:
        return Kind::Flag;
    case p::Start: case p::End: case p::Text116: case p::Guid: case p::Topic: case p::Text123:
    case p::CustomConferenceText: case p::Text128:
        return Kind::Text;
    case p::Password: case p::ConferenceInfo:
        return Kind::Bytes;
    default:
        return Kind::Skip;
    }
}

// A bad date ends the record but keeps it.
struct BadDate {
    std::string why;
};

uint32_t ReadLength(CListMeetingParser::Stream& stream)
{
    if (stream.Left() < 4)
        throw CException("not enough data");
    const uint8_t* p = stream.data + stream.position;
    stream.position += 4;
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

int32_t ReadInteger(CListMeetingParser::Stream& stream)
{
    if (ReadLength(stream) != 4)
        throw CException("parameter length doesn't match an int");
    if (stream.Left() < 4)
        throw CException("not enough data");
    const uint8_t* p = stream.data + stream.position;
    stream.position += 4;
    return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}

bool ReadFlag(CListMeetingParser::Stream& stream)
{
    if (ReadLength(stream) != 1)
        throw CException("parameter length doesn't match a bool");
    if (stream.Left() < 1)
        throw CException("not enough data");
    return stream.data[stream.position++] != 0;
}

// The value's bytes in place; the stream moves past them.
const uint8_t* ReadValue(CListMeetingParser::Stream& stream, uint32_t limit, const char* tooLarge, uint32_t& length)
{
    length = ReadLength(stream);
    if (length > stream.Left())
        throw CException(tooLarge);
    if (length > limit)
        throw CException("value longer than a meeting allows");
    const uint8_t* value = stream.data + stream.position;
    stream.position += length;
    return value;
}

// UTF-16LE units up to the terminator the length includes; a lone surrogate becomes U+FFFD.
std::wstring DecodeText(const uint8_t* data, uint32_t length)
{
    std::wstring text;
    if (length < 2)
        return text;
    const uint32_t units = length / 2 - 1;
    text.reserve(units);
    for (uint32_t i = 0; i < units; ++i) {
        const char32_t unit = char32_t(data[2 * i] | data[2 * i + 1] << 8);
        if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < units) {
            const char32_t low = char32_t(data[2 * i + 2] | data[2 * i + 3] << 8);
            if (low >= 0xDC00 && low < 0xE000) {
                text.push_back(wchar_t(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00)));
                ++i;
                continue;
            }
        }
        text.push_back(unit >= 0xD800 && unit < 0xE000 ? wchar_t(0xFFFD) : wchar_t(unit));
    }
    return text;
}

boost::posix_time::ptime DecodeTime(const uint8_t* data, uint32_t length)
{
    std::string narrow;
    const uint32_t units = length < 2 ? 0 : length / 2 - 1;
    narrow.reserve(units);
    for (uint32_t i = 0; i < units; ++i) {
        const uint32_t unit = uint32_t(data[2 * i] | data[2 * i + 1] << 8);
        narrow.push_back(unit < 0x80 ? char(unit) : '?');
    }
    std::string why;
    const auto parsed = ParseMeetingTime(narrow, &why);
    if (!parsed)
        throw BadDate{why};
    return *parsed;
}

void ReadTagged(CListMeetingParser::Stream& stream, uint8_t tag, CScheduledMeeting& meeting, bool& sawGuid)
{
    namespace p = MeetingParams;
    uint32_t length = 0;
    switch (KindOf(tag)) {
    case Kind::Integer: {
        const int32_t value = ReadInteger(stream);
        switch (tag) {
        case p::Number118: meeting.SetNumber118(value); break;
        case p::ConferenceSelection: meeting.SetConferenceSelection(value); break;
        case p::Number126: meeting.SetNumber126(value); break;
        case p::Kind129: meeting.SetKind129(value); break;
        default: break;
        }
        return;
    }
    case Kind::Flag:
        meeting.SetFlag122(ReadFlag(stream));
        return;
    case Kind::Text: {
        const uint8_t* value = ReadValue(stream, CListMeetingParser::kMaxTextBytes, "string size too large", length);
        switch (tag) {
        case p::Start: meeting.SetStartTime(DecodeTime(value, length)); break;
        case p::End: meeting.SetEndTime(DecodeTime(value, length)); break;
        case p::Text116: meeting.SetText116(DecodeText(value, length)); break;
        case p::Guid:
            meeting.SetGuid(DecodeText(value, length));
            sawGuid = true;
            break;
        case p::Topic: meeting.SetTopic(DecodeText(value, length)); break;
        case p::Text123: meeting.SetText123(DecodeText(value, length)); break;
        case p::CustomConferenceText: meeting.SetCustomConferenceText(DecodeText(value, length)); break;
        case p::Text128: meeting.SetText128(DecodeText(value, length)); break;
        default: break;
        }
        return;
    }
    case Kind::Bytes: {
        if (tag == p::Password) {
            const uint8_t* value =
                ReadValue(stream, CScheduledMeeting::kMaxPasswordBlock, "buffer size too large", length);
            meeting.SetEncryptedPassword(value, length);
        } else {
            const uint8_t* value =
                ReadValue(stream, CListMeetingParser::kMaxConferenceInfoBytes, "buffer size too large", length);
            rdhelper::BCommand info;
            info.Deserialize(value, int32_t(length));
            meeting.SetConferenceInfo(info);
        }
        return;
    }
    case Kind::Skip:
        length = ReadLength(stream);
        if (length > stream.Left())
            throw CException("not enough data");
        stream.position += length;
        return;
    }
}

} // namespace
} // namespace listmeetingparser

CListMeetingParser::MeetingList CListMeetingParser::DeserializeMeetingList(const rdhelper::ByteArrayTuple& block)
{
    MeetingList meetings;
    if (block.length == 0 || !block.data)
        return meetings;
    const MeetingDefaults defaults = MeetingDefaults::FromSettings();
    const boost::posix_time::ptime now = boost::posix_time::second_clock::universal_time();
    Stream stream{block.data.get(), block.length, 0};
    while (stream.Left() > 0) {
        if (meetings.size() == kMaxMeetingsPerBlock) {
            RD_LOG(rdhelper::LogLevel::Error, boost::wformat(L"CListMeetingParser::DeserializeMeetingList: more than %1% meetings, the "
                                         L"rest of the list is dropped") %
                              kMaxMeetingsPerBlock);
            break;
        }
        auto meeting = DeserializeMeeting(stream, defaults, now);
        if (!meeting)
            break;
        meetings.push_back(std::move(meeting));
    }
    return meetings;
}

std::shared_ptr<CScheduledMeeting> CListMeetingParser::DeserializeMeeting(Stream& stream, const MeetingDefaults& defaults,
                                                                          const boost::posix_time::ptime& now)
{
    namespace l = listmeetingparser;
    auto meeting = std::make_shared<CScheduledMeeting>(defaults, now, false);
    bool sawGuid = false;
    try {
        if (stream.Left() == 0)
            throw CException("not enough data");
        // Anything but a meeting number here is the rest of a record that went wrong.
        if (stream.data[stream.position++] != MeetingParams::Number)
            throw CException("record does not begin with a meeting number");
        meeting->SetMeetingNumber(l::ReadInteger(stream));
        while (stream.Left() > 0) {
            const uint8_t tag = stream.data[stream.position];
            if (tag == MeetingParams::Number)
                break;
            ++stream.position;
            l::ReadTagged(stream, tag, *meeting, sawGuid);
        }
    } catch (const l::BadDate& bad) {
        RD_LOG(rdhelper::LogLevel::Error, rdhelper::Utf82WString("CListMeetingParser::DeserializeMeeting(): bad date: " + bad.why));
        // The record ends here, but its remaining values are passed over whole, so that the next
        // record starts at its own tag rather than inside this one.
        try {
            while (stream.Left() > 0 && stream.data[stream.position] != MeetingParams::Number) {
                ++stream.position;
                const uint32_t length = l::ReadLength(stream);
                if (length > stream.Left())
                    throw CException("not enough data");
                stream.position += length;
            }
        } catch (const std::exception& e) {
            rdhelper::LogException(L"CListMeetingParser::DeserializeMeeting() failed to parse meeting list.", e);
            return nullptr;
        }
    } catch (const std::exception& e) {
        rdhelper::LogException(L"CListMeetingParser::DeserializeMeeting() failed to parse meeting list.", e);
        return nullptr;
    }
    if (!sawGuid)
        meeting->SetGuid(rdhelper::CreatePlatformGuidString());
    return meeting;
}

} // namespace rdgui
