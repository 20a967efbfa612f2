// The session's pseudo router: while the routing decision is open its own meeting commands reach
// the router at once and wait for a start beside what the router sends; a start replays them in
// arrival order into a routing session that reaches the own participant through the loopback
// sender and the partner through the relay; a stop delivers what the router sent, in order, and
// sends the rest the ordinary way. The queue is bounded, every send completes once, and the end of
// the session reports the meeting's participants to the master.
#include "core/BCommand.h"
#include "core/CCommand.h"
#include "core/CParticipant.h"
#include "ipc/CIOService.h"
#include "network/CCommandSender.h"
#include "network/MeetingCommandReceiver.h"
#include "network/ParticipantRouter.h"
#include "network/PseudoRemoteSenders.h"
#include "network/PseudoRoutableCmdHandler.h"
#include "network/PseudoRouter.h"
#include "network/RDSessionInformation.h"
#include "network/RDSessionInformationManager.h"
#include "network/SessionMembers.h"
#include "platform/MonotonicClock.h"
#include "support/DueTimers.h"
#include "support/EndRecordingControl.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/SilentRemoteSession.h"
#include "transport/AsioLibError.h"

#include <gtest/gtest.h>

#include <boost/asio/error.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace pseudoroutertest {
namespace {

using rdhelper::BCommand;
using rdhelper::CCommand;
using rdhelper::ParticipantIdentifier;
using rdnetwork::CPseudoRouter;

const ParticipantIdentifier kOwn(42, 1);
const ParticipantIdentifier kPartner(42, 2);
constexpr uint8_t kTypeParticipantData = 11;
constexpr uint8_t kParamMarker = 100;
constexpr uint32_t kMeetingControlNumber = 9;

// A remote session that keeps what goes straight to it (meeting authentication on a carrier).
class KeepingRemoteSession : public rdtest::SilentRemoteSession {
public:
    void SendCmd(const CCommand& command, Handler first, Handler, uint32_t selector) override
    {
        std::lock_guard held(lock);
        sent.emplace_back(command, selector);
        if (first)
            first({});
    }
    std::vector<std::pair<CCommand, uint32_t>> Sent()
    {
        std::lock_guard held(lock);
        return sent;
    }

    void Disconnect(uint32_t reason) override
    {
        std::lock_guard held(lock);
        disconnects.push_back(reason);
    }
    std::vector<uint32_t> Disconnects()
    {
        std::lock_guard held(lock);
        return disconnects;
    }

    std::mutex lock;
    std::vector<std::pair<CCommand, uint32_t>> sent;
    std::vector<uint32_t> disconnects;
};

// The report goes here instead of to the master.
class ReportKeepingHandler : public rdnetwork::PseudoRoutableCmdHandler {
public:
    using PseudoRoutableCmdHandler::PseudoRoutableCmdHandler;
    std::vector<BCommand> reports;

protected:
    void SendStatisticsToMaster(BCommand& report) override { reports.push_back(report); }
};

CCommand Wrap(const BCommand& command)
{
    const rdhelper::ByteArrayTuple bytes = command.Serialize();
    return CCommand(rdhelper::CMD_MEETING_CONTROL, bytes.data.get(), bytes.length);
}

BCommand Join(const ParticipantIdentifier& id, uint32_t roles = rdhelper::CParticipant::RoleSpectator)
{
    rdhelper::CParticipant participant(id);
    participant.SetRoles(roles);
    BCommand command(rdasiolib::CMeetingControl::MeetingAddParticipant, BCommand::ClassMeeting);
    participant.AddToCommand(command);
    return command;
}

// Participant data that the routing session relays to the target; the marker tells them apart.
BCommand Data(const ParticipantIdentifier& from, const ParticipantIdentifier& to, uint32_t marker)
{
    BCommand command(kTypeParticipantData, BCommand::ClassMeeting);
    command.SetParamBuffer(rdasiolib::CMeetingControl::kParamSource, from.ToBuffer());
    command.SetParamBuffer(rdasiolib::CMeetingControl::kParamTarget, to.ToBuffer());
    command.SetParamU32(kParamMarker, marker);
    return command;
}

// Completions by name, with the codes each got.
class Completions {
public:
    rdnetwork::PseudoRoutableCmdHandler::Handler Of(const std::string& name)
    {
        return [this, name](const boost::system::error_code& error) {
            std::lock_guard held(m_Lock);
            m_Calls.emplace_back(name, error);
        };
    }
    std::vector<std::pair<std::string, boost::system::error_code>> Calls()
    {
        std::lock_guard held(m_Lock);
        return m_Calls;
    }

private:
    std::mutex m_Lock;
    std::vector<std::pair<std::string, boost::system::error_code>> m_Calls;
};

class PseudoRouterTest : public ::testing::Test {
protected:
    PseudoRouterTest()
    {
        session->RemoteSessionID = 77;
        session->IsMeeting = true;
        session->MeetingBlock.MeetingControlNumber = kMeetingControlNumber;
        session->RemoteSession = remote;
        session->ParticipantManagerMember->SetMyParticipantIdentifier(kOwn);
        // What goes to the router the ordinary way, kept here.
        session->CCommandSenderMember->FilterSignal.connect([this](const CCommand& command) {
            std::lock_guard held(lock);
            toRouter.push_back(command);
            return true;
        });
        session->MeetingCommandReceiverMember->NotifySignal.connect([this](BCommand& command) {
            std::lock_guard held(lock);
            delivered.push_back(command);
        });
    }

    rdnetwork::PseudoRoutableCmdHandler& Handler() { return *session->PseudoRoutableCmdHandlerMember; }
    std::shared_ptr<rdnetwork::CPseudoRoutingSession> Routing()
    {
        const auto router = Handler().GetPseudoRouter();
        return router ? router->GetRoutingSession() : nullptr;
    }

    // The loopback strand posts onto the worker, and its deliveries may post again.
    static void Drain()
    {
        for (int round = 0; round < 4; ++round)
            rdtest::DrainService(*rdhelper::CIOService::GetIOService());
    }

    static std::vector<std::string> Texts(const std::vector<BCommand>& commands)
    {
        std::vector<std::string> texts;
        for (const BCommand& command : commands) {
            std::string text = std::to_string(command.GetType());
            if (const auto marker = command.GetParamU32(kParamMarker); marker.length &&
                                                                       command.GetType() == kTypeParticipantData)
                text += ":" + std::to_string(marker.value);
            texts.push_back(text);
        }
        return texts;
    }
    std::vector<std::string> Delivered()
    {
        std::lock_guard held(lock);
        return Texts(delivered);
    }
    std::vector<std::string> ToRouter()
    {
        std::vector<BCommand> commands;
        std::lock_guard held(lock);
        for (const CCommand& command : toRouter) {
            BCommand parsed;
            const auto length = int32_t(command.GetLength());
            if (command.GetType() == rdhelper::CMD_MEETING_CONTROL &&
                parsed.TryDeserialize(command.GetData(), length) == length)
                commands.push_back(parsed);
        }
        return Texts(commands);
    }
    void Clear()
    {
        std::lock_guard held(lock);
        toRouter.clear();
        delivered.clear();
    }

    rdnetwork::RDSessionInformationManager registry;
    std::shared_ptr<rdnetwork::RDSessionInformation> session = registry.CreateSession(0);
    std::shared_ptr<KeepingRemoteSession> remote = std::make_shared<KeepingRemoteSession>();
    std::mutex lock;
    std::vector<CCommand> toRouter;
    std::vector<BCommand> delivered;
};

TEST_F(PseudoRouterTest, WhilePendingOwnCommandsGoOutAtOnceAndReceivedOnesOnlyWait)
{
    Completions completions;
    EXPECT_TRUE(Handler().IsPseudoRouterActive());
    Handler().SendCCommand(Wrap(Join(kOwn)), completions.Of("own join"));
    Handler().ReceivedCCommand(Wrap(Join(kPartner)));
    Handler().ReceivedCCommand(Wrap(Data(kPartner, kOwn, 1)));
    Drain();

    EXPECT_EQ(ToRouter(), std::vector<std::string>{"4"});
    EXPECT_TRUE(Delivered().empty()) << "nothing from the router reaches the session before the decision";
    EXPECT_EQ(Handler().GetPseudoRouter()->GetPendingCount(), 3u);
    EXPECT_EQ(completions.Calls().size(), 1u) << "the own command completed from the router";
    EXPECT_EQ(Routing(), nullptr);
    EXPECT_TRUE(Handler().IsPseudoRouterActive());
}

TEST_F(PseudoRouterTest, TheFirstStartReplaysTheQueueInArrivalOrderAndCompletesEachSendOnce)
{
    Completions completions;
    Handler().SendCCommand(Wrap(Join(kOwn)), completions.Of("own join"));
    Handler().ReceivedCCommand(Wrap(Join(kPartner)));
    Handler().ReceivedCCommand(Wrap(Data(kPartner, kOwn, 1)));
    Handler().SendCCommand(Wrap(Data(kOwn, kPartner, 2)), completions.Of("own data"));
    Handler().ReceivedCCommand(Wrap(Data(kPartner, kOwn, 3)));
    Drain();
    Clear();

    Handler().StartPseudoRouter();
    Drain();
    const auto routing = Routing();
    ASSERT_NE(routing, nullptr);
    EXPECT_EQ(routing->GetParticipantCount(), 2u);
    EXPECT_EQ(routing->GetSessionNumber(), kMeetingControlNumber);
    EXPECT_EQ(routing->GetOptionValue(), 1u) << "no video call among the session options";
    EXPECT_TRUE(routing->IsPseudoRouted());
    EXPECT_FALSE(Handler().GetPseudoRouter()->IsPending());
    EXPECT_EQ(Handler().GetPseudoRouter()->GetPendingCount(), 0u);

    // The own participant learns of the partner, then gets the partner's data in order; the
    // partner is told of the own participant and gets its data.
    const std::vector<std::string> local = Delivered();
    std::vector<std::string> data;
    for (const std::string& text : local)
        if (text.rfind("11:", 0) == 0)
            data.push_back(text);
    EXPECT_EQ(data, (std::vector<std::string>{"11:1", "11:3"}));
    const std::vector<std::string> remoteSide = ToRouter();
    EXPECT_EQ(std::count(remoteSide.begin(), remoteSide.end(), "11:2"), 1);

    const auto calls = completions.Calls();
    ASSERT_EQ(calls.size(), 2u) << "the replay completes nothing a second time";
    EXPECT_EQ(calls[0].first, "own join");
    EXPECT_EQ(calls[1].first, "own data");

    // From now on both directions go through the routing session.
    Clear();
    Handler().ReceivedCCommand(Wrap(Data(kPartner, kOwn, 4)));
    Handler().SendCCommand(Wrap(Data(kOwn, kPartner, 5)), completions.Of("routed"));
    Drain();
    EXPECT_EQ(Delivered(), std::vector<std::string>{"11:4"});
    EXPECT_EQ(ToRouter(), std::vector<std::string>{"11:5"});
    EXPECT_EQ(completions.Calls().size(), 3u);
}

TEST_F(PseudoRouterTest, AStopDeliversWhatTheRouterSentInOrderAndLeavesTheOrdinaryWay)
{
    Handler().ReceivedCCommand(Wrap(Data(kPartner, kOwn, 1)));
    Handler().SendCCommand(Wrap(Data(kOwn, kPartner, 2)), {});
    Handler().ReceivedCCommand(Wrap(Data(kPartner, kOwn, 3)));
    Drain();
    Clear();

    rdtest::LogCapture log;
    Handler().StopPseudoRouter();
    EXPECT_EQ(Delivered(), (std::vector<std::string>{"11:1", "11:3"}));
    EXPECT_TRUE(ToRouter().empty()) << "the own command went out when it was sent";
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "PseudoRoutableCmdHandler[77]::StopPseudoRouter(): PseudoRouter "
                                                   "has been stopped"),
              1);
    EXPECT_FALSE(Handler().IsPseudoRouterActive());

    Handler().StartPseudoRouter();
    EXPECT_EQ(Handler().GetPseudoRouter(), nullptr) << "a start after the stop does nothing";
    Clear();
    Handler().ReceivedCCommand(Wrap(Data(kPartner, kOwn, 4)));
    Handler().SendCCommand(Wrap(Data(kOwn, kPartner, 5)), {});
    Drain();
    EXPECT_EQ(Delivered(), std::vector<std::string>{"11:4"});
    EXPECT_EQ(ToRouter(), std::vector<std::string>{"11:5"});
}

TEST_F(PseudoRouterTest, ACallerHoldingTheRouterAcrossTheStopTakesTheOrdinaryWay)
{
    const std::shared_ptr<CPseudoRouter> router = Handler().GetPseudoRouter();
    Handler().StopPseudoRouter();
    Completions completions;
    router->SendFromLocal(Wrap(Data(kOwn, kPartner, 1)), completions.Of("late own"), {});
    router->ReceiveFromRouter(Wrap(Data(kPartner, kOwn, 2)));
    Drain();
    EXPECT_EQ(ToRouter(), std::vector<std::string>{"11:1"});
    EXPECT_EQ(Delivered(), std::vector<std::string>{"11:2"});
    EXPECT_EQ(router->GetPendingCount(), 0u);
    EXPECT_EQ(completions.Calls().size(), 1u);
}

TEST_F(PseudoRouterTest, WhatAStopDeliversReachesTheSessionOutsideTheRoutersLockAndStaysInOrder)
{
    Handler().ReceivedCCommand(Wrap(Data(kPartner, kOwn, 1)));
    Handler().ReceivedCCommand(Wrap(Data(kPartner, kOwn, 3)));
    Drain();
    // A receiver of the first delivery sends and receives through a router it took before the
    // stop, as another thread may: under the router's lock this would never return.
    const std::shared_ptr<CPseudoRouter> router = Handler().GetPseudoRouter();
    bool reentered = false;
    session->MeetingCommandReceiverMember->NotifySignal.connect([&](BCommand&) {
        if (std::exchange(reentered, true))
            return;
        router->ReceiveFromRouter(Wrap(Data(kPartner, kOwn, 9)));
        router->SendFromLocal(Wrap(Data(kOwn, kPartner, 8)), {}, {});
    });
    std::promise<void> stopped;
    std::future<void> finished = stopped.get_future();
    std::thread stopper([&] {
        Handler().StopPseudoRouter();
        stopped.set_value();
    });
    if (finished.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        stopper.detach();
        FAIL() << "the stop delivered under the router's lock";
    }
    stopper.join();
    Drain();
    EXPECT_EQ(Delivered(), (std::vector<std::string>{"11:1", "11:3", "11:9"}));
    EXPECT_EQ(ToRouter(), std::vector<std::string>{"11:8"});
}

TEST_F(PseudoRouterTest, ASecondStartReplacesTheRoutingSessionAndTheHandOverModeEndsTheRouting)
{
    Handler().StartPseudoRouter();
    Handler().SendCCommand(Wrap(Join(kOwn)), {});
    Handler().ReceivedCCommand(Wrap(Join(kPartner)));
    Drain();
    const auto first = Routing();
    ASSERT_EQ(first->GetParticipantCount(), 2u);

    Handler().StartPseudoRouter();
    const auto second = Routing();
    ASSERT_NE(second, first);
    EXPECT_EQ(second->GetParticipantCount(), 0u) << "the old participants go with the old routing session";
    EXPECT_TRUE(Handler().IsPseudoRouterActive());

    second->SetMode(CPseudoRouter::kModeHandingOver);
    EXPECT_FALSE(Handler().IsPseudoRouterActive());
    Clear();
    Handler().ReceivedCCommand(Wrap(Data(kPartner, kOwn, 1)));
    Handler().SendCCommand(Wrap(Data(kOwn, kPartner, 2)), {});
    Drain();
    EXPECT_EQ(Delivered(), std::vector<std::string>{"11:1"});
    EXPECT_EQ(ToRouter(), std::vector<std::string>{"11:2"});
}

// When the partner, the last organizer, leaves, the routing session waits for an organizer before
// it ends the meeting and with it the session. A routing session that no longer routes (handed
// over, replaced by a new start, or stopped) must not end the session when that wait runs out.
TEST_F(PseudoRouterTest, ARoutingSessionThatNoLongerRoutesDoesNotEndTheSessionWhenItsOrganizerWaitRunsOut)
{
    rdplatform::ScopedManualClock clock;
    auto& service = *rdhelper::CIOService::GetIOService();
    const struct {
        const char* name;
        std::function<void()> leave;
    } rows[] = {
        {"handed over",
         [&] {
             BCommand step(rdasiolib::CMeetingControl::MeetingStreamCommit, BCommand::ClassMeeting);
             step.SetParamU32(100, 1);
             Handler().ReceivedCCommand(Wrap(step));
         }},
        {"started again", [&] { Handler().StartPseudoRouter(); }},
        {"stopped", [&] { Handler().StopPseudoRouter(); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        remote = std::make_shared<KeepingRemoteSession>();
        session = registry.CreateSession(0);
        session->IsMeeting = true;
        session->RemoteSession = remote;
        session->ParticipantManagerMember->SetMyParticipantIdentifier(kOwn);
        session->MeetingBlock.OrganizerClientID = uint32_t(kPartner.GetHigh());
        Handler().StartPseudoRouter();
        Handler().SendCCommand(Wrap(Join(kOwn)), {});
        Handler().ReceivedCCommand(Wrap(Join(kPartner, rdhelper::CParticipant::RoleOrganizer)));
        Drain();
        const auto first = Routing();
        ASSERT_EQ(first->GetParticipantCount(), 2u);
        // The partner's connection is lost.
        Handler().ReceivedCCommand(Wrap(BCommand(rdasiolib::CMeetingControl::MeetingPRRemovePartner, BCommand::ClassMeeting)));
        Drain();
        ASSERT_TRUE(first->IsEndMeetingTimerPending());
        row.leave();
        Drain();
        clock.Advance(600000);
        rdtest::RunDueTimers(service);
        Drain();
        EXPECT_EQ(remote->Disconnects(), std::vector<uint32_t>{});
        EXPECT_FALSE(first->IsEndMeetingTimerPending());
    }
}

// The partner knows this side's participant identifier; joining under it first would take the own
// participant's place in the routing session and, at a hand-over, at the router.
TEST_F(PseudoRouterTest, ThePartnerCannotJoinAsTheOwnParticipant)
{
    rdtest::LogCapture log;
    Handler().ReceivedCCommand(Wrap(Join(kOwn, rdhelper::CParticipant::RoleOrganizer)));
    Handler().SendCCommand(Wrap(Join(kOwn)), {});
    Handler().StartPseudoRouter();
    Handler().ReceivedCCommand(Wrap(Join(kPartner)));
    Drain();
    const auto routing = Routing();
    ASSERT_EQ(routing->GetParticipantCount(), 2u);
    const auto own = routing->FindParticipant(kOwn);
    ASSERT_TRUE(own);
    EXPECT_TRUE(own->IsRemoteSession(Handler().GetPseudoRouter()->GetLoopbackSender()));
    EXPECT_EQ(own->GetRoles(), rdhelper::CParticipant::RoleSpectator);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "as the own participant"), 1);
}

// The partner's join names its own roles. What counts is what this side, hosting, or the router
// granted: a partner that claims Organizer may not remove this side's participant or end the
// meeting, and this side learns of it without the claim; one that the router's admission named
// the meeting's organizer is one.
TEST_F(PseudoRouterTest, ThePartnersJoinTakesTheRolesGrantedNotThoseItClaims)
{
    using rdhelper::CParticipant;
    const struct {
        const char* name;
        uint32_t organizer;
        uint32_t roles;
    } rows[] = {
        {"nobody named the organizer", 0, CParticipant::RoleSpectator},
        {"the router named another one", uint32_t(kOwn.GetHigh()), CParticipant::RoleSpectator},
        {"the router named the partner", uint32_t(kPartner.GetHigh()),
         CParticipant::RoleSpectator | CParticipant::RoleOrganizer},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        remote = std::make_shared<KeepingRemoteSession>();
        session = registry.CreateSession(0);
        session->IsMeeting = true;
        session->RemoteSession = remote;
        session->ParticipantManagerMember->SetMyParticipantIdentifier(kOwn);
        session->MeetingBlock.OrganizerClientID = row.organizer;
        session->MeetingCommandReceiverMember->NotifySignal.connect([this](BCommand& command) {
            std::lock_guard held(lock);
            delivered.push_back(command);
        });
        Clear();
        Handler().StartPseudoRouter();
        Handler().SendCCommand(Wrap(Join(kOwn, CParticipant::RoleSpectator | CParticipant::RolePresenter)), {});
        Handler().ReceivedCCommand(Wrap(Join(kPartner, CParticipant::RoleOrganizer | CParticipant::RoleSpectator)));
        Drain();
        const auto routing = Routing();
        ASSERT_EQ(routing->GetParticipantCount(), 2u);
        EXPECT_EQ(routing->FindParticipant(kPartner)->GetRoles(), row.roles);
        {
            std::lock_guard held(lock);
            const auto join = std::find_if(delivered.begin(), delivered.end(), [](const BCommand& command) {
                return command.GetType() == rdasiolib::CMeetingControl::MeetingAddParticipant &&
                       ParticipantIdentifier::FromBuffer(command.GetParam(CParticipant::ParamId)) == kPartner;
            });
            ASSERT_NE(join, delivered.end());
            EXPECT_EQ(join->GetParamU32(CParticipant::ParamRoles).value, row.roles) << "as this side learns of it";
        }

        BCommand remove(rdasiolib::CMeetingControl::MeetingRemoveParticipant, BCommand::ClassMeeting);
        remove.SetParamBuffer(rdasiolib::CMeetingControl::kParamSource, kPartner.ToBuffer());
        remove.SetParamBuffer(rdasiolib::CMeetingControl::kParamOther, kOwn.ToBuffer());
        remove.SetParamBool(100, true);
        Handler().ReceivedCCommand(Wrap(remove));
        Drain();
        const bool organizer = (row.roles & CParticipant::RoleOrganizer) != 0;
        EXPECT_EQ(routing->FindParticipant(kOwn) == nullptr, organizer);
        EXPECT_EQ(remote->Disconnects().empty(), !organizer);
    }
}

TEST_F(PseudoRouterTest, BeyondItsBoundsThePendingQueueEndsTheSessionOnce)
{
    const struct {
        const char* name;
        std::size_t count;
        uint32_t bytes;
        std::size_t kept;
    } cases[] = {
        {"commands", CPseudoRouter::kMaxPendingCommands + 5, 16, CPseudoRouter::kMaxPendingCommands},
        {"bytes", 10, 1u << 20, 4},
    };
    for (const auto& c : cases) {
        rdnetwork::RDSessionInformationManager records;
        const auto record = records.CreateSession(0);
        const auto ends = rdtest::RecordEnds(record);
        rdtest::LogCapture log;
        const std::vector<uint8_t> payload(c.bytes, 0);
        for (std::size_t i = 0; i < c.count; ++i)
            record->PseudoRoutableCmdHandlerMember->ReceivedCCommand(
                CCommand(rdhelper::CMD_DATA_STREAM, payload.data(), uint32_t(payload.size())));
        EXPECT_EQ(record->PseudoRoutableCmdHandlerMember->GetPseudoRouter()->GetPendingCount(), c.kept) << c.name;
        EXPECT_EQ(ends->Reasons(), std::vector<uint32_t>{CPseudoRouter::kEndReasonPendingOverflow}) << c.name;
        EXPECT_EQ(rdtest::CountContaining(log.Lines(), "wait for the routing decision, no more fit"), 1) << c.name;
    }
}

TEST_F(PseudoRouterTest, AnotherCommandTypeIsNotRoutedAndCompletesWithAnError)
{
    Handler().StartPseudoRouter();
    rdtest::LogCapture log;
    Completions completions;
    const uint8_t bytes[] = {1, 2, 3};
    Handler().GetPseudoRouter()->ExecuteCommand(CCommand(rdhelper::CMD_DATA_DIRECTED, bytes, sizeof bytes),
                                                Handler().GetPseudoRouter()->GetLoopbackSender(),
                                                completions.Of("first"), completions.Of("second"));
    Drain();
    const auto calls = completions.Calls();
    ASSERT_EQ(calls.size(), 2u);
    for (const auto& call : calls) {
        EXPECT_EQ(call.second.value(), CPseudoRouter::kErrorUnsupportedCommand) << call.first;
        EXPECT_EQ(&call.second.category(), &rdasiolib::error::GetAsioLibCategory()) << call.first;
    }
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "CPseudoRouter::ExecuteCommand: unexpected command"), 1);
}

TEST_F(PseudoRouterTest, AnOrganizerNoticeGoesToTheRouterCarrierSayingWhetherItIsTheOwnParticipant)
{
    Handler().StartPseudoRouter();
    Handler().SendCCommand(Wrap(Join(kOwn)), {});
    Handler().ReceivedCCommand(Wrap(Join(kPartner)));
    Drain();
    const auto routing = Routing();
    for (const auto& id : {kOwn, kPartner})
        routing->OnBecameOrganizer(routing->FindParticipant(id));
    Drain();

    const auto sent = remote->Sent();
    ASSERT_EQ(sent.size(), 2u);
    const uint8_t expectedLocal[] = {1, 0};
    for (std::size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(sent[i].first.GetType(), rdhelper::CMD_MEETING_AUTHENTICATION);
        EXPECT_EQ(sent[i].second, rdnetwork::CPseudoRoutingSession::kSelectorRouter);
        BCommand notice;
        const auto length = int32_t(sent[i].first.GetLength());
        ASSERT_EQ(notice.TryDeserialize(sent[i].first.GetData(), length), length);
        EXPECT_EQ(notice.GetType(), rdnetwork::CPseudoRoutingSession::kTypeBecameOrganizer);
        EXPECT_EQ(notice.GetParamU8(BCommand::ParamCommandClass).value,
                  rdnetwork::CPseudoRoutingSession::kAuthenticationClass);
        EXPECT_EQ(notice.GetParamU8(rdnetwork::CPseudoRoutingSession::kParamIsOrganizer).value, 0)
            << "both joined as spectators";
        EXPECT_EQ(notice.GetParamU8(rdnetwork::CPseudoRoutingSession::kParamIsLocal).value, expectedLocal[i]);
    }
}

// Reads one little-endian number of `width` bytes at `at`, moving past it.
uint64_t Take(const std::vector<uint8_t>& bytes, std::size_t& at, int width)
{
    uint64_t value = 0;
    for (int i = 0; i < width && at < bytes.size(); ++i, ++at)
        value |= uint64_t(bytes[at]) << (8 * i);
    return value;
}

TEST_F(PseudoRouterTest, TheStatisticsReportCarriesTheMeetingAndEveryParticipantRecordOnce)
{
    auto* handler = new ReportKeepingHandler(*session);
    session->PseudoRoutableCmdHandlerMember.reset(handler);
    session->MeetingBlock.Identifier = rdhelper::MeetingIdentifier(L"m123456789");
    ASSERT_EQ(session->MeetingBlock.MeetingNumber(), 123456789u);
    handler->StartPseudoRouter();
    handler->SendCCommand(Wrap(Join(kOwn, rdhelper::CParticipant::RoleOrganizer)), {});
    handler->ReceivedCCommand(Wrap(Join(kPartner)));
    Drain();

    handler->SessionEnded();
    handler->SessionEnded();
    ASSERT_EQ(handler->reports.size(), 1u) << "one report, however often the end comes";
    const BCommand& report = handler->reports[0];
    using H = rdnetwork::PseudoRoutableCmdHandler;
    EXPECT_EQ(report.GetType(), H::kStatisticsType);
    EXPECT_EQ(report.GetParamU8(BCommand::ParamCommandClass).value, H::kStatisticsClass);
    EXPECT_EQ(report.GetParamU32(H::kParamMeetingNumber).value, 123456789u);
    EXPECT_EQ(report.GetParamU32(H::kParamPeakParticipants).value, 2u);
    EXPECT_EQ(report.GetParamU32(H::kParamMeetingControlNumber).value, kMeetingControlNumber);
    EXPECT_EQ(report.GetParamU32(H::kParamOptionValue).value, 1u);
    EXPECT_EQ(report.GetParamU32(H::kParamTimeToPeak).length, 4u);

    // Each entry: its length, then identifier, roles, the connection text, join and leave times
    // and the end code 1 of a meeting that closed with the session.
    const auto param = report.GetParam(H::kParamParticipantRecords);
    const std::vector<uint8_t> bytes(param.data.get(), param.data.get() + param.length);
    std::size_t at = 0;
    std::vector<std::pair<uint64_t, uint64_t>> entries;
    while (at < bytes.size()) {
        const std::size_t length = Take(bytes, at, 4);
        const std::size_t end = at + length;
        ASSERT_LE(end, bytes.size());
        const uint64_t id = Take(bytes, at, 8);
        const uint64_t roles = Take(bytes, at, 1);
        at += Take(bytes, at, 1);
        Take(bytes, at, 8);
        EXPECT_EQ(Take(bytes, at, 1), 1u) << "end code";
        EXPECT_EQ(at, end);
        entries.emplace_back(id, roles);
    }
    EXPECT_EQ(entries, (std::vector<std::pair<uint64_t, uint64_t>>{
                           {kOwn.ToUInt64(), rdhelper::CParticipant::RoleOrganizer},
                           {kPartner.ToUInt64(), rdhelper::CParticipant::RoleSpectator}}));
}

TEST_F(PseudoRouterTest, NoReportWithoutAMeetingOrARoutingSessionThatStillRoutes)
{
    const struct {
        const char* name;
        const wchar_t* meeting;
        uint32_t controlNumber;
        bool start;
        uint32_t mode;
    } cases[] = {
        {"no meeting number", L"", kMeetingControlNumber, true, CPseudoRouter::kModeRouting},
        {"no meeting-control number", L"m5", 0, true, CPseudoRouter::kModeRouting},
        {"never started", L"m5", kMeetingControlNumber, false, CPseudoRouter::kModeRouting},
        {"handed over", L"m5", kMeetingControlNumber, true, CPseudoRouter::kModeHandingOver},
    };
    for (const auto& c : cases) {
        rdnetwork::RDSessionInformationManager records;
        const auto record = records.CreateSession(0);
        record->MeetingBlock.Identifier = rdhelper::MeetingIdentifier(c.meeting);
        record->MeetingBlock.MeetingControlNumber = c.controlNumber;
        auto* handler = new ReportKeepingHandler(*record);
        record->PseudoRoutableCmdHandlerMember.reset(handler);
        if (c.start) {
            handler->StartPseudoRouter();
            handler->GetPseudoRouter()->GetRoutingSession()->SetMode(c.mode);
        }
        handler->SessionEnded();
        EXPECT_TRUE(handler->reports.empty()) << c.name;
    }
}

} // namespace
} // namespace pseudoroutertest
