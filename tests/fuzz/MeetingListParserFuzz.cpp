// Any bytes as a meeting list: the parser never reads past the block, keeps at most 1000 meetings
// within their text limits, and every meeting it returns began with a meeting number of its own
// (no meeting is made up for bytes it could not read).
#include "core/CLogging.h"
#include "core/Logging.h"
#include "crypto/LegacyMeetingPassword.h"
#include "ui/meetings/CListMeetingParser.h"
#include "ui/meetings/CScheduledMeeting.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdhelper::CLogging::Instance().SetLogLevel(rdhelper::LogLevel::Critical + 1);
    const auto legacy = rdencrypt::LegacyMeetingPasswordKey::Derive(L"fuzz");
    rdgui::SetMeetingPasswordKeysSource([legacy] {
        rdgui::MeetingPasswordKeys keys;
        keys.legacy = legacy;
        return keys;
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    rdhelper::ByteArrayTuple block = rdhelper::ByteArrayTuple::Allocate(uint32_t(size));
    if (size)
        std::memcpy(block.data.get(), data, size);
    const auto list = rdgui::CListMeetingParser::DeserializeMeetingList(block);
    if (list.size() > rdgui::CListMeetingParser::kMaxMeetingsPerBlock || list.size() > size / 9)
        std::abort();
    constexpr std::size_t kMaxUnits = rdgui::CListMeetingParser::kMaxTextBytes / 2;
    for (const auto& meeting : list) {
        if (!meeting || meeting->GetMeetingIdentifier().IsSpecial())
            std::abort();
        if (meeting->GetTopic().size() > kMaxUnits || meeting->GetGuid().size() > kMaxUnits ||
            meeting->GetPassword().size() > rdgui::CScheduledMeeting::kMaxPasswordBlock / 2)
            std::abort();
    }
    return 0;
}
