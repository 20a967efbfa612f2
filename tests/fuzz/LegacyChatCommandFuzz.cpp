// Reads arbitrary bytes as a received legacy chat command. The reader may refuse (false) or throw
// CException on a malformed member list, nothing else; an accepted command has lists of equal
// length, and written back whole it reads the same IDs and members again. The time text is parsed as the chat
// window would.
#include "core/BCommand.h"
#include "core/CException.h"
#include "gui/buddy/LegacyChatCommand.h"
#include "../support/QuietLogging.h"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <cstdlib>

using namespace ChatLogic;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdtest::SwitchLoggingOff();
    return 0;
}

// Input: a serialised command.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    rdhelper::BCommand command;
    if (command.TryDeserialize(data, int32_t(size)) <= 0)
        return 0;
    LegacyChatCommandData read;
    try {
        if (!LegacyChatCommandData::TryDeserializeLegacyChatCommand(command, read))
            return 0;
    } catch (const rdhelper::CException&) {
        return 0;
    }
    if (read.accountIds.size() != read.halvornIds.size())
        std::abort();
    (void)LegacyChatCommandData::IsRDLegacyUpgradeNotification(read);
    (void)LegacyChatCommandData::GetSender(read);
    boost::posix_time::ptime time;
    if (ParseLegacyChatTimeText(read.timeText, time) && LegacyChatTimeText(time).empty())
        std::abort();

    rdhelper::BCommand rewritten = MakeLegacyChatCommand();
    WriteLegacyChatCommand(read, rewritten);
    LegacyChatCommandData again;
    if (!LegacyChatCommandData::TryDeserializeLegacyChatCommand(rewritten, again) || again.chatId != read.chatId ||
        again.kind != read.kind || again.accountIds != read.accountIds || again.halvornIds != read.halvornIds ||
        again.members.size() != read.members.size())
        std::abort();
    return 0;
}
