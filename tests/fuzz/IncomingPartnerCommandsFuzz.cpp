// The partner's commands as an incoming session reads them, in any connection mode, one after
// another and wrapped in combined commands nested up to past their limit, while the session's
// remote control starts blocked or not. Nothing the partner sends crashes the session, and after
// any of it the access control in force is never more permissive than this side's own in any
// subject.
#include "FuzzInput.h"

#include "core/BCommand.h"
#include "core/ByteArrayTuple.h"
#include "core/CLogging.h"
#include "gui/host/CServerThreadInfo.h"
#include "ipc/InterProcessBase.h"
#include "session/CConnectParam.h"
#include "session/CPseudoSocket.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"
#include "ui/kit/CMainThreadCall.h"
#include "../support/FakeInterProcess.h"
#include "../support/TestUserSettings.h"

#include <cstdlib>
#include <iterator>
#include <memory>

namespace incomingpartnercommandsfuzz {

using rdclientbase::RCAccessControl;
using rdhelper::BCommand;

constexpr uint32_t kSession = 7602;
constexpr uint32_t kModes[] = {1, 5, 6, 9, 10};
constexpr int kMaxCommands = 8;

std::shared_ptr<BCommand> Wrap(const std::shared_ptr<BCommand>& part)
{
    auto combined = std::make_shared<BCommand>(rdgui::CServerThreadInfo::kTypeCombinedCommands, BCommand::ClassSession);
    rdhelper::ByteArrayTuple bytes(part->GetSerializedSize(), std::make_shared<uint8_t[]>(part->GetSerializedSize()));
    part->SerializeInto(bytes.data.get());
    combined->SetParamBuffer(rdgui::CServerThreadInfo::kParamCombinedCommands, bytes);
    return combined;
}

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

// Each subject of `inForce` is at least as restrictive as in `own`.
bool NoWiderThan(const RCAccessControl& inForce, const RCAccessControl& own)
{
    return RCAccessControl::ToString(RCAccessControl::MostRestrictive(inForce, own)) == RCAccessControl::ToString(inForce) ||
           inForce.getType() == RCAccessControl::Undefined;
}

} // namespace incomingpartnercommandsfuzz

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdhelper::CLogging::Instance().SetLogLevel(1000);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace incomingpartnercommandsfuzz;
    if (size > 1 << 16)
        return 0;
    rdfuzz::FuzzInput input(data, size);
    // Made once: the settings' tables cost far more than an input's commands.
    static const auto settings = std::make_shared<rdtest::TestUserSettings>();
    const auto link = std::make_shared<rdtest::FakeInterProcess>();
    const auto loop = std::make_shared<rdgui::MainThreadLoop>();
    rdshared::UserSettingsInstance.Set(settings);
    rdshared::InterProcessSharedInstance.Set(link);
    rdgui::CMainThreadCall::SetLoop(loop);
    {
        auto params = std::make_shared<rdshared::CConnectParam>();
        params->SessionID = kSession;
        params->SetConnectionMode(kModes[input.Byte() % std::size(kModes)]);
        const auto session = rdgui::CServerThreadInfo::CreateForSocketNumber(params, kSession);
        session->SetRemoteControlBlocked(input.Byte() & 1);
        const RCAccessControl own = session->GetOwnAccessControl();
        for (int i = 0; i < kMaxCommands && input.Has(2); ++i) {
            const int wraps = input.Byte() % 7;
            size_t length = input.Byte() | (size_t(input.Byte()) << 8);
            size_t got = 0;
            const uint8_t* bytes = input.Take(length, got);
            auto command = std::make_shared<BCommand>();
            if (got == 0 || command->TryDeserialize(bytes, int32_t(got)) <= 0)
                command = std::make_shared<BCommand>(got ? bytes[0] : 0, BCommand::ClassSession);
            for (int w = 0; w < wraps; ++w)
                command = Wrap(command);
            session->Received_RDCommand(command);
            Check(NoWiderThan(params->AccessControl, own));
        }
        loop->RunPending();
    }
    if (const auto socket = rdshared::CPseudoSocket::Find(kSession))
        socket->Close(true);
    rdgui::CMainThreadCall::SetLoop(nullptr);
    rdshared::InterProcessSharedInstance.Reset();
    return 0;
}
