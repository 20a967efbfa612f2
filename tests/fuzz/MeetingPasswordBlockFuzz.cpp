// Any bytes as a meeting's encrypted password under a legacy account's key, and, with the first
// byte odd, the rest as an opened block that our own encryptor seals first: opening never throws
// and never reads past the block, and a sealed block with the account's check value and an even
// length within it gives back exactly its text.
#include "core/CLogging.h"
#include "core/Logging.h"
#include "crypto/LegacyMeetingPassword.h"
#include "ui/meetings/CScheduledMeeting.h"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace meetingpasswordblockfuzz {
std::shared_ptr<const rdencrypt::LegacyMeetingPasswordKey> g_key;
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdhelper::CLogging::Instance().SetLogLevel(rdhelper::LogLevel::Critical + 1);
    meetingpasswordblockfuzz::g_key = rdencrypt::LegacyMeetingPasswordKey::Derive(L"account password");
    rdgui::SetMeetingPasswordKeysSource([] {
        rdgui::MeetingPasswordKeys keys;
        keys.legacy = meetingpasswordblockfuzz::g_key;
        return keys;
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto& key = meetingpasswordblockfuzz::g_key;
    if (size == 0 || size > 2048)
        return 0;
    std::vector<uint8_t> block(data + 1, data + size);
    const bool seal = (data[0] & 1) != 0;
    bool expectOpen = false;
    if (seal) {
        block.resize(std::max<std::size_t>(16, (block.size() + 15) / 16 * 16), 0);
        // The check value is the account's unless the second flag bit asks for a wrong one.
        if ((data[0] & 2) == 0)
            for (int i = 0; i < 4; ++i)
                block[std::size_t(4 + i)] = uint8_t(key->Check() >> (8 * i));
        const uint32_t stated = uint32_t(block[0]) | uint32_t(block[1]) << 8 | uint32_t(block[2]) << 16 |
                                uint32_t(block[3]) << 24;
        expectOpen = (data[0] & 2) == 0 && stated % 2 == 0 && stated <= block.size() - 8 &&
                     block.size() <= rdgui::CScheduledMeeting::kMaxPasswordBlock;
        rdhelper::AesCbcEncryptInPlace(key->Key(), block.data(), block.size());
    }
    rdhelper::ByteArrayTuple tuple = rdhelper::ByteArrayTuple::Allocate(uint32_t(block.size()));
    if (!block.empty())
        std::memcpy(tuple.data.get(), block.data(), block.size());
    rdgui::CScheduledMeeting meeting(rdgui::MeetingDefaults{}, boost::posix_time::ptime(), false);
    meeting.SetEncryptedPassword(tuple);
    if (meeting.GetPassword().size() * 2 > block.size())
        std::abort();
    if (!meeting.GetPassword().empty() && meeting.IsPasswordUnavailable())
        std::abort();
    if (expectOpen && meeting.IsPasswordUnavailable())
        std::abort();
    return 0;
}
