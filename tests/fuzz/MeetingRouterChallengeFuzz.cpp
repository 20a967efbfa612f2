// Sequences of the router's password challenges and the GUI's answers on one meeting session. The
// first byte chooses whether the session is a meeting and whether it has a GUI session; each
// further byte is one step: 0 a challenge with the next four bytes as its value, 1 a challenge
// without a value, 2 a new password, 3 the user's cancel. The attempt count never falls and never
// passes the cap (and stays 0 on a session that is no meeting), the session ends at most once and with reason 17, state 0 reaches the GUI once
// with it, and nothing goes to the router or the GUI after the end.
#include "core/BCommand.h"
#include "core/CLogging.h"
#include "network/IPCHandler.h"
#include "network/MeetingAuthenticationSender.h"
#include "network/MeetingRouterAuthentication.h"
#include "network/RDSessionInformation.h"
#include "network/RDSessionInformationManager.h"
#include "network/SessionControl.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

using rdhelper::BCommand;
using rdnetwork::MeetingRouterAuthentication;

// Each proof costs three thousand hash rounds: longer inputs say nothing new.
constexpr size_t kMaxSteps = 48;

class CountingIPC : public rdnetwork::IPCHandler {
public:
    using IPCHandler::IPCHandler;
    bool SendCommand(BCommand& command, uint32_t, bool) override
    {
        if (command.GetType() == rdnetwork::MeetingInfo::kTypeMeetingState) {
            ++states;
            if (command.GetParamU32(rdnetwork::MeetingInfo::kParamMeetingState).value != 0)
                std::abort();
        }
        ++sent;
        return true;
    }
    uint32_t sent = 0;
    uint32_t states = 0;
};

class CountingControl : public rdnetwork::SessionControl {
public:
    using SessionControl::SessionControl;
    void EndSession(uint32_t reason) override
    {
        if (reason != MeetingRouterAuthentication::kReasonAuthenticationFailed)
            std::abort();
        ++ends;
    }
    uint32_t ends = 0;
};

struct ChallengeFixture {
    rdnetwork::RDSessionInformationManager registry;
    std::shared_ptr<rdnetwork::RDSessionInformation> record = registry.CreateSession(0);
    CountingIPC* ipc = nullptr;
    CountingControl* control = nullptr;
    uint32_t toRouter = 0;

    ChallengeFixture()
    {
        record->RemoteSessionID = 1;
        record->OwnID = 123456789;
        record->MeetingBlock.SaltWord = 77;
        record->MeetingAuthenticationSenderMember->NotifySignal.connect([this](BCommand&) { ++toRouter; });
    }

    // A fresh member and fresh counters for each input.
    MeetingRouterAuthentication& Reset(uint8_t flags)
    {
        record->IsMeeting = (flags & 1) != 0;
        record->RDSessionID = (flags & 2) ? 5 : 0;
        record->MeetingBlock.Password = L"first";
        auto ipcHandler = std::make_unique<CountingIPC>(*record);
        ipc = ipcHandler.get();
        record->IPCHandlerMember = std::move(ipcHandler);
        auto sessionControl = std::make_unique<CountingControl>(*record);
        control = sessionControl.get();
        record->SessionControlMember = std::move(sessionControl);
        record->MeetingRouterAuthenticationMember = std::make_unique<MeetingRouterAuthentication>(*record);
        toRouter = 0;
        return *record->MeetingRouterAuthenticationMember;
    }
};

ChallengeFixture& Shared()
{
    static ChallengeFixture* fixture = new ChallengeFixture;
    return *fixture;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdhelper::CLogging::Instance().SetLogLevel(1000);
    Shared();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    ChallengeFixture& fixture = Shared();
    MeetingRouterAuthentication& member = fixture.Reset(data[0]);
    uint32_t attempts = 0;
    size_t steps = 0;
    for (size_t i = 1; i < size && steps < kMaxSteps; ++i, ++steps) {
        const bool endedBefore = fixture.control->ends != 0;
        const uint32_t routerBefore = fixture.toRouter;
        const uint32_t guiBefore = fixture.ipc->sent;
        switch (data[i] & 3) {
        case 0: {
            uint32_t value = 0;
            for (int b = 0; b < 4 && i + 1 < size; ++b)
                value |= uint32_t(data[++i]) << (8 * b);
            BCommand challenge(MeetingRouterAuthentication::kTypeChallenge, MeetingRouterAuthentication::kCommandClass);
            challenge.SetParamU32(MeetingRouterAuthentication::kParamChallenge, value);
            member.Received_RouterAuthentication(challenge);
            break;
        }
        case 1:
            member.Received_RouterAuthentication(
                BCommand(MeetingRouterAuthentication::kTypeChallenge, MeetingRouterAuthentication::kCommandClass));
            break;
        case 2:
        case 3: {
            BCommand answer(MeetingRouterAuthentication::kTypeNewPassword, BCommand::ClassSessionControl);
            if ((data[i] & 3) == 2)
                answer.SetParamString(MeetingRouterAuthentication::kParamNewPassword, L"again");
            member.Received_NewPassword(answer);
            break;
        }
        }
        const uint32_t now = member.GetAttemptCount();
        if (now < attempts || now > MeetingRouterAuthentication::kMaxChallenges)
            std::abort();
        if (!fixture.record->IsMeeting && now != 0)
            std::abort();
        if (endedBefore && (fixture.toRouter != routerBefore || fixture.ipc->sent != guiBefore))
            std::abort();
        attempts = now;
        if (fixture.control->ends > 1 || fixture.ipc->states != fixture.control->ends)
            std::abort();
    }
    return 0;
}
