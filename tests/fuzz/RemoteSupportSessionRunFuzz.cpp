// Runs a partner's remote-support commands (class 12) into an incoming remote-support session
// whose streams are set up (its control stream subscribed by the partner, the partner's control
// stream subscribed here; what it sends is recorded by the IPC link), with the clock moved on
// between commands so that its watchdogs fire: any types, list parameters whose element lengths
// need not fit, stream parameters of the session's own streams, of none and of others, and the
// answers and set-up commands in any state. Whatever arrives, the session is in one of its five
// states, no timer runs once it has ended, and its module manager holds no module beyond the
// sixteen types.
#include "core/BCommand.h"
#include "core/LittleEndian.h"
#include "core/ModuleType.h"
#include "core/RSCommandType.h"
#include "core/RecurringTimer.h"
#include "gui/host/RSModuleServerFactory.h"
#include "ipc/CDeadlineTimer.h"
#include "ipc/CIOService.h"
#include "ipc/InterProcessShared.h"
#include "platform/MonotonicClock.h"
#include "remotesupport/CSessionIncomingRemoteSupport.h"
#include "remotesupport/RSModuleManager_Server.h"
#include "session/CConnectParam.h"
#include "session/CParticipantManager.h"
#include "session/CPseudoSocket.h"
#include "session/DataStream.h"
#include "../support/FakeInterProcess.h"
#include "../support/MakeStream.h"
#include "../support/QuietLogging.h"
#include "FuzzInput.h"

#include <boost/asio/post.hpp>

#include <cstdlib>
#include <future>
#include <memory>
#include <vector>

using rdhelper::BCommand;
using rdhelper::ParticipantIdentifier;
using rdtest::MakeStream;
using rdremotesupport::CSessionIncomingRemoteSupport;
namespace State = rdremotesupport::StatefulSessionState;

namespace {

constexpr uint32_t kSession = 73001;
constexpr uint32_t kOwnControl = 501;
constexpr uint32_t kPartnerControl = 601;
constexpr uint32_t kControlType = 14;

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

// The timers whose deadline the manual clock has passed run before this returns.
void RunDueTimers()
{
    auto& service = *rdhelper::CIOService::GetIOService();
    std::promise<void> done;
    auto probe = std::make_shared<rdhelper::CDeadlineTimer>(service);
    probe->ExpiresAfter(rdhelper::CDeadlineTimer::Clock::duration::zero());
    probe->AsyncWait([&service, &done, probe](const boost::system::error_code&) {
        boost::asio::post(service, [&done] { done.set_value(); });
    });
    done.get_future().wait();
}

// Everything posted to the service before this call has run: a stopped timer leaves the registry
// when its cancelled wait comes back there.
void DrainService()
{
    std::promise<void> done;
    boost::asio::post(*rdhelper::CIOService::GetIOService(), [&] { done.set_value(); });
    done.get_future().wait();
}

// The timers that are armed once what was posted has run.
std::size_t ArmedTimers()
{
    DrainService();
    return rdhelper::RecurringTimer::GetRegisteredCount();
}

// The types the session and its managers read, and any other.
uint8_t Type(rdfuzz::FuzzInput& input)
{
    static const uint8_t kTypes[] = {
        rdhelper::RSCmdRequestSession,        rdhelper::RSCmdDiscoverModules,
        rdhelper::RSCmdSetupCompleteResponse, rdhelper::RSCmdSubscribeModules,
        rdhelper::RSCmdSubscribeModulesConfirmed, rdhelper::RSCmdUnsubscribeModules,
        rdhelper::RSCmdSessionTeardown,       rdhelper::RSCmdSessionTeardownResponse,
        rdhelper::RSCmdSessionEnd,            rdhelper::RSCmdDiscoverProvidedFeatures,
        rdhelper::RSCmdRequestProvidedFeatures, rdhelper::RSCmdSendAccessControls,
        rdhelper::RSCmdAskConfirmation,       rdhelper::RSCmdSubscribeModulesResponse,
        rdhelper::RSCmdAskConfirmationResponse};
    const uint8_t pick = input.Byte();
    return pick < 0xf0 ? kTypes[pick % std::size(kTypes)] : input.Byte();
}

void List(BCommand& command, uint8_t id, rdfuzz::FuzzInput& input)
{
    const uint8_t pick = input.Byte();
    if (pick % 5 == 4) {
        // Bytes that need not form a list: element lengths may run past the parameter.
        size_t got = 0;
        const uint8_t* bytes = input.Take(input.Byte() % 24, got);
        if (got)
            command.SetParam(id, bytes, int32_t(got));
        return;
    }
    static const uint64_t kValues[] = {0, 1, 2, 3, 16, 17, 99, 0xFFFFFFFFu, 0xFFFFFFFFFFFFFFFFull};
    const bool wide = pick & 0x80;
    std::vector<uint64_t> elements(pick % 4);
    for (uint64_t& element : elements)
        element = kValues[input.Byte() % std::size(kValues)];
    command.AddParamVector(id, elements, [wide](uint64_t value) {
        auto bytes = rdhelper::ByteArrayTuple::Allocate(wide ? 8 : 4);
        if (wide)
            rdhelper::WriteLittleEndian(bytes.data.get(), value);
        else
            rdhelper::WriteLittleEndian(bytes.data.get(), uint32_t(value));
        return bytes;
    });
}

BCommand Command(rdfuzz::FuzzInput& input)
{
    BCommand command(Type(input), BCommand::ClassRemoteSupport);
    const uint8_t shape = input.Byte();
    if (shape & 1)
        command.SetParamU32(1, input.Byte() % 8 == 7 ? 0xFFFFFFFFu : input.Byte() % 8);
    else
        List(command, 1, input);
    if (shape & 2)
        command.SetParamUInt64(2, uint64_t(input.Byte()) << (8 * (input.Byte() % 8)));
    else
        List(command, 2, input);
    if (shape & 4)
        List(command, 3, input);
    static const uint32_t kStreams[] = {kOwnControl, kPartnerControl, 0, 777};
    if (!(shape & 8))
        command.SetParamU32(246, kStreams[input.Byte() % std::size(kStreams)]);
    return command;
}

bool KnownState(uint32_t state)
{
    return state == State::Setup || state == State::Running || state == State::Teardown || state == State::Ending ||
           state == State::Ended;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdplatform::MonotonicClock::InstallManual(1000000);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    rdtest::SwitchLoggingOff();
    // An edition that receives files, so that the send-file module is supported.
    rdhelper::SetModuleType(1);
    rdfuzz::FuzzInput input(data, size);
    const auto link = std::make_shared<rdtest::FakeInterProcess>();
    rdshared::InterProcessSharedInstance.Set(link);
    {
        const ParticipantIdentifier own = ParticipantIdentifier::FromClientAndSession(11, kSession);
        const ParticipantIdentifier partner = ParticipantIdentifier::FromClientAndSession(22, kSession);
        auto params = std::make_shared<rdshared::CConnectParam>();
        params->SessionID = kSession;
        params->SetConnectionMode(rdshared::CConnectParam::ModeRemoteSupport);
        params->ParticipantManager = std::make_shared<rdshared::CParticipantManager>();
        params->ParticipantManager->SetConnectParams(params);
        params->ParticipantManager->SetMyParticipantIdentifier(own);
        const auto socket = rdshared::CPseudoSocket::GetOrCreate(kSession);
        const auto session =
            CSessionIncomingRemoteSupport::Create(socket, params, std::make_shared<rdgui::RSModuleServerFactory>());
        Check(session != nullptr);
        session->CreateModuleStream(kControlType);
        session->RemoteSupportStreamSubscribed(MakeStream(own, kOwnControl, kControlType), partner, true);
        session->NewStream(MakeStream(partner, kPartnerControl, kControlType));
        // What runs now besides the session's own watchdogs: the time-out of the stream
        // registration's answer, which is the participant manager's.
        const std::size_t othersAtStart = ArmedTimers() -
                                          (session->getState() == State::Setup ? 1 : 0);

        for (int i = 0; i < 32 && input.Has(1); ++i) {
            const uint8_t step = input.Byte();
            if (step % 8 == 7) {
                // Past one or more of the watchdogs' durations (3 s and 10 s).
                static const uint64_t kSteps[] = {500, 3001, 10001};
                rdplatform::MonotonicClock::AdvanceManual(kSteps[input.Byte() % std::size(kSteps)]);
                RunDueTimers();
            } else {
                session->ProcessCommand(Command(input));
            }
            const uint32_t state = session->getState();
            Check(KnownState(state));
            if (state == State::Ended)
                Check(ArmedTimers() <= othersAtStart);
            const auto& manager = session->GetModuleManager();
            Check(manager->GetModuleCount() <= 16);
            for (uint32_t type : {0u, 17u, 99u, 0xFFFFFFFFu})
                Check(manager->GetModule(type) == nullptr);
        }
        // Every run ends its session, so that the next one starts with none.
        session->End();
        Check(session->getState() == State::Ended);
        Check(ArmedTimers() <= othersAtStart);
        socket->Close(false);
    }
    rdshared::InterProcessSharedInstance.Reset();
    return 0;
}
