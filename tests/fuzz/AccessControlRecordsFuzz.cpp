// Reads the access records that travel inside commands from arbitrary bytes: the meeting access
// values and the interaction defaults nested in a parameter, and the remote-control record of the
// session and remote-support access-control commands. Whatever is read must survive being
// written and read again unchanged; only a malformed nested option command may throw, and then
// without touching the record.
#include "core/BCommand.h"
#include "core/CException.h"
#include "core/CLogging.h"
#include "core/Logging.h"
#include "session/CInteractionDefaults.h"
#include "session/CommandAccessControlHelpers.h"
#include "session/MeetingAccessControl.h"
#include "../support/QuietLogging.h"

#include <cstdlib>
#include <limits>

using rdclientbase::CInteractionDefaults;
using rdclientbase::RCAccessControl;
using rdclientbase::RDCommandAccessControlHelper;
using rdclientbase::RSCommandAccessControlHelper;
using rdhelper::BCommand;

namespace {

constexpr uint8_t kParam = 7;

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

bool SameDefaults(const CInteractionDefaults& a, const CInteractionDefaults& b)
{
    return a.type == b.type && a.ChatAccess == b.ChatAccess && a.VideoAccess == b.VideoAccess &&
           a.AudioAccess == b.AudioAccess && a.WhiteboardAccess == b.WhiteboardAccess &&
           a.SeeAllParticipantsAccess == b.SeeAllParticipantsAccess && a.MarkerAccess == b.MarkerAccess &&
           a.ShareFilesAccess == b.ShareFilesAccess;
}

void MeetingAccess(const BCommand& outer)
{
    const MeetingAccessControl read(kParam, outer);
    Check(read.type <= MeetingAccessControl::MeetingCustom);
    Check((read.type == MeetingAccessControl::MeetingFullAccess) ==
          (read.values == MeetingAccessControl(MeetingAccessControl::MeetingFullAccess).values));
    BCommand again(9);
    read.WriteToBCommand(kParam, again);
    const MeetingAccessControl back(kParam, again);
    Check(back.type == read.type && back.values == read.values);
}

void InteractionDefaults(const BCommand& outer)
{
    const CInteractionDefaults untouched(5);
    CInteractionDefaults read = untouched;
    try {
        read.ReadFromParameter(kParam, outer);
    } catch (const rdhelper::CException&) {
        Check(SameDefaults(read, untouched));
        return;
    }
    BCommand again(9);
    read.WriteAsOptionCommand(kParam, again);
    Check(SameDefaults(CInteractionDefaults(kParam, again), read));
}

// Reading swaps the sides of file sharing and printing, so a record comes back as it was after
// two trips.
template <class Read, class Write>
void RemoteControlAccess(const BCommand& command, uint8_t type, Read read, Write write)
{
    BCommand typed = command;
    typed.SetType(type);
    RCAccessControl first(RCAccessControl::FullAccess);
    const auto readType = read(first, typed);
    if (readType == RCAccessControl::Undefined && !typed.HasParam(0))
        return;
    RCAccessControl record = first;
    for (int trip = 0; trip < 2; ++trip) {
        BCommand written(type);
        write(record, written);
        RCAccessControl next(RCAccessControl::FullAccess);
        Check(read(next, written) == record.getType());
        record = next;
    }
    Check(record.getType() == first.getType() && record == first);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdtest::SwitchLoggingOff();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = [] {
        rdhelper::CLogging::Instance().SetLogLevel(rdhelper::LogLevel::Critical);
        return true;
    }();
    (void)quiet;
    if (size > size_t(std::numeric_limits<int32_t>::max()))
        return 0;

    // The input as the nested command.
    BCommand outer(9);
    outer.SetParam(kParam, data, int32_t(size));
    MeetingAccess(outer);
    InteractionDefaults(outer);

    // The input as an access-control command.
    BCommand command;
    if (command.TryDeserialize(data, int32_t(size)) == 0)
        return 0;
    RemoteControlAccess(command, RDCommandAccessControlHelper::RDCmdSendAccessControl,
                           &RDCommandAccessControlHelper::ApplyAccessControlFromRDCommand,
                           &RDCommandAccessControlHelper::ApplyAccessControlToRDCommand);
    RemoteControlAccess(command, RSCommandAccessControlHelper::RSCmdSendAccessControls,
                           &RSCommandAccessControlHelper::ApplyAccessControlFromRSCommand,
                           &RSCommandAccessControlHelper::ApplyAccessControlToRSCommand);
    return 0;
}
