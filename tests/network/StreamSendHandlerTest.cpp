// The hand-over of a pseudo-routed meeting to the router: the configuration goes out in its order
// once, on the Router carrier, also when the carrier switch fails or is refused; afterwards the
// session's meeting commands take the ordinary way. Also: the meeting's streams keep no cache.
#include "core/BCommand.h"
#include "core/CCommand.h"
#include "core/CCommandType.h"
#include "core/CParticipant.h"
#include "ipc/CIOService.h"
#include "network/CCommandSender.h"
#include "network/DataStreamRouter.h"
#include "network/MeetingCommandReceiver.h"
#include "network/MeetingControl.h"
#include "network/PseudoRoutableCmdHandler.h"
#include "network/PseudoRouter.h"
#include "network/RDSessionInformation.h"
#include "network/RDSessionInformationManager.h"
#include "network/StreamSendHandler.h"
#include "support/DueTimers.h"
#include "support/FakeRemoteSession.h"
#include "support/FakeSwitchCarrier.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/RecordingRemoteSender.h"
#include "support/StrandWork.h"
#include "transport/CarrierContainer.h"
#include "transport/RemoteSession.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

namespace streamsendhandlertest {
namespace {

using rdasiolib::CarrierContainer;
using rdasiolib::CMeetingControl;
using rdhelper::BCommand;
using rdhelper::CCommand;
using rdhelper::CarrierType;
using rdhelper::ParticipantIdentifier;
using Switches = std::vector<std::pair<uint32_t, uint32_t>>;

const ParticipantIdentifier kLocal(5, 100);
const ParticipantIdentifier kRemote(5, 200);
const ParticipantIdentifier kThird(5, 300);

CCommand Wrap(const BCommand& command)
{
    const rdhelper::ByteArrayTuple bytes = command.Serialize();
    return CCommand(rdhelper::CMD_MEETING_CONTROL, bytes.data.get(), bytes.length);
}

BCommand Meeting(uint8_t type, const ParticipantIdentifier& source)
{
    BCommand command(type, BCommand::ClassMeeting);
    command.SetParamBuffer(CMeetingControl::kParamSource, source.ToBuffer());
    return command;
}

BCommand Join(const ParticipantIdentifier& id, uint32_t roles)
{
    rdhelper::CParticipant participant(id);
    participant.SetRoles(roles);
    BCommand command(CMeetingControl::MeetingAddParticipant, BCommand::ClassMeeting);
    participant.AddToCommand(command);
    return command;
}

BCommand Step(uint32_t step)
{
    BCommand command(CMeetingControl::MeetingStreamCommit, BCommand::ClassMeeting);
    command.SetParamU32(rdnetwork::CStreamSendHandler::kParamStep, step);
    return command;
}

std::string Who(const BCommand& command)
{
    const auto id = ParticipantIdentifier::FromBuffer(command.GetParam(CMeetingControl::kParamSource));
    return id == kLocal ? "local" : id == kRemote ? "remote" : id == kThird ? "third" : "?";
}

// A configuration command as comparable text: the type and what tells it apart, then the marks
// every command of the configuration must carry.
std::string Text(const BCommand& command)
{
    std::string text = std::to_string(command.GetType());
    switch (command.GetType()) {
    case CMeetingControl::MeetingStreamCommit:
        text += " step" + std::to_string(command.GetParamU32(100).value);
        if (command.HasParam(101))
            text += " option" + std::to_string(command.GetParamU32(101).value);
        break;
    case CMeetingControl::MeetingAddParticipant: text += " " + Who(command); break;
    case CMeetingControl::MeetingRegisterStream:
        text += " s" + std::to_string(command.GetParamU32(3).value) + " by " + Who(command);
        break;
    case CMeetingControl::MeetingSubscribeStream:
        text += " s" + std::to_string(command.GetParamU32(3).value) + " " + Who(command) +
                (command.GetParam(100).length == 1 && command.GetParamU8(100).value == 1 ? " on" : " ?");
        break;
    default: break;
    }
    if (!(command.GetParam(5).length == 1 && command.GetParamU8(5).value == 1))
        text += " no-replay";
    if (command.GetParam(4).length == 4 && command.GetParamU32(4).value == 0)
        text += " r0";
    if (command.HasParam(CMeetingControl::kParamMark))
        text += " marked";
    return text;
}

class StreamSendHandlerTest : public ::testing::Test {
protected:
    StreamSendHandlerTest()
    {
        session->RemoteSessionID = 31;
        session->RemoteSession = transport;
        session->CCommandSenderMember->FilterSignal.connect([this](const CCommand& command) {
            std::lock_guard lock(m_Lock);
            if (command.GetType() == rdhelper::CMD_MEETING_CONTROL) {
                BCommand decoded;
                const auto length = int32_t(command.GetLength());
                EXPECT_EQ(decoded.TryDeserialize(command.GetData(), length), length);
                toRouter.push_back(Text(decoded));
            } else if (command.GetType() == rdhelper::CMD_DATA_STREAM) {
                packetsToRouter.push_back(command.GetData()[command.GetLength() - 1]);
            }
            return true;
        });
        session->MeetingCommandReceiverMember->NotifySignal.connect([this](BCommand& command) {
            std::lock_guard lock(m_Lock);
            delivered.push_back(command.GetType());
        });
    }
    ~StreamSendHandlerTest() override
    {
        if (carriers)
            carriers->CancelTimers();
        Settle();
    }

    rdnetwork::PseudoRoutableCmdHandler& Handler() { return *session->PseudoRoutableCmdHandlerMember; }
    void FromLocal(const BCommand& command) { Handler().SendCCommand(Wrap(command), {}); }
    void FromRouter(const BCommand& command) { Handler().ReceivedCCommand(Wrap(command)); }
    void Settle()
    {
        for (int round = 0; round < 4; ++round) {
            if (switching)
                rdtest::SettleStrand(switching->GetStrand());
            rdtest::DrainService(*rdhelper::CIOService::GetIOService());
        }
    }
    std::vector<std::string> TakeToRouter()
    {
        std::lock_guard lock(m_Lock);
        return std::exchange(toRouter, {});
    }
    std::vector<int> TakePacketsToRouter()
    {
        std::lock_guard lock(m_Lock);
        return std::exchange(packetsToRouter, {});
    }
    std::vector<int> TakeDelivered()
    {
        std::lock_guard lock(m_Lock);
        return std::exchange(delivered, {});
    }

    // Started, with the local participant (an organizer) and the partner's, each with a stream
    // the other subscribed to; returns the two streams' IDs, the local one's first.
    std::vector<uint32_t> StartMeeting()
    {
        Handler().StartPseudoRouter();
        FromLocal(Join(kLocal, rdhelper::CParticipant::RoleOrganizer));
        FromRouter(Join(kRemote, rdhelper::CParticipant::RoleSpectator));
        Settle();
        const auto routing = Handler().GetPseudoRouter()->GetRoutingSession();
        std::vector<uint32_t> streams;
        for (const auto& [owner, local] : {std::pair{kLocal, true}, std::pair{kRemote, false}}) {
            BCommand registration = Meeting(CMeetingControl::MeetingRegisterStream, owner);
            registration.SetParamU32(100, BCommand::StreamType_Misc);
            registration.SetParamU8(101, 128);
            local ? FromLocal(registration) : FromRouter(registration);
            Settle();
            const std::vector<uint32_t> ids = routing->GetStreamIds();
            EXPECT_EQ(ids.size(), streams.size() + 1);
            streams.push_back(ids.empty() ? 0 : ids.back());
        }
        for (const auto& [subscriber, stream, local] :
             {std::tuple{kRemote, streams[0], false}, std::tuple{kLocal, streams[1], true}}) {
            BCommand subscription = Meeting(CMeetingControl::MeetingSubscribeStream, subscriber);
            subscription.SetParamU32(3, stream);
            subscription.SetParamU8(100, 1);
            local ? FromLocal(subscription) : FromRouter(subscription);
        }
        Settle();
        EXPECT_EQ(routing->GetParticipantCount(), 2u);
        for (const uint32_t stream : streams)
            EXPECT_EQ(routing->GetStream(stream)->GetSubscriberCount(), 1u);
        TakeToRouter();
        TakeDelivered();
        return streams;
    }

    // The session's transport as a real remote session with a Router and a UDP carrier, active on
    // the UDP carrier.
    void UseUdpTransport()
    {
        rdasiolib::RemoteSessionHandlerFactories factories;
        factories.processCommandHandler = [](rdasiolib::RemoteSession& made) {
            return std::make_unique<rdtest::FakeCommandHandler>(made);
        };
        factories.carrierProducerContainer = [](rdasiolib::RemoteSession&) { return nullptr; };
        switching = std::make_shared<rdasiolib::RemoteSession>(rdasiolib::RemoteSession::Dir_Outgoing, factories);
        routerCarrier = std::make_shared<rdtest::FakeSwitchCarrier>(switching, CarrierType::Router);
        switching->AddCarrier(routerCarrier);
        switching->AddCarrier(std::make_shared<rdtest::FakeSwitchCarrier>(switching, CarrierType::UdpToPartner));
        carriers = &switching->GetCarrierContainer();
        rdtest::RunOnStrand(switching->GetStrand(), [&] { carriers->SwitchToCarrier(2, [](bool) {}); });
        Settle();
        ASSERT_EQ(switching->GetActiveCarrierType(), 2);
        session->RemoteSession = switching;
    }
    Switches RouterSwitches()
    {
        Switches sent;
        rdtest::RunOnStrand(switching->GetStrand(), [&] { sent = routerCarrier->Switches(); });
        return sent;
    }
    void Answer(CarrierContainer::CarrierSwitchState state)
    {
        const auto message = rdasiolib::tCarrierSwitch{1, state}.Encode();
        switching->ProcessCarrierSwitch(message.data(), uint32_t(message.size()));
        Settle();
    }

    rdnetwork::RDSessionInformationManager registry;
    std::shared_ptr<rdnetwork::RDSessionInformation> session = registry.CreateSession(0);
    std::shared_ptr<rdtest::FakeRemoteSession> transport = std::make_shared<rdtest::FakeRemoteSession>(
        rdasiolib::RemoteSession::Dir_Outgoing, rdasiolib::RemoteSession::SessionType_Unknown);
    std::shared_ptr<rdasiolib::RemoteSession> switching;
    std::shared_ptr<rdtest::FakeSwitchCarrier> routerCarrier;
    CarrierContainer* carriers = nullptr;
    rdtest::LogCapture log;

    std::mutex m_Lock;
    std::vector<std::string> toRouter;
    std::vector<int> packetsToRouter;
    std::vector<int> delivered;
};

// What the router is sent for StartMeeting's meeting.
std::vector<std::string> Configuration(const std::vector<uint32_t>& streams)
{
    const std::string own = " s" + std::to_string(streams.at(0));
    const std::string partners = " s" + std::to_string(streams.at(1));
    return {"7 step2 option1 r0",
            "4 local r0",
            "4 remote r0",
            "1" + own + " by local",
            "3" + own + " remote on r0",
            "1" + partners + " by remote",
            "3" + partners + " local on r0",
            "7 step3 r0"};
}

TEST_F(StreamSendHandlerTest, StepOneSendsTheWholeConfigurationInOrderOnceAndEndsTheLocalRouting)
{
    const std::vector<uint32_t> streams = StartMeeting();
    ASSERT_TRUE(Handler().IsPseudoRouterActive());
    FromRouter(Step(rdnetwork::CStreamSendHandler::StepHandOver));
    Settle();
    EXPECT_EQ(TakeToRouter(), Configuration(streams));
    EXPECT_FALSE(Handler().IsPseudoRouterActive());
    EXPECT_EQ(Handler().GetPseudoRouter()->GetRoutingSession()->GetMode(), 1u);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "CPseudoRouter: send MeetingControl to router"), 1);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "carrier switch failed"), 0);
    // Already on the Router carrier: no switch, but the session stays there from now on.
    EXPECT_EQ(transport->GetCarrierContainer().GetActiveCarrierType(), 1);
    EXPECT_TRUE(TakeDelivered().empty());

    // A second step 1 and the router's step 4 are the session's own business now.
    FromRouter(Step(rdnetwork::CStreamSendHandler::StepHandOver));
    FromLocal(Meeting(CMeetingControl::MeetingChangeRole, kLocal));
    Settle();
    EXPECT_EQ(TakeDelivered(), std::vector<int>{CMeetingControl::MeetingStreamCommit});
    const std::vector<std::string> ordinary = TakeToRouter();
    ASSERT_EQ(ordinary.size(), 1u);
    EXPECT_EQ(ordinary[0].substr(0, 1), "8");
}

// The router can send step 1 as often as it likes before the decision: the queue replays every
// copy into the same routing session, which hands the meeting over once.
TEST_F(StreamSendHandlerTest, StepOneRepeatedWhileTheDecisionIsOpenHandsOverOnce)
{
    FromLocal(Join(kLocal, rdhelper::CParticipant::RoleOrganizer));
    FromRouter(Join(kRemote, rdhelper::CParticipant::RoleSpectator));
    for (int copy = 0; copy < 3; ++copy)
        FromRouter(Step(rdnetwork::CStreamSendHandler::StepHandOver));
    Settle();
    TakeToRouter();
    Handler().StartPseudoRouter();
    Settle();
    std::vector<std::string> configuration;
    for (const std::string& text : TakeToRouter())
        if (text.find("marked") == std::string::npos)
            configuration.push_back(text);
    EXPECT_EQ(configuration, (std::vector<std::string>{"7 step2 option1 r0", "4 local r0", "4 remote r0", "7 step3 r0"}));
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "CPseudoRouter: send MeetingControl to router"), 1);
    EXPECT_FALSE(Handler().IsPseudoRouterActive());
}

TEST_F(StreamSendHandlerTest, StepFourOnlyLogsAndOtherStepsAndStrangersChangeNothing)
{
    StartMeeting();
    FromRouter(Step(rdnetwork::CStreamSendHandler::StepRouterTookOver));
    FromLocal(Step(2));
    FromLocal(Step(9));
    BCommand shortStep(CMeetingControl::MeetingStreamCommit, BCommand::ClassMeeting);
    shortStep.SetParamU8(rdnetwork::CStreamSendHandler::kParamStep, 1);
    FromLocal(shortStep);
    Settle();
    const auto router = Handler().GetPseudoRouter();
    const auto routing = router->GetRoutingSession();
    // A sender that is neither of the router's two.
    router->GetCommitHandler()->HandleCommit(Step(1), std::make_shared<rdtest::RecordingRemoteSender>());
    Settle();
    EXPECT_TRUE(TakeToRouter().empty());
    EXPECT_TRUE(Handler().IsPseudoRouterActive());
    EXPECT_EQ(routing->GetMode(), 0u);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "CPseudoRouter: MeetingControl was sent to router"), 1);
}

TEST_F(StreamSendHandlerTest, EverySubscriberGoesButOnlyTheLastParticipantReachedOtherThanByLoopback)
{
    const std::vector<uint32_t> streams = StartMeeting();
    // A third participant behind a sender of its own, which a pseudo-routed meeting never has.
    const auto routing = Handler().GetPseudoRouter()->GetRoutingSession();
    const auto stranger = std::make_shared<rdtest::RecordingRemoteSender>();
    routing->CmdMeetingControl(Wrap(Join(kThird, rdhelper::CParticipant::RoleSpectator)), stranger, nullptr, false, {},
                               {});
    BCommand subscription = Meeting(CMeetingControl::MeetingSubscribeStream, kThird);
    subscription.SetParamU32(3, streams[0]);
    subscription.SetParamU8(100, 1);
    routing->CmdMeetingControl(Wrap(subscription), stranger, nullptr, false, {}, {});
    Settle();
    TakeToRouter();
    FromRouter(Step(rdnetwork::CStreamSendHandler::StepHandOver));
    Settle();
    const std::string own = " s" + std::to_string(streams[0]);
    const std::string partners = " s" + std::to_string(streams[1]);
    EXPECT_EQ(TakeToRouter(), (std::vector<std::string>{"7 step2 option1 r0", "4 local r0", "4 third r0",
                                                        "1" + own + " by local", "3" + own + " remote on r0",
                                                        "3" + own + " third on r0", "1" + partners + " by remote",
                                                        "3" + partners + " local on r0", "7 step3 r0"}));
}

TEST_F(StreamSendHandlerTest, WithoutALocalParticipantTheRestIsStillSent)
{
    Handler().StartPseudoRouter();
    FromRouter(Join(kRemote, rdhelper::CParticipant::RoleSpectator));
    Settle();
    TakeToRouter();
    FromRouter(Step(rdnetwork::CStreamSendHandler::StepHandOver));
    Settle();
    EXPECT_EQ(TakeToRouter(), (std::vector<std::string>{"7 step2 option1 r0", "4 remote r0", "7 step3 r0"}));
    EXPECT_EQ(rdtest::CountContaining(log.Lines(),
                                      "CStreamSendHandler::SendParticipantToRemoteSender  participant is NULL"),
              1);
}

TEST_F(StreamSendHandlerTest, TheConfigurationGoesOnTheRouterCarrierAfterTheSwitchWhateverItsOutcome)
{
    struct Row {
        const char* name;
        bool switchRunning; // another switch runs, so the container refuses this one
        bool answer;
        CarrierContainer::CarrierSwitchState state;
        Switches requests;
        int failedLines; // in all rows so far
    };
    const Switches request1{{1, CarrierContainer::Request}};
    const Switches running{{2, CarrierContainer::Request}};
    for (const Row& row : {Row{"partner finished", false, true, CarrierContainer::Finished, request1, 0},
                           Row{"partner refused", false, true, CarrierContainer::Refused, request1, 1},
                           Row{"container refused", true, false, CarrierContainer::Finished, running, 2}}) {
        SCOPED_TRACE(row.name);
        UseUdpTransport();
        const std::vector<uint32_t> streams = StartMeeting();
        if (row.switchRunning) {
            carriers->RequestCarrierSwitch(2, {});
            Settle();
        }
        FromRouter(Step(rdnetwork::CStreamSendHandler::StepHandOver));
        Settle();
        EXPECT_EQ(RouterSwitches(), row.requests);
        if (row.answer) {
            EXPECT_TRUE(TakeToRouter().empty()) << "sent before the switch was done";
            Answer(row.state);
        }
        EXPECT_EQ(TakeToRouter(), Configuration(streams));
        EXPECT_EQ(rdtest::CountContaining(log.Lines(), "CPseudoRouter::SendConfigToRouter: carrier switch failed!"),
                  row.failedLines);
        EXPECT_EQ(switching->GetActiveCarrierType(), row.state == CarrierContainer::Finished && row.answer ? 1 : 2);
        // Pinned: a switch back to UDP is refused from now on.
        std::vector<bool> back;
        carriers->CancelTimers();
        Settle();
        carriers->RequestCarrierSwitch(2, [&](bool ok) { back.push_back(ok); });
        Settle();
        EXPECT_EQ(back, std::vector<bool>{false});
        // The next row starts afresh.
        session->RemoteSession = transport;
        carriers = nullptr;
        switching.reset();
        routerCarrier.reset();
    }
}

TEST_F(StreamSendHandlerTest, WithoutATransportTheConfigurationIsDroppedAtOnce)
{
    StartMeeting();
    session->RemoteSession.reset();
    FromRouter(Step(rdnetwork::CStreamSendHandler::StepHandOver));
    Settle();
    EXPECT_TRUE(TakeToRouter().empty());
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "CPseudoRouter: send MeetingControl to router"), 1);
    EXPECT_FALSE(Handler().IsPseudoRouterActive());
}

TEST_F(StreamSendHandlerTest, ACachedStreamKeepsNothingForALateSubscriber)
{
    Handler().StartPseudoRouter();
    FromLocal(Join(kLocal, rdhelper::CParticipant::RoleOrganizer));
    FromRouter(Join(kRemote, rdhelper::CParticipant::RoleSpectator));
    BCommand registration = Meeting(CMeetingControl::MeetingRegisterStream, kLocal);
    registration.SetParamU32(100, BCommand::StreamType_Misc);
    registration.SetParamU8(101, 128);
    registration.SetParamU8(106, 1);
    FromLocal(registration);
    Settle();
    const std::vector<uint32_t> ids = Handler().GetPseudoRouter()->GetRoutingSession()->GetStreamIds();
    ASSERT_EQ(ids.size(), 1u);
    const auto packet = [&](uint8_t number) {
        const uint32_t id = ids[0];
        const uint8_t flags = number == 1 ? rdasiolib::DataStreamRouter::kFlagStreamStart : 0;
        // The version-1 header (length, flags, packet number, stream), then one byte of data.
        const uint8_t data[] = {12, 0, flags, 0, number, 0, 0, 0, uint8_t(id), uint8_t(id >> 8), uint8_t(id >> 16),
                                uint8_t(id >> 24), number};
        Handler().SendCCommand(CCommand(rdhelper::CMD_DATA_STREAM, data, sizeof data), {});
    };
    packet(1);
    packet(2);
    Settle();
    BCommand subscription = Meeting(CMeetingControl::MeetingSubscribeStream, kRemote);
    subscription.SetParamU32(3, ids[0]);
    subscription.SetParamU8(100, 1);
    FromRouter(subscription);
    Settle();
    EXPECT_TRUE(TakePacketsToRouter().empty());
    packet(3);
    Settle();
    EXPECT_EQ(TakePacketsToRouter(), std::vector<int>{3});
}

} // namespace
} // namespace streamsendhandlertest
