#include "network/HolePunchMachine.h"

#include "core/CCommand.h"
#include "platform/MonotonicClock.h"
#include "support/DueTimers.h"
#include "support/LogCapture.h"
#include "support/StrandWork.h"
#include "support/TestUdpCarrierProduction.h"
#include "transport/IConnection.h"
#include "transport/IUdpSocket.h"
#include "transport/UdpFlowMessage.h"
#include "transport/UdpPingPacket.h"
#include "transport/UdpSocketHolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace {

using rdasiolib::UdpFlowMessage;
using rdnetwork::HolePunchMachine;
using Endpoint = rdasiolib::IUdpSocket::Endpoint;
using Signal = HolePunchMachine::Signal;

// Only the partner endpoint matters here: the attempt completes with it.
class IdleUdpSocket : public rdasiolib::IUdpSocket {
public:
    explicit IdleUdpSocket(boost::asio::io_context& service) : m_Holder(service) {}
    bool IsOpen() const override { return true; }
    void Connect(const Endpoint&) override {}
    void Shutdown(uint64_t) override {}
    void AsyncSendTo(const std::shared_ptr<rdasiolib::IUdpCmdBuffer>&, CompletionHandler) override {}
    void AsyncSendTo(const std::shared_ptr<rdasiolib::IUdpCmdBuffer>&, const Endpoint&, CompletionHandler) override {}
    void AsyncReceiveFrom(const std::shared_ptr<rdasiolib::IUdpCmdBuffer>&, CompletionHandler) override {}
    void AsyncReceiveFrom(const std::shared_ptr<rdasiolib::IUdpCmdBuffer>&, Endpoint&, CompletionHandler) override {}
    Endpoint& GetRemoteEndpoint() override { return remote; }
    Endpoint GetLocalEndpoint(boost::system::error_code& error) const override
    {
        error = {};
        return {};
    }
    rdasiolib::UdpSocketHolder& GetSocket() override { return m_Holder; }

    Endpoint remote{boost::asio::ip::make_address_v4("127.0.0.1"), 5000};

private:
    rdasiolib::UdpSocketHolder m_Holder;
};

class SocketSetup : public rdtest::FakeUdpConnectionSetup {
public:
    rdasiolib::IUdpSocket* GetUdpSocket() override { return &socket; }
    IdleUdpSocket socket{GetStrand().GetIOService()};
};

// One side of an attempt: the machine, the flows it sent through the router, its reports.
struct Side {
    Side(bool initiator, rdnetwork::HolePunchParameters parameters)
    {
        emerging = std::make_shared<rdasiolib::EmergingUdpConnection>(setup, [this](const rdhelper::CCommand& command) {
            std::lock_guard lock(mutex);
            if (const std::optional<UdpFlowMessage> flow = UdpFlowMessage::FromCommand(command))
                sent.push_back(*flow);
        });
        machine = HolePunchMachine::Create(
            emerging, std::move(parameters), initiator,
            [this](rdasiolib::ConnectResult result, bool flag) { results.push_back({int(result), flag}); },
            [this] { ++closed; });
        OnStrand([this] { machine->Start(); });
    }
    ~Side()
    {
        OnStrand([this] { machine->Stop(); });
        rdtest::SettleStrand(setup->GetStrand());
    }

    void OnStrand(const std::function<void()>& work) { rdtest::RunOnStrand(setup->GetStrand(), work); }
    std::wstring Negotiation()
    {
        std::wstring states;
        OnStrand([&] { states = machine->ActiveStates(); });
        // The negotiation region is the last; its state's bare name.
        const std::wstring last = states.substr(states.rfind(L'|') + 1);
        return last.substr(last.rfind(L':') + 1);
    }
    void Receive(const UdpFlowMessage& flow)
    {
        OnStrand([&] { machine->DispatchCmd(flow.ToCommand(), Endpoint()); });
    }
    void Receive(uint8_t kind) { Receive(UdpFlowMessage(kind)); }
    void Raise(Signal signal)
    {
        OnStrand([&] { machine->Raise(signal); });
    }
    std::vector<int> SentKinds()
    {
        std::lock_guard lock(mutex);
        std::vector<int> kinds;
        for (const UdpFlowMessage& flow : sent)
            kinds.push_back(flow.GetKind());
        return kinds;
    }
    std::vector<UdpFlowMessage> TakeSent()
    {
        std::lock_guard lock(mutex);
        return std::exchange(sent, {});
    }

    std::shared_ptr<SocketSetup> setup = std::make_shared<SocketSetup>();
    std::shared_ptr<rdasiolib::EmergingUdpConnection> emerging;
    std::shared_ptr<HolePunchMachine> machine;
    std::mutex mutex;
    std::vector<UdpFlowMessage> sent;
    std::vector<std::pair<int, bool>> results;
    int closed = 0;
};

rdnetwork::HolePunchParameters Route(int32_t partnerVersion, bool meeting = false)
{
    rdnetwork::HolePunchParameters parameters;
    parameters.partnerProtocolVersion = partnerVersion;
    parameters.meetingRoute = meeting;
    parameters.pingVersion = 2;
    return parameters;
}

int Count(const rdtest::LogCapture& log, const std::string& text)
{
    int count = 0;
    for (const std::string& line : log.Lines())
        count += line.find(text) != std::string::npos;
    return count;
}

using Kind = UdpFlowMessage;

class HolePunchStateMachineTest : public ::testing::Test {
protected:
    rdplatform::ScopedManualClock clock;
};

TEST_F(HolePunchStateMachineTest, TheStartFollowsThePartnersVersionAndTheSidesRole)
{
    struct Case {
        int32_t version;
        bool meeting;
        bool initiator;
        std::wstring state;
        std::vector<int> sent;
    };
    // The master pings of an initiator without a handshake leave at once; their queue is empty
    // here, so it waits for the answer straight away.
    const std::vector<Case> cases = {
        {38, false, false, L"WaitForUdpRequest", {}},
        {38, false, true, L"WaitingForPingResponse", {}},
        {39, false, false, L"WaitingForHandshake", {}},
        {39, false, true, L"WaitingForHandshake", {Kind::UDPFLOW_HANDSHAKE}},
        {-1, true, true, L"WaitingForHandshake", {Kind::UDPFLOW_HANDSHAKE}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.version << " meeting " << c.meeting << " initiator " << c.initiator);
        Side side(c.initiator, Route(c.version, c.meeting));
        EXPECT_EQ(side.Negotiation(), c.state);
        EXPECT_EQ(side.SentKinds(), c.sent);
    }
}

TEST_F(HolePunchStateMachineTest, TwoSidesRelayingTheirFlowsNegotiateUpToPunching)
{
    rdtest::LogCapture log;
    Side initiator(true, Route(40));
    Side responder(false, Route(40));
    auto relay = [](Side& from, Side& to) {
        for (const UdpFlowMessage& flow : from.TakeSent())
            to.Receive(flow);
    };

    // The responder waits for the handshake: a request before it is not handled there.
    responder.Receive(Kind::UDPFLOW_REQUESTUDP);
    EXPECT_EQ(Count(log, "no transition from state"), 5);
    relay(initiator, responder);
    EXPECT_EQ(responder.Negotiation(), L"WaitForUdpRequest");
    relay(responder, initiator);
    EXPECT_EQ(initiator.Negotiation(), L"WaitingForPingResponse");
    EXPECT_EQ(Count(log, "sending master pings ..."), 1);

    initiator.Raise(Signal::ReceivedPingOk);
    EXPECT_EQ(initiator.Negotiation(), L"Punching");
    EXPECT_EQ(initiator.SentKinds(), std::vector<int>{Kind::UDPFLOW_REQUESTUDP});
    relay(initiator, responder);
    EXPECT_EQ(responder.Negotiation(), L"WaitingForPingResponse");

    responder.Raise(Signal::ReceivedPingOk);
    EXPECT_EQ(responder.Negotiation(), L"Punching");
    const std::vector<UdpFlowMessage> invitation = responder.TakeSent();
    ASSERT_EQ(invitation.size(), 1u);
    EXPECT_EQ(invitation[0].GetKind(), Kind::UDPFLOW_PUNCHINIT);
    EXPECT_EQ(invitation[0].GetWord(), responder.emerging->GetConnectionId());
    EXPECT_TRUE(initiator.results.empty());
    EXPECT_TRUE(responder.results.empty());
}

TEST_F(HolePunchStateMachineTest, BothDirectionsInEitherOrderEndInSendReceivePossible)
{
    struct Case {
        uint8_t first;
        std::wstring between;
        uint8_t second;
    };
    const std::vector<Case> cases = {
        {Kind::UDPFLOW_MTUTESTRECEIVED, L"SendPossible", Kind::UDPFLOW_UDPSENDPOSSIBLE},
        {Kind::UDPFLOW_UDPSENDPOSSIBLE, L"ReceivePossible", Kind::UDPFLOW_MTUTESTRECEIVED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.first));
        Side side(true, Route(38));
        side.Raise(Signal::ReceivedPingOk);
        side.Raise(Signal::ReceivedFirstPunch);
        side.Receive(c.first);
        side.Receive(c.first);
        EXPECT_EQ(side.Negotiation(), c.between);
        side.Receive(c.second);
        EXPECT_EQ(side.Negotiation(), L"SendReceivePossible");
        side.Receive(c.first);
        side.Receive(c.second);
        EXPECT_EQ(side.Negotiation(), L"SendReceivePossible");
        // The announcement of the switch goes once, from the side that learnt it could send first.
        const std::vector<int> kinds = side.SentKinds();
        EXPECT_EQ(std::count(kinds.begin(), kinds.end(), Kind::UDPFLOW_UDP_PREPARE_SWITCHTOUDP), 1);
        // Without the partner's carrier switch the switch-over flows end the attempt.
        EXPECT_TRUE(side.results.empty());
    }
}

TEST_F(HolePunchStateMachineTest, ATestReportWhilePunchingIsReplayedAfterTheFirstPunch)
{
    rdtest::LogCapture log;
    Side side(true, Route(38));
    side.Raise(Signal::ReceivedPingOk);
    side.Receive(Kind::UDPFLOW_MTUTESTRECEIVED);
    EXPECT_EQ(side.Negotiation(), L"Punching");
    EXPECT_EQ(Count(log, "Got mtu test response before punch."), 1);
    // A send report is not kept: it is not handled while punching.
    side.Receive(Kind::UDPFLOW_UDPSENDPOSSIBLE);
    EXPECT_EQ(Count(log, "no transition from state"), 5);
    side.Raise(Signal::ReceivedFirstPunch);
    EXPECT_EQ(side.Negotiation(), L"SendPossible");
    EXPECT_EQ(Count(log, "received punch"), 1);
}

TEST_F(HolePunchStateMachineTest, APartnerTakingTheCarrierSwitchEndsTheAttemptAtSendReceivePossible)
{
    Side side(true, Route(38));
    side.OnStrand([&] { side.emerging->ApplyPartnerFlags(rdasiolib::EmergingUdpConnection::kFlagCarrierSwitch); });
    side.Raise(Signal::ReceivedPingOk);
    side.Raise(Signal::ReceivedFirstPunch);
    side.Receive(Kind::UDPFLOW_UDPSENDPOSSIBLE);
    side.Receive(Kind::UDPFLOW_MTUTESTRECEIVED);
    EXPECT_EQ(side.results, (std::vector<std::pair<int, bool>>{{1, false}}));
    EXPECT_EQ(side.closed, 0);
}

TEST_F(HolePunchStateMachineTest, TheRoutersSwitchedToUdpSucceedsOnceInAnyNegotiationState)
{
    rdtest::LogCapture log;
    for (int32_t version : {38, 40}) {
        Side side(false, Route(version));
        side.OnStrand([&] { side.machine->DispatchCmd(rdhelper::CCommand(rdhelper::CMD_DISCONNECT_SWITCHEDTOUDP), {}); });
        EXPECT_EQ(side.results, (std::vector<std::pair<int, bool>>{{1, false}}));
        // The establish timer of the finished attempt reports nothing more.
        clock.Advance(30000);
        rdtest::RunDueTimers(side.setup->GetStrand().GetIOService());
        rdtest::SettleStrand(side.setup->GetStrand());
        side.Receive(Kind::UDPFLOW_REQUESTUDP);
        EXPECT_EQ(side.results.size(), 1u);
        EXPECT_FALSE(side.machine->IsPartnerSwitchedToUdp());
    }
    EXPECT_EQ(Count(log, "UHP.CMD_DISCONNECT_SWITCHEDTOUDP received"), 2);
    EXPECT_EQ(Count(log, "establish udp connection: timeout"), 0);
}

TEST_F(HolePunchStateMachineTest, ThePartnersSwitchFlowsSucceedAndSayWhatThePartnerDid)
{
    Side prepared(false, Route(38));
    prepared.Receive(Kind::UDPFLOW_UDP_PREPARE_SWITCHTOUDP);
    EXPECT_EQ(prepared.results, (std::vector<std::pair<int, bool>>{{1, true}}));
    EXPECT_FALSE(prepared.machine->IsPartnerSwitchedToUdp());

    Side switched(false, Route(38));
    switched.Receive(Kind::UDPFLOW_DISCONNECT_SWITCHEDTOUDP);
    EXPECT_EQ(switched.results, (std::vector<std::pair<int, bool>>{{1, false}}));
    EXPECT_TRUE(switched.machine->IsPartnerSwitchedToUdp());
}

TEST_F(HolePunchStateMachineTest, ShortFlowsAndPingsAreDroppedSilentlyAndOtherTypesLogged)
{
    rdtest::LogCapture log;
    Side side(false, Route(38));
    const UdpFlowMessage request(Kind::UDPFLOW_REQUESTUDP);
    const std::vector<uint8_t> bytes(request.Bytes().begin(), request.Bytes().end());
    auto dispatch = [&](uint16_t type, std::size_t length) {
        side.OnStrand([&] { side.machine->DispatchCmd(rdhelper::CCommand(type, bytes.data(), uint32_t(length)), {}); });
    };
    dispatch(rdhelper::CMD_UDPFLOWCONTROL, 155);
    dispatch(rdhelper::CMD_UDPPING, 79);
    EXPECT_EQ(side.Negotiation(), L"WaitForUdpRequest");
    EXPECT_EQ(Count(log, "UHP."), 0);
    EXPECT_EQ(Count(log, "no transition"), 0);

    dispatch(rdhelper::CMD_UDPPING, 80);
    EXPECT_EQ(Count(log, "no transition"), 0);
    dispatch(rdhelper::CMD_DATA, 156);
    EXPECT_EQ(Count(log, "UHP.DispatchCmd: ignore ccmd type " + std::to_string(rdhelper::CMD_DATA)), 1);

    dispatch(rdhelper::CMD_UDPFLOWCONTROL, 156);
    EXPECT_EQ(side.Negotiation(), L"WaitingForPingResponse");
}

TEST_F(HolePunchStateMachineTest, AStopFailsAnUnfinishedAttemptOnce)
{
    rdtest::LogCapture log;
    Side side(true, Route(40));
    side.OnStrand([&] { side.machine->Stop(); });
    EXPECT_EQ(side.results, (std::vector<std::pair<int, bool>>{{2, false}}));
    EXPECT_EQ(side.closed, 1);
    side.Receive(Kind::UDPFLOW_HANDSHAKE2);
    clock.Advance(30000);
    rdtest::RunDueTimers(side.setup->GetStrand().GetIOService());
    rdtest::SettleStrand(side.setup->GetStrand());
    EXPECT_EQ(side.results.size(), 1u);
    EXPECT_EQ(Count(log, "create udp connection was not successful"), 1);
}

TEST_F(HolePunchStateMachineTest, AnOfflineSideFailsAtOnceWhenTheMasterWouldBeAsked)
{
    rdtest::LogCapture log;
    rdnetwork::HolePunchParameters parameters = Route(38);
    parameters.online = [] { return false; };
    Side side(true, parameters);
    side.Raise(Signal::PingResponseTimeout);
    EXPECT_EQ(Count(log, "RequestUdpConn: Rondelmark is offline"), 1);
    EXPECT_EQ(side.results, (std::vector<std::pair<int, bool>>{{2, false}}));
    EXPECT_EQ(side.closed, 1);
}

TEST_F(HolePunchStateMachineTest, ASideThatMayNotPunchFailsBeforeItInvitesThePartner)
{
    for (bool initiator : {true, false}) {
        SCOPED_TRACE(initiator);
        rdnetwork::HolePunchParameters parameters = Route(38);
        parameters.punchingAllowed = [] { return false; };
        Side side(initiator, parameters);
        if (!initiator)
            side.Receive(Kind::UDPFLOW_REQUESTUDP);
        side.Raise(Signal::ReceivedPingOk);
        EXPECT_EQ(side.results, (std::vector<std::pair<int, bool>>{{2, false}}));
        EXPECT_TRUE(side.SentKinds().empty());
    }
}

} // namespace
