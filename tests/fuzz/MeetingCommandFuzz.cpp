// Feeds a session's participant mirror the meeting commands a service could send: the input is a
// run of command records (each as its wire form), applied in order to a fresh manager that the
// first byte leaves unsynchronised, synchronising or synchronised; every command is also offered
// as a wrapped access-control command. Nothing may crash, the registry's queries must answer
// afterwards, and the session record may never allow more than the session runs with.
#include "core/BCommand.h"
#include "core/CLogging.h"
#include "session/CConnectParam.h"
#include "session/CParticipantManager.h"
#include "session/RCAccessControl.h"
#include "../support/QuietLogging.h"

#include <cstdlib>
#include <limits>
#include <memory>

using rdclientbase::RCAccessControl;
using rdhelper::BCommand;
using rdhelper::ParticipantIdentifier;

namespace {

constexpr uint32_t kSession = 9;

bool WiderThan(const RCAccessControl& record, const RCAccessControl& limit)
{
    for (const auto& [what, id] : RCAccessControl::MakeParameterTable())
        if (record.getAccess(what) < limit.getAccess(what))
            return true;
    return false;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdtest::SwitchLoggingOff();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > size_t(std::numeric_limits<int32_t>::max()))
        return 0;
    auto params = std::make_shared<rdshared::CConnectParam>();
    params->SessionID = kSession;
    params->AccessControl = RCAccessControl(RCAccessControl::ConfirmAll);
    const auto manager = params->ParticipantManager;
    manager->SetConnectParams(params);
    manager->SetMyParticipantIdentifier(ParticipantIdentifier(kSession, 1000));
    if (data[0] % 3 != 0)
        manager->MarkFullSynchronisationStarted();
    if (data[0] % 3 == 2)
        manager->Received_MeetingCommand(std::make_shared<BCommand>([] {
            BCommand complete(13, BCommand::ClassMeeting);
            complete.SetParamU32(4, 0);
            return complete;
        }()));

    size_t position = 1;
    while (position < size) {
        auto command = std::make_shared<BCommand>();
        const int32_t consumed = command->TryDeserialize(data + position, int32_t(size - position));
        if (consumed <= 0)
            break;
        position += size_t(consumed);
        manager->ProcessWrappedCommand(*command);
        command->SetParamU8(BCommand::ParamCommandClass, BCommand::ClassMeeting);
        const int result = manager->Received_MeetingCommand(command);
        if (result < 1 || result > 3)
            std::abort();
    }

    for (const auto& id : manager->GetSortedParticipantIdentifiers()) {
        manager->GetParticipantDisplayName(id, rdshared::CParticipantManager::kUsualNameFlags);
        manager->HasAnyFileSharingRight(id);
    }
    manager->GetPartnerDisplayName(62);
    if (WiderThan(manager->GetAccessControl(), params->AccessControl))
        std::abort();
    return 0;
}
