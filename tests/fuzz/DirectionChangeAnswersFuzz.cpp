// The partner's direction-change commands (its answer to this side's request, or its own request)
// and the presenter changes of a meeting, as the client session handles them: nothing crashes, a
// refusal always gives the socket back, a request without the right is never taken up, and a
// presenter change goes ahead only for the own participant or a confirmed, valid destination.
#include "FuzzInput.h"

#include "core/BCommand.h"
#include "core/CLogging.h"
#include "core/CParticipant.h"
#include "core/ModuleType.h"
#include "gui/client/CClient.h"
#include "session/CConnectParam.h"
#include "session/CParticipantManager.h"
#include "session/CPseudoSocket.h"
#include "support/SettleMediaPools.h"

#include <cstdlib>

namespace {

constexpr uint32_t kSession = 7561;
const rdhelper::ParticipantIdentifier kOwn{kSession, 11};
const rdhelper::ParticipantIdentifier kPartner{kSession, 12};

std::shared_ptr<rdhelper::BCommand> Participant(const rdhelper::ParticipantIdentifier& id, uint32_t roles)
{
    auto command = std::make_shared<rdhelper::BCommand>(252, rdhelper::BCommand::ClassMeeting);
    command->SetParamBuffer(120, id.ToBuffer());
    command->SetParamU32(121, roles);
    return command;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdhelper::SetModuleType(1);
    rdhelper::CLogging::Instance().SetLogLevel(1000);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    rdfuzz::FuzzInput input(data, size);
    const uint8_t setup = input.Byte();
    auto params = std::make_shared<rdshared::CConnectParam>();
    params->SessionID = kSession;
    params->SetConnectionMode((setup & 1) ? rdshared::CConnectParam::ModeMeeting : rdshared::CConnectParam::ModeRemoteControl);
    auto manager = std::make_shared<rdshared::CParticipantManager>();
    if (setup & 2) {
        params->ParticipantManager = manager;
        manager->SetConnectParams(params);
        manager->SetMyParticipantIdentifier(kOwn);
        manager->MarkFullSynchronisationStarted();
        manager->AddParticipant(*Participant(kOwn, input.Byte() & 7));
        manager->AddParticipant(*Participant(kPartner, rdhelper::CParticipant::RolePresenter));
        manager->SynchronizationComplete();
    }
    const auto client = rdgui::CClient::Create(params);
    client->Init();
    client->AttachSocket(rdshared::CPseudoSocket::GetOrCreate(kSession), false);
    const bool pending = (setup & 4) != 0;
    if (pending)
        client->StartDirectionChange(false, kPartner.ToUInt64());
    if (setup & 8)
        client->SendAnswer(rdclientbase::RCAccessControl::AllowPresenterHandover, true, kPartner);
    const bool presenterChange = (setup & 16) != 0;

    size_t got = 0;
    const uint8_t* rest = input.Take(size, got);
    auto command = std::make_shared<rdhelper::BCommand>();
    if (command->TryDeserialize(rest, int32_t(got)) == 0)
        command = std::make_shared<rdhelper::BCommand>(0, rdhelper::BCommand::ClassSession);
    const auto socket = rdshared::CPseudoSocket::Find(kSession);
    if (presenterChange) {
        command->SetType(rdgui::CClient::kTypePresenterSwitchAnswer);
        const auto destination =
            rdhelper::ParticipantIdentifier::FromBuffer(command->GetParam(rdgui::CClient::kParamPresenterDestination));
        const bool ahead = client->SendSwitchPresenterAnswer(command);
        if (ahead && (destination == rdhelper::ParticipantIdentifier() || !params->ParticipantManager))
            std::abort();
    } else {
        command->SetType(rdgui::CClient::kTypeDirectionChange);
        command->SetParamU8(rdhelper::BCommand::ParamCommandClass, rdhelper::BCommand::ClassSession);
        client->Received_RDCommand(command);
        const bool changed = client->IsDirectionChanged();
        if (pending && !changed && (client->IsDirectionChangePending() || !socket || !socket->IsEnabled()))
            std::abort();
        // Outgoing connections are not accepted here, so the partner's request never has the right.
        if (!pending && changed)
            std::abort();
    }
    client->Stop(false);
    if (socket)
        socket->Close(true);
    rdtest::SettleMediaPools();
    return 0;
}
