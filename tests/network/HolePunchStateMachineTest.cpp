/*
 * Drives one side of a hole-punching attempt at a time, with no network: the socket records
 * datagrams instead of sending them, flows for the router land in a vector, and the clock moves
 * only by hand. Side calls the machine on its connection's strand and waits, so results can be
 * read right after a call. Timers need three steps: advance the clock, run the due timers, settle
 * the strand. The tests feed flows, datagrams or bare signals, then compare the negotiation state,
 * what was sent, the reported results, the dropped-input counter and the log.
 */
#include "network/HolePunchMachine.h"
#include "network/UdpHolePuncher.h"
#include "network/UdpFirewallConsiderationAndroid.h"

#include "core/CCommand.h"
#include "platform/MonotonicClock.h"
#include "support/DueTimers.h"
#include "support/LogCapture.h"
#include "support/StrandWork.h"
#include "support/TestUdpCarrierProduction.h"
#include "transport/IConnection.h"
#include "transport/CMasterConnectorAsio.h"
#include "transport/IUdpSocket.h"
#include "transport/UdpCmdBufferFactory.h"
#include "transport/UdpFlowMessage.h"
#include "transport/UdpPingPacket.h"
#include "transport/UdpSocketHolder.h"
#include "transport/UdpStatistics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <numeric>
#include <string>
#include <vector>

namespace {

using rdasiolib::UdpFlowMessage;
using rdnetwork::HolePunchMachine;
using Endpoint = rdasiolib::IUdpSocket::Endpoint;
using Signal = HolePunchMachine::Signal;

// make_address throws on text that is no IP address, so this is for numeric literals; address
// texts under test go into the packets as strings instead.
Endpoint At(const char* address, uint16_t port) { return {boost::asio::ip::make_address(address), port}; }

// A datagram as the socket was asked to send it.
struct Datagram {
    Endpoint to;
    rdasiolib::UdpPingPacket ping;
};

// Every send completes at once; nothing is ever received.
class RecordingUdpSocket : public rdasiolib::IUdpSocket {
public:
    // The socket sees buffers, not the ping records they were made from, so the owner passes in a
    // way to get from a buffer's address back to its record.
    RecordingUdpSocket(boost::asio::io_context& service, std::function<rdasiolib::UdpPingPacket(const void*)> decode)
        : m_Holder(service), m_Decode(std::move(decode))
    {
    }
    bool IsOpen() const override { return true; }
    void Connect(const Endpoint&) override {}
    void Shutdown(uint64_t) override {}
    // A send that names no endpoint leaves no trace in `sent` and its handler is not called; tests
    // can observe only sends through the overload with a destination.
    void AsyncSendTo(const std::shared_ptr<rdasiolib::IUdpCmdBuffer>&, CompletionHandler) override {}
    void AsyncSendTo(const std::shared_ptr<rdasiolib::IUdpCmdBuffer>& buffer, const Endpoint& to,
                     CompletionHandler handler) override
    {
        // Stored before the handler runs: the handler is called inline and may itself send, and
        // that datagram would otherwise come first in the list.
        sent.push_back({to, m_Decode(buffer.get())});
        handler({}, 0);
    }
    void AsyncReceiveFrom(const std::shared_ptr<rdasiolib::IUdpCmdBuffer>&, CompletionHandler) override {}
    void AsyncReceiveFrom(const std::shared_ptr<rdasiolib::IUdpCmdBuffer>&, Endpoint&, CompletionHandler) override {}
    // Handed out as a mutable reference, so a change of the partner's endpoint by the machine
    // shows up in `remote`, where tests compare it.
    Endpoint& GetRemoteEndpoint() override { return remote; }
    Endpoint GetLocalEndpoint(boost::system::error_code& error) const override
    {
        error = {};
        return local;
    }
    rdasiolib::UdpSocketHolder& GetSocket() override { return m_Holder; }

    // A filled-in endpoint by default, so a switch-over has a path from the start. Tests also use
    // it as the "unchanged" value, and one empties it to get the failing case.
    Endpoint remote = At("127.0.0.1", 5000);
    // Port 41000 comes back in the tests as the port published with the local addresses, and as
    // the port that a punch at a local address must name.
    Endpoint local = At("0.0.0.0", 41000);
    // Touched on the connection's strand only.
    std::vector<Datagram> sent;

private:
    rdasiolib::UdpSocketHolder m_Holder;
    const std::function<rdasiolib::UdpPingPacket(const void*)> m_Decode;
};

// Datagrams are real buffers; the record each was made from is kept beside it.
class SocketSetup : public rdtest::FakeUdpConnectionSetup {
public:
    rdasiolib::IUdpSocket* GetUdpSocket() override { return &socket; }
    // Keyed by the buffer's address. When a freed address is used again the assignment overwrites
    // the old record, so a lookup gives the newest one. value() throws if the command is no ping,
    // which means that only pings can be made into datagrams here.
    std::shared_ptr<rdasiolib::IUdpCmdBuffer> MakeDatagram(const rdhelper::CCommand& command) override
    {
        std::shared_ptr<rdasiolib::IUdpCmdBuffer> buffer = m_Factory->GetBufferForCommand(command);
        m_Made[buffer.get()] = rdasiolib::UdpPingPacket::FromCommand(command).value();
        return buffer;
    }

    // The lambda reads m_Made, which is declared further down and not yet constructed at this
    // point. That works because the socket only stores the lambda and calls it on a send. at()
    // throws for a buffer that MakeDatagram did not make.
    RecordingUdpSocket socket{GetStrand().GetIOService(), [this](const void* buffer) { return m_Made.at(buffer); }};

private:
    // Must stay above the factory: members are initialized in the order of their declaration, and
    // the factory's constructor is given this object.
    rdasiolib::UdpStatistics m_Statistics{rdasiolib::UdpStatistics::kConnectionInterval};
    const std::shared_ptr<rdasiolib::UdpCmdBufferFactory> m_Factory =
        std::make_shared<rdasiolib::UdpCmdBufferFactoryLegacy>(m_Statistics);
    std::map<const void*, rdasiolib::UdpPingPacket> m_Made;
};

// One side of an attempt: the machine, the flows it sent through the router, its reports.
struct Side {
    // Returns after Start has run on the strand, so the starting state and the first flows can be
    // checked at once. The connection is made before the machine because the machine is created
    // over it. The callbacks keep `this`, so a Side has to stay where it was constructed.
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
    // Stopping alone is not enough: work still queued on the strand may call back into this
    // object, so the strand is settled before the members go.
    ~Side()
    {
        OnStrand([this] { machine->Stop(); });
        rdtest::SettleStrand(setup->GetStrand());
    }

    void OnStrand(const std::function<void()>& work) { rdtest::RunOnStrand(setup->GetStrand(), work); }
    // The regions' states come joined by '|', and each may carry a prefix ending in ':'. For a
    // text ending in "|X::Punching" the first cut gives "X::Punching" and the second "Punching".
    // Without a separator rfind gives npos, and npos + 1 wraps to 0, which keeps the whole text.
    std::wstring Negotiation()
    {
        std::wstring states;
        OnStrand([&] { states = machine->ActiveStates(); });
        // The negotiation region is the last; its state's bare name.
        const std::wstring last = states.substr(states.rfind(L'|') + 1);
        return last.substr(last.rfind(L':') + 1);
    }
    // The empty endpoint marks input that came through the router. The machine takes flows that
    // way, while the same flow with a socket sender's address is dropped.
    void Receive(const UdpFlowMessage& flow)
    {
        OnStrand([&] { machine->DispatchCmd(flow.ToCommand(), Endpoint()); });
    }
    void Receive(uint8_t kind) { Receive(UdpFlowMessage(kind)); }
    // A datagram's command as the socket received it from `from`.
    void Arrive(const rdhelper::CCommand& command, const Endpoint& from)
    {
        OnStrand([&] { machine->DispatchCmd(command, from); });
    }
    void Arrive(const rdasiolib::UdpPingPacket& ping, const Endpoint& from) { Arrive(ping.ToCommand(), from); }
    // Empties the list on the strand, where the socket also writes it, so the next call shows just
    // what was sent since this one.
    std::vector<Datagram> TakeDatagrams()
    {
        std::vector<Datagram> datagrams;
        OnStrand([&] { datagrams = std::exchange(setup->socket.sent, {}); });
        return datagrams;
    }
    // The counter runs for the machine's whole life and is not reset by reading; the tests
    // therefore compare with running totals, such as 4, then 5, then 7.
    uint64_t Dropped()
    {
        uint64_t dropped = 0;
        OnStrand([&] { dropped = machine->DroppedInput(); });
        return dropped;
    }
    // Injects an event without the packet that would cause it. The state moves on, but nothing is
    // learnt on the way: after a raised ReceivedPingOk no ping server's answer has supplied an
    // address or ports.
    void Raise(Signal signal)
    {
        OnStrand([&] { machine->Raise(signal); });
    }
    // Leaves the flows in place, unlike TakeSent, so two calls in a row see the same flows and
    // counts add up over the whole test until TakeSent clears them.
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
    // Each entry is the ConnectResult as a number, then the flag. The tests expect 1 for an
    // attempt that succeeded and 2 for one that failed. The flag is true in the one case where the
    // partner announced the switch with UDPFLOW_UDP_PREPARE_SWITCHTOUDP.
    std::vector<std::pair<int, bool>> results;
    int closed = 0;
};

// Version 38 starts without a handshake, which is why most tests use it; 39, 40 or a meeting route
// begins with one. The hooks for being online, permission to punch, local addresses, the punch
// limit and the master's request keep their defaults until a test replaces them.
rdnetwork::HolePunchParameters Route(int32_t partnerVersion, bool meeting = false)
{
    rdnetwork::HolePunchParameters parameters;
    parameters.partnerProtocolVersion = partnerVersion;
    parameters.meetingRoute = meeting;
    parameters.pingVersion = 2;
    parameters.clientId = 4242;
    parameters.pingDestination1 = "127.0.0.2";
    parameters.pingDestination2 = "127.0.0.3";
    return parameters;
}

// These must match the two ping destinations in Route: an answer is believed only if both address
// and port of its sender are those of a ping server.
const Endpoint kPingServer1 = At("127.0.0.2", rdnetwork::kPingServerPort);
const Endpoint kPingServer2 = At("127.0.0.3", rdnetwork::kPingServerPort);

// Byte 1 only tells whether byte 2 was given. With byte2 = 7 the packet carries 1 and 7, and the 7
// turns up again as byte B of the initiator's UDPFLOW_REQUESTUDP; with the default both are 0.
rdasiolib::UdpPingPacket ConnectivityAnswer(const std::string& address, std::vector<uint16_t> ports, uint8_t byte2 = 0)
{
    rdasiolib::UdpPingPacket answer(rdasiolib::UdpPingPacket::kConnectivityAnswer);
    answer.SetAddressText(address);
    answer.SetPorts(ports);
    answer.SetConnectivityByte1(byte2 ? 1 : 0);
    answer.SetConnectivityByte2(byte2);
    return answer;
}

// The text and port name the target, which is an endpoint of the side that receives the punch, not
// of its sender. The receiver accepts the punch only if it has published that endpoint itself.
rdasiolib::UdpPingPacket Punch(const std::string& aimedAt, uint16_t port)
{
    rdasiolib::UdpPingPacket punch(rdasiolib::UdpPingPacket::kPunch);
    punch.SetAddressText(aimedAt);
    punch.SetFirstPort(port);
    return punch;
}

// Address and port of every datagram, with its ping kind.
std::vector<std::string> View(const std::vector<Datagram>& datagrams)
{
    std::vector<std::string> view;
    for (const Datagram& datagram : datagrams)
        view.push_back(std::to_string(datagram.ping.GetKind()) + " " + datagram.to.address().to_string() + ":" +
                       std::to_string(datagram.to.port()));
    return view;
}

// Counts lines, not occurrences: a line that holds the text twice adds 1.
int Count(const rdtest::LogCapture& log, const std::string& text)
{
    int count = 0;
    for (const std::string& line : log.Lines())
        count += line.find(text) != std::string::npos;
    return count;
}

using Kind = UdpFlowMessage;
using Answer = rdnetwork::HolePunchParameters::ConnectivityAnswer;

class HolePunchStateMachineTest : public ::testing::Test {
protected:
    // Constructed before the test's body, so it is in place when a Side starts its timers. Without
    // it, a slow run could let a real time-out end an attempt in the middle of a test.
    rdplatform::ScopedManualClock clock;
};

// Pins the border between 38 and 39, and that a meeting route asks for a handshake whatever the
// version: -1 would otherwise count as old. Where both sides wait for a handshake, the initiator
// is the one that sends it; the responder stays silent.
TEST_F(HolePunchStateMachineTest, TheStartFollowsThePartnersVersionAndTheSidesRole)
{
    struct Case {
        int32_t version;
        bool meeting;
        bool initiator;
        std::wstring state;
        std::vector<int> sent;
    };
    // The master pings of an initiator without a handshake leave at once; sent, it waits for the
    // answer.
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
    // One call is one hop. TakeSent empties the sender's list first, and the answers collect in
    // the receiver's own list until a call in the other direction takes them along.
    auto relay = [](Side& from, Side& to) {
        for (const UdpFlowMessage& flow : from.TakeSent())
            to.Receive(flow);
    };

    // The responder waits for the handshake: a request before it is not handled there.
    responder.Receive(Kind::UDPFLOW_REQUESTUDP);
    // A single unhandled flow writes five of these lines, so 5 here means one refused flow, not
    // five.
    EXPECT_EQ(Count(log, "no transition from state"), 5);
    relay(initiator, responder);
    EXPECT_EQ(responder.Negotiation(), L"WaitForUdpRequest");
    relay(responder, initiator);
    EXPECT_EQ(initiator.Negotiation(), L"WaitingForPingResponse");
    EXPECT_EQ(Count(log, "sending master pings ..."), 1);

    // Stands in for the ping servers' answer, since the recording socket never receives anything.
    // The initiator asks for UDP only after this, and the responder sends its own pings only after
    // that request.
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

// Runs the two ways to SendReceivePossible. Each flow is fed again after it has taken effect, to
// show that a repeat neither moves the state nor sends a second announcement.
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

// Datagrams and flows travel separately, so a test report can overtake the first punch. The
// machine keeps that report: the punch alone would lead to PunchReceived, but the replay takes the
// side straight on to SendPossible.
TEST_F(HolePunchStateMachineTest, ATestReportWhilePunchingIsReplayedAfterTheFirstPunch)
{
    rdtest::LogCapture log;
    Side side(true, Route(38));
    side.Raise(Signal::ReceivedPingOk);
    side.Receive(Kind::UDPFLOW_MTUTESTRECEIVED);
    EXPECT_EQ(side.Negotiation(), L"Punching");
    EXPECT_EQ(Count(log, "Got mtu test response before punch."), 1);
    // One is kept; repeats would pile up until the first punch.
    for (int i = 0; i < 50; ++i)
        side.Receive(Kind::UDPFLOW_MTUTESTRECEIVED);
    // Of 51 reports the first is kept and the other 50 are dropped. They also write no "no
    // transition" lines: the five counted below all come from the one send report.
    EXPECT_EQ(side.Dropped(), 50u);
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
    // Set by hand because a version 38 partner sends no handshake, which is where these flags
    // would arrive. With them the same two flows that leave the attempt open elsewhere now end it
    // with success.
    side.OnStrand([&] { side.emerging->ApplyPartnerFlags(rdasiolib::EmergingUdpConnection::kFlagCarrierSwitch); });
    side.Raise(Signal::ReceivedPingOk);
    side.Raise(Signal::ReceivedFirstPunch);
    side.Receive(Kind::UDPFLOW_UDPSENDPOSSIBLE);
    side.Receive(Kind::UDPFLOW_MTUTESTRECEIVED);
    EXPECT_EQ(side.results, (std::vector<std::pair<int, bool>>{{1, false}}));
    EXPECT_EQ(side.closed, 0);
}

// The two versions put the responder into different starting states, WaitForUdpRequest for 38 and
// WaitingForHandshake for 40, and the command has to end the attempt from both.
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

// Until a punch report names the partner's endpoint, a switch-over has no path to pin.
TEST_F(HolePunchStateMachineTest, ASwitchOverBeforeThePartnersEndpointIsKnownFailsAndReportsTheClose)
{
    for (const uint8_t kind : {Kind::UDPFLOW_UDP_PREPARE_SWITCHTOUDP, Kind::UDPFLOW_DISCONNECT_SWITCHEDTOUDP}) {
        Side side(false, Route(38));
        // Emptied on the strand, since the socket otherwise starts with a usable remote endpoint
        // and both flows would succeed, as the next test shows.
        side.OnStrand([&] { side.setup->socket.remote = Endpoint(); });
        side.Receive(kind);
        EXPECT_EQ(side.results, (std::vector<std::pair<int, bool>>{{2, false}})) << int(kind);
        EXPECT_EQ(side.closed, 1) << int(kind);
    }
}

// Both flows mean success but differ in what they say. The prepare flow gives flag true and leaves
// IsPartnerSwitchedToUdp false; the disconnect flow gives flag false and sets it.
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
    // Sends a prefix of a real request under any command type, so length and type vary while the
    // content stays valid. `length` must not exceed the size of `bytes`, because the command is
    // built from that pointer.
    auto dispatch = [&](uint16_t type, std::size_t length) {
        side.OnStrand([&] { side.machine->DispatchCmd(rdhelper::CCommand(type, bytes.data(), uint32_t(length)), {}); });
    };
    // Each is one byte short of what its type needs: 156 for a flow, 80 for a ping. The same
    // request at 156 bytes moves the state at the end of the test, so the length alone decided
    // here.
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

// A stop counts as a failure if no result has been reported. Later input and the expired timers
// must not add another, or the caller would see the same attempt end twice.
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
    // Being offline does not matter while the ping servers are tried. It is looked at when their
    // time-out turns the attempt to the master, and the failure then comes without waiting for the
    // establish time-out.
    side.Raise(Signal::PingResponseTimeout);
    EXPECT_EQ(Count(log, "RequestUdpConn: Rondelmark is offline"), 1);
    EXPECT_EQ(side.results, (std::vector<std::pair<int, bool>>{{2, false}}));
    EXPECT_EQ(side.closed, 1);
    rdtest::SettleStrand(side.setup->GetStrand());
    EXPECT_EQ(side.setup->closes, 1);
}

TEST_F(HolePunchStateMachineTest, AnAttemptLeftWaitingForTheMasterEndsAtTheEstablishTimeout)
{
    rdtest::LogCapture log;
    Answer answer;
    rdnetwork::HolePunchParameters parameters = Route(38);
    // Keeps the callback without calling it, so the attempt hangs in WaitingForUdpConn and only
    // the establish timer can end it.
    parameters.requestConnectivity = [&](uint32_t, uint32_t, Answer callback) { answer = std::move(callback); };
    Side side(true, parameters);
    // The order matters: moving the clock only makes timers due, running them queues their work,
    // and settling the strand carries that work out before the test looks.
    const auto pass = [&](uint64_t milliseconds) {
        clock.Advance(milliseconds);
        rdtest::RunDueTimers(side.setup->GetStrand().GetIOService());
        rdtest::SettleStrand(side.setup->GetStrand());
    };
    pass(2000);
    ASSERT_EQ(side.Negotiation(), L"WaitingForUdpConn");
    // The establish time counts from the start, not from the request to the master: 2000 + 27999 =
    // 29999 ms is still open, and one more millisecond reaches 30000.
    pass(27999);
    EXPECT_TRUE(side.results.empty());
    pass(1);
    EXPECT_EQ(Count(log, "establish udp connection: timeout"), 1);
    EXPECT_EQ(side.results, (std::vector<std::pair<int, bool>>{{2, false}}));
    EXPECT_EQ(side.setup->closes, 1);

    // The master's late answer finds the attempt over.
    const std::size_t lines = log.Lines().size();
    ASSERT_TRUE(answer);
    // Comes after the result was reported. It must write no line, add no result and send nothing,
    // though the callback is still valid to call.
    answer(rdhelper::rdudp::UdpConnectivity{});
    rdtest::SettleStrand(side.setup->GetStrand());
    EXPECT_EQ(log.Lines().size(), lines);
    EXPECT_EQ(side.results.size(), 1u);
    EXPECT_TRUE(side.SentKinds().empty());
}

// The permission is asked when punching is about to begin. Refusing before UDPFLOW_REQUESTUDP or
// UDPFLOW_PUNCHINIT leaves means that the partner is not drawn into an attempt this side cannot
// carry on.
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

TEST_F(HolePunchStateMachineTest, MasterPingsGoToBothServersAndWithoutTwoAddressesTheAttemptEnds)
{
    struct Case {
        std::string first;
        std::string second;
        std::vector<std::string> sent;
        std::vector<std::pair<int, bool>> results;
    };
    // Both destinations are checked before either ping leaves: with a good first and an empty
    // second address nothing is sent at all. A host name fails like an empty text, because the
    // destination has to be an IP address. The "sending" line is logged even when the check then
    // fails.
    const std::vector<Case> cases = {
        {"127.0.0.2", "127.0.0.3", {"1 127.0.0.2:5938", "2 127.0.0.3:5938"}, {}},
        {"", "127.0.0.3", {}, {{2, false}}},
        {"127.0.0.2", "", {}, {{2, false}}},
        {"ping.example", "127.0.0.3", {}, {{2, false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first + "," + c.second);
        rdtest::LogCapture log;
        rdnetwork::HolePunchParameters parameters = Route(38);
        parameters.pingDestination1 = c.first;
        parameters.pingDestination2 = c.second;
        Side side(true, parameters);
        const std::vector<Datagram> sent = side.TakeDatagrams();
        EXPECT_EQ(View(sent), c.sent);
        EXPECT_EQ(side.results, c.results);
        EXPECT_EQ(Count(log, "sending master pings ..."), 1);
        for (const Datagram& ping : sent) {
            EXPECT_EQ(ping.ping.GetConnectivityFlags(), 3);
            EXPECT_EQ(ping.ping.GetSenderId(), 4242u);
            EXPECT_EQ(ping.ping.GetConnectionIdentifier(), side.emerging->GetConnectionId());
        }
    }
}

TEST_F(HolePunchStateMachineTest, OnlyThePingServersConnectivityAnswerIsBelieved)
{
    rdtest::LogCapture log;
    Side side(true, Route(38));
    ASSERT_EQ(side.Negotiation(), L"WaitingForPingResponse");
    // The 7 is a marker: finding it in the request's byte B proves that this answer, and no
    // default, was used.
    const rdasiolib::UdpPingPacket answer = ConnectivityAnswer("198.18.0.10", {40001, 40002}, 7);

    // Another sender, the server's address at another port, the router: none is a ping server.
    side.Arrive(answer, At("127.0.0.9", 5938));
    side.Arrive(answer, At("127.0.0.2", 5939));
    side.Arrive(answer, Endpoint());
    EXPECT_EQ(side.Dropped(), 3u);
    EXPECT_EQ(side.Negotiation(), L"WaitingForPingResponse");
    EXPECT_EQ(Count(log, "connectivity: a="), 0);

    // One server's answer is enough to go on to Punching. It comes from the second server here, so
    // neither the order nor the first one's silence matters.
    side.Arrive(answer, kPingServer2);
    EXPECT_EQ(Count(log, "UDP: connectivity: a=198.18.0.10 p=40001 p=40002: ("), 1);
    EXPECT_EQ(side.Negotiation(), L"Punching");
    const std::vector<UdpFlowMessage> sent = side.TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].GetKind(), Kind::UDPFLOW_REQUESTUDP);
    EXPECT_EQ(sent[0].GetByteB(), 7);

    // The other server's answer comes too late for a row, but it is its own.
    side.Arrive(answer, kPingServer1);
    EXPECT_EQ(side.Dropped(), 3u);
    EXPECT_EQ(side.Negotiation(), L"Punching");

    // A server's address is easily forged: each server is heard once, or every repeat would
    // lengthen the ports kept and the line that names them.
    const std::size_t linesBefore = log.Lines().size();
    for (int i = 0; i < 300; ++i)
        side.Arrive(answer, kPingServer1);
    // The 3 refused senders plus 300 repeats give 303. The connectivity line appears twice in
    // total, once per server.
    EXPECT_EQ(side.Dropped(), 303u);
    EXPECT_LT(log.Lines().size() - linesBefore, 40u);
    EXPECT_EQ(Count(log, "connectivity: a=198.18.0.10 p=40001 p=40002: ("), 2);
}

// Follows the fallback on the responder. Its ping time-out starts with the partner's request,
// since that is when it sends its pings.
TEST_F(HolePunchStateMachineTest, WithoutAnAnswerInTwoSecondsTheMastersConnectivityIsTaken)
{
    rdtest::LogCapture log;
    std::vector<std::pair<uint32_t, uint32_t>> requests;
    Answer answer;
    rdnetwork::HolePunchParameters parameters = Route(38);
    parameters.requestConnectivity = [&](uint32_t clientId, uint32_t threadId, Answer callback) {
        requests.push_back({clientId, threadId});
        answer = std::move(callback);
    };
    Side side(false, parameters);
    side.Receive(Kind::UDPFLOW_REQUESTUDP);
    ASSERT_EQ(side.Negotiation(), L"WaitingForPingResponse");

    const auto pass = [&](uint64_t milliseconds) {
        clock.Advance(milliseconds);
        rdtest::RunDueTimers(side.setup->GetStrand().GetIOService());
        rdtest::SettleStrand(side.setup->GetStrand());
    };
    // Tests both sides of the limit: nothing at 1999 ms, the time-out and exactly one request at
    // 2000 ms.
    pass(1999);
    EXPECT_EQ(Count(log, "timeout waiting for ping response"), 0);
    pass(1);
    EXPECT_EQ(Count(log, "timeout waiting for ping response"), 1);
    EXPECT_EQ(requests, (std::vector<std::pair<uint32_t, uint32_t>>{{4242, side.emerging->GetConnectionId()}}));
    EXPECT_EQ(side.Negotiation(), L"WaitingForUdpConn");

    // A ping server's late answer adds its ports but moves nothing; the master's record replaces it.
    side.Arrive(ConnectivityAnswer("198.18.0.10", {40001}), kPingServer1);
    EXPECT_EQ(side.Negotiation(), L"WaitingForUdpConn");
    rdhelper::rdudp::UdpConnectivity master;
    master.notAvailable = 0;
    master.address = "198.18.0.20";
    master.ports = {40005, 40006};
    // Called from the test's own thread, off the strand, so the strand must be settled before the
    // new state can be read.
    answer(master);
    rdtest::SettleStrand(side.setup->GetStrand());
    EXPECT_EQ(side.Negotiation(), L"Punching");
    EXPECT_EQ(Count(log, "UDP: connectivity: a=198.18.0.20 p=40005 p=40006: ("), 1);
    const std::vector<UdpFlowMessage> sent = side.TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].GetKind(), Kind::UDPFLOW_PUNCHINIT);
    EXPECT_EQ(sent[0].GetAddressText(), "198.18.0.20");
    // Port 40001, heard from the ping server in the meantime, is gone: the invitation publishes
    // only the master's two ports.
    EXPECT_EQ(sent[0].GetPorts(), (std::vector<uint16_t>{40005, 40006}));
    EXPECT_EQ(requests.size(), 1u);
}

TEST_F(HolePunchStateMachineTest, ABatchPunchesEachLocalAddressOnceAndThePublicAddressUpToTheClamp)
{
    struct Case {
        int32_t maxPunches;
        std::string publicAddress;
        std::size_t publicPunches;
    };
    // The limit is clamped to between 1 and 20. Zero still gives one punch, 25 is cut to 20, and
    // -3 also ends at 20. With "no.address" the public part is skipped whatever the limit.
    const std::vector<Case> cases = {
        {0, "198.18.0.30", 1}, {1, "198.18.0.30", 1}, {5, "198.18.0.30", 5}, {25, "198.18.0.30", 20},
        {-3, "198.18.0.30", 20}, {5, "no.address", 0},
    };
    std::vector<uint16_t> ports;
    for (uint16_t port = 40001; port <= 40020; ++port)
        ports.push_back(port);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.maxPunches) + " " + c.publicAddress);
        rdtest::LogCapture log;
        rdnetwork::HolePunchParameters parameters = Route(38);
        parameters.maxPunches = [&] { return c.maxPunches; };
        Side side(false, parameters);
        side.TakeDatagrams();
        UdpFlowMessage again(Kind::UDPFLOW_PUNCHAGAIN);
        again.SetAddressText(c.publicAddress);
        again.SetPorts(ports);
        // An empty entry is passed over without a word, "bad" is logged and skipped, and the two
        // real addresses get one punch each. They share port 45000 from the value field, while the
        // public address uses the list of ports.
        again.SetLocalAddresses("10.0.0.1,,bad,10.0.0.2");
        again.SetValue(45000);
        side.Receive(again);

        std::vector<std::string> expected = {"5 10.0.0.1:45000", "5 10.0.0.2:45000"};
        for (std::size_t i = 0; i < c.publicPunches; ++i)
            expected.push_back("5 " + c.publicAddress + ":" + std::to_string(ports[i]));
        const std::vector<Datagram> sent = side.TakeDatagrams();
        EXPECT_EQ(View(sent), expected);
        // Each punch names where it is aimed.
        for (const Datagram& punch : sent) {
            EXPECT_EQ(punch.ping.GetAddressText(), punch.to.address().to_string());
            EXPECT_EQ(punch.ping.GetFirstPort(), punch.to.port());
        }
        EXPECT_EQ(Count(log, "SendUDPPunches: skipping 'bad'"), 1);
        // An unusable public address is logged once for the batch, not once for each of its ports.
        EXPECT_EQ(Count(log, "SendUDPPunches: skipping '" + c.publicAddress + "'"), c.publicPunches ? 0 : 1);
    }
}

TEST_F(HolePunchStateMachineTest, AtMostFiveWholeLocalAddressesAndNoCutPublicAddressArePublished)
{
    rdnetwork::HolePunchParameters parameters = Route(38);
    parameters.localAddresses = [] {
        return std::vector<std::string>{"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4", "10.0.0.5", "10.0.0.6"};
    };
    rdhelper::rdudp::UdpConnectivity master;
    master.notAvailable = 0;
    // At 18 characters this address does not fit the flow's text field. A shortened one would name
    // another host, so the flow goes out with neither address nor ports, and only the local
    // addresses are left to punch at.
    master.address = "2001:db8:0:1::4242";
    master.ports = {40005};
    // Answers from inside the request, before it has returned, so the machine must cope with a
    // reply that arrives while it is still asking.
    parameters.requestConnectivity = [&](uint32_t, uint32_t, Answer answer) { answer(master); };
    Side side(false, parameters);
    side.Receive(Kind::UDPFLOW_REQUESTUDP);
    side.Raise(Signal::PingResponseTimeout);
    EXPECT_EQ(side.Negotiation(), L"Punching");
    const std::vector<UdpFlowMessage> sent = side.TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].GetLocalAddresses(), "10.0.0.1,10.0.0.2,10.0.0.3,10.0.0.4,10.0.0.5");
    EXPECT_EQ(sent[0].GetValue(), 41000);
    EXPECT_EQ(sent[0].GetAddressText(), "");
    EXPECT_TRUE(sent[0].GetPorts().empty());
}

TEST_F(HolePunchStateMachineTest, OnlyPunchesAtWhatThisSidePublishedAreReportedAndTheirTestsAnswered)
{
    rdtest::LogCapture log;
    rdnetwork::HolePunchParameters parameters = Route(38);
    parameters.localAddresses = [] { return std::vector<std::string>{"10.0.0.5"}; };
    Side side(false, parameters);
    side.Receive(Kind::UDPFLOW_REQUESTUDP);
    side.Arrive(ConnectivityAnswer("198.18.0.10", {40001}), kPingServer1);
    ASSERT_EQ(side.Negotiation(), L"Punching");
    side.TakeSent();
    side.TakeDatagrams();
    const Endpoint partner = At("203.0.113.7", 5555);
    const Endpoint stranger = At("203.0.113.8", 6666);
    rdasiolib::UdpPingPacket test(rdasiolib::UdpPingPacket::kMtuTest);
    // Sets only the length the packet claims. ToCommand(1008) also makes the command that long,
    // while plain ToCommand() leaves it shorter than claimed.
    test.SetLength(1008);

    // Unpublished address, unlisted port, through the router, a test from where no punch came.
    side.Arrive(Punch("198.18.0.99", 40001), partner);
    side.Arrive(Punch("198.18.0.10", 40002), partner);
    side.Arrive(Punch("198.18.0.10", 40001), Endpoint());
    side.Arrive(test.ToCommand(1008), partner);
    // One drop for each of the four inputs above. The size test is refused because no accepted
    // punch has come from that sender yet; the same datagram is answered further down.
    EXPECT_EQ(side.Dropped(), 4u);
    EXPECT_TRUE(side.TakeSent().empty());
    EXPECT_EQ(side.Negotiation(), L"Punching");

    side.Arrive(Punch("198.18.0.10", 40001), partner);
    EXPECT_EQ(Count(log, "punch received a=203.0.113.7:5555"), 1);
    EXPECT_EQ(side.Negotiation(), L"PunchReceived");
    // The first accepted punch is answered with one at the sender's observed endpoint, which opens
    // the way back.
    EXPECT_EQ(View(side.TakeDatagrams()), std::vector<std::string>{"5 203.0.113.7:5555"});
    // A later punch at another published target changes no state and is logged as ignored, yet the
    // partner still gets a report of it, the second of the three flows below.
    side.Arrive(Punch("10.0.0.5", 41000), partner);
    EXPECT_EQ(Count(log, "punch ignored a=203.0.113.7:5555"), 1);
    // A test shorter than it claims proves no such size.
    side.Arrive(test.ToCommand(), partner);
    EXPECT_EQ(side.Dropped(), 5u);
    side.Arrive(test.ToCommand(1008), partner);
    std::vector<UdpFlowMessage> sent = side.TakeSent();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].GetKind(), Kind::UDPFLOW_PUNCHRECEIVED);
    EXPECT_EQ(sent[0].GetAddressText() + ":" + std::to_string(sent[0].GetFirstPort()), "198.18.0.10:40001");
    EXPECT_EQ(sent[0].GetWord(), side.emerging->GetConnectionId());
    EXPECT_EQ(sent[1].GetAddressText() + ":" + std::to_string(sent[1].GetFirstPort()), "10.0.0.5:41000");
    EXPECT_EQ(sent[2].GetKind(), Kind::UDPFLOW_MTUTESTRECEIVED);
    EXPECT_EQ(sent[2].GetValue(), 1008);

    // Flows and the switch-over arrive through the router; on the socket a stranger's change
    // nothing.
    UdpFlowMessage redirect(Kind::UDPFLOW_PUNCHRECEIVED);
    redirect.SetAddressText("203.0.113.66");
    redirect.SetFirstPort(1);
    side.Arrive(redirect.ToCommand(), stranger);
    side.Arrive(rdhelper::CCommand(rdhelper::CMD_DISCONNECT_SWITCHEDTOUDP), stranger);
    EXPECT_EQ(side.Dropped(), 7u);
    EXPECT_EQ(side.setup->socket.remote, At("127.0.0.1", 5000));
    EXPECT_TRUE(side.TakeDatagrams().empty());
    EXPECT_TRUE(side.results.empty());
}

// Builds what the partner sends when a punch has reached it: the address and port are the target
// this side had aimed at.
UdpFlowMessage PunchReport(const std::string& address, uint16_t port)
{
    UdpFlowMessage report(Kind::UDPFLOW_PUNCHRECEIVED);
    report.SetAddressText(address);
    report.SetFirstPort(port);
    return report;
}

TEST_F(HolePunchStateMachineTest, APunchReportMovesTheRemoteEndpointOnlyToWhereThisSidePunched)
{
    Side side(false, Route(38));
    UdpFlowMessage again(Kind::UDPFLOW_PUNCHAGAIN);
    again.SetAddressText("198.18.0.30");
    again.SetPorts(std::vector<uint16_t>{40001});
    side.Receive(again);
    ASSERT_EQ(side.TakeDatagrams().size(), 1u);

    side.Receive(PunchReport("203.0.113.66", 40001));
    side.Receive(PunchReport("198.18.0.30", 40002));
    side.Receive(PunchReport("not an address", 40001));
    EXPECT_EQ(side.Dropped(), 3u);
    EXPECT_EQ(side.setup->socket.remote, At("127.0.0.1", 5000));
    EXPECT_TRUE(side.TakeDatagrams().empty());

    side.Receive(PunchReport("198.18.0.30", 40001));
    EXPECT_EQ(side.setup->socket.remote, At("198.18.0.30", 40001));
    // An accepted report sets the remote endpoint first and then sends two datagrams, both to the
    // new endpoint.
    EXPECT_EQ(View(side.TakeDatagrams()), (std::vector<std::string>{"4 198.18.0.30:40001", "4 198.18.0.30:40001"}));
}

TEST_F(HolePunchStateMachineTest, RepeatedPunchRequestsAndReportsSendABoundedNumberOfBatches)
{
    rdtest::LogCapture log;
    Side side(false, Route(38));
    std::vector<uint16_t> ports(20);
    std::iota(ports.begin(), ports.end(), uint16_t(40001));
    UdpFlowMessage again(Kind::UDPFLOW_PUNCHAGAIN);
    again.SetAddressText("198.18.0.30");
    again.SetPorts(ports);
    again.SetLocalAddresses("10.0.0.1");
    again.SetValue(45000);
    for (int i = 0; i < 200; ++i) {
        side.Receive(again);
        side.Receive(PunchReport("198.18.0.30", 40001));
        // Handled once; after that it has no row.
        side.Receive(Kind::UDPFLOW_REQUESTUDP);
    }
    const std::size_t sent = side.TakeDatagrams().size();
    // A negotiation takes a few batches of each kind; two hundred requests must not each send one.
    EXPECT_GE(sent, 3u * 21 + 3u * 2);
    EXPECT_LT(sent, 20u * 21);
    // 600 flows went in, three per round, and more than half have to end in the counter.
    EXPECT_GT(side.Dropped(), 300u);
    EXPECT_LT(log.Lines().size(), 300u);
}

TEST_F(HolePunchStateMachineTest, PunchesFromAnyNumberOfSendersAreReportedAndLoggedBoundedly)
{
    rdtest::LogCapture log;
    Side side(false, Route(38));
    side.Receive(Kind::UDPFLOW_REQUESTUDP);
    side.Arrive(ConnectivityAnswer("198.18.0.10", {40001}), kPingServer1);
    ASSERT_EQ(side.Negotiation(), L"Punching");
    side.TakeSent();
    const std::size_t linesBefore = log.Lines().size();

    // Anyone who reaches the port knows the public address it was sent to.
    const Endpoint partner = At("203.0.113.7", 5555);
    side.Arrive(Punch("198.18.0.10", 40001), partner);
    for (uint16_t port = 1000; port < 3000; ++port)
        side.Arrive(Punch("198.18.0.10", 40001), At("203.0.113.8", port));
    for (int i = 0; i < 500; ++i)
        side.Arrive(Punch("198.18.0.10", 40001), partner);
    rdasiolib::UdpPingPacket unknown(99);
    for (int i = 0; i < 500; ++i) {
        side.Arrive(unknown, At("203.0.113.9", 7));
        side.Arrive(rdhelper::CCommand(rdhelper::CMD_DATA), At("203.0.113.9", 7));
        side.Arrive(Punch("198.18.0.99", 40001), At("203.0.113.9", 7));
    }

    const std::vector<UdpFlowMessage> reports = side.TakeSent();
    ASSERT_FALSE(reports.empty());
    EXPECT_LT(reports.size(), 200u);
    EXPECT_EQ(side.Dropped() + reports.size(), 2501u + 500u);
    EXPECT_EQ(side.Negotiation(), L"PunchReceived");
    EXPECT_LT(log.Lines().size() - linesBefore, 400u);
}

TEST_F(HolePunchStateMachineTest, APuncherDroppedWithoutAStopEndsItsAttempt)
{
    const auto setup = std::make_shared<SocketSetup>();
    std::vector<std::pair<int, bool>> results;
    int aborted = 0;
    {
        // The inner scope destroys the puncher while its attempt is running. The results, the
        // counter and the setup are declared outside it because the callbacks still fire after the
        // puncher has gone, on the strand.
        rdnetwork::UdpHolePuncher puncher([](const auto&) { return Route(38); }, [setup] { return setup; });
        puncher.Start(nullptr, false, [&](int result, bool flag) { results.push_back({result, flag}); },
                      [&] { ++aborted; });
        rdtest::SettleStrand(setup->GetStrand());
        ASSERT_TRUE(results.empty());
        // The attempt's connection weighs the gateway and the login before it punches.
        EXPECT_TRUE(std::dynamic_pointer_cast<rdnetwork::UdpFirewallConsiderationAndroid>(setup->consideration));
    }
    rdtest::SettleStrand(setup->GetStrand());
    EXPECT_EQ(results, (std::vector<std::pair<int, bool>>{{2, false}}));
    EXPECT_EQ(aborted, 1);
    EXPECT_GE(setup->closes.load(), 1);
}

// Once past the handshake, a partner's repeat would change the connection's terms mid-attempt.
TEST_F(HolePunchStateMachineTest, AHandshakeAfterTheHandshakeChangesNothing)
{
    Side side(false, Route(40));
    UdpFlowMessage handshake(Kind::UDPFLOW_HANDSHAKE);
    handshake.SetByteA(2);
    side.Receive(handshake);
    // The first handshake carries no flags, so the connection must still report no carrier switch
    // at the end. The repeats below do carry the flag, and taking either of them in would turn
    // that answer to true.
    ASSERT_EQ(side.Negotiation(), L"WaitForUdpRequest");
    ASSERT_EQ(side.SentKinds(), std::vector<int>{Kind::UDPFLOW_HANDSHAKE2});
    side.TakeSent();

    for (const uint8_t kind : {Kind::UDPFLOW_HANDSHAKE, Kind::UDPFLOW_HANDSHAKE2}) {
        UdpFlowMessage again(kind);
        again.SetWord(rdasiolib::EmergingUdpConnection::kFlagCarrierSwitch);
        again.SetByteA(2);
        side.Receive(again);
    }
    // Starts as true so that the check cannot pass unless the connection was really asked.
    bool switchable = true;
    side.OnStrand([&] { switchable = side.emerging->SupportsCarrierSwitch(); });
    EXPECT_FALSE(switchable);
    EXPECT_TRUE(side.TakeSent().empty());
    EXPECT_EQ(side.Dropped(), 2u);
    EXPECT_EQ(side.Negotiation(), L"WaitForUdpRequest");
}

// A partner, the router, a ping server or the master names addresses as text; every line that
// holds such a text holds it cleaned (one line, no terminal controls, cut), whatever it was.
TEST_F(HolePunchStateMachineTest, OutsideAddressTextsReachTheLogOnlyCleaned)
{
    const std::string forged = "FORGED-LINE";
    // Three kinds of harm to a log: a line break that starts a line of its own, control sequences
    // that begin with ESC or with the UTF-8 form of U+009B, and sheer length, here 100 KiB.
    const std::vector<std::string> texts = {"1\n" + forged, "1\x1b[2J\xc2\x9b" + forged, std::string(100 * 1024, 'A')};
    const Endpoint partner = At("203.0.113.7", 5555);
    // Each path with the line it writes; a field of the record holds what fits of the text.
    struct Path {
        const char* name;
        const char* line;
        // Runs before the Side exists, for texts that enter through the parameters; `feed` then
        // brings the machine to the line in question.
        std::function<void(const std::string& text, rdnetwork::HolePunchParameters& parameters)> prepare;
        std::function<void(Side& side, const std::string& text)> feed;
    };
    const auto none = [](const std::string&, rdnetwork::HolePunchParameters&) {};
    // Builds the feeder for one kind of punch flow, with the text either in the local list or as
    // the public address. The text is first cut to the field's maximum length, since it could not
    // arrive longer in such a flow.
    const auto punchFlow = [](uint8_t kind, bool local) {
        return [kind, local](Side& side, const std::string& text) {
            UdpFlowMessage flow(kind);
            if (local) {
                flow.SetLocalAddresses(text.substr(0, UdpFlowMessage::kMaxLocalAddressesLength));
                flow.SetValue(45000);
            } else {
                flow.SetAddressText(text.substr(0, UdpFlowMessage::kMaxAddressLength));
                flow.SetPorts(std::vector<uint16_t>{40001});
            }
            side.Receive(flow);
        };
    };
    const std::vector<Path> paths = {
        {"PUNCHINIT local addresses", "SendUDPPunches: skipping '", none, punchFlow(Kind::UDPFLOW_PUNCHINIT, true)},
        {"PUNCHINIT public address", "SendUDPPunches: skipping '", none, punchFlow(Kind::UDPFLOW_PUNCHINIT, false)},
        {"PUNCHINIT_ANSWER local addresses", "SendUDPPunches: skipping '", none,
         punchFlow(Kind::UDPFLOW_PUNCHINIT_ANSWER, true)},
        {"PUNCHINIT_ANSWER public address", "SendUDPPunches: skipping '", none,
         punchFlow(Kind::UDPFLOW_PUNCHINIT_ANSWER, false)},
        {"PUNCHAGAIN local addresses", "SendUDPPunches: skipping '", none, punchFlow(Kind::UDPFLOW_PUNCHAGAIN, true)},
        {"PUNCHAGAIN public address", "SendUDPPunches: skipping '", none, punchFlow(Kind::UDPFLOW_PUNCHAGAIN, false)},
        {"punch report", "report of a punch at", none,
         [](Side& side, const std::string& text) {
             side.Receive(PunchReport(text.substr(0, UdpFlowMessage::kMaxAddressLength), 40001));
         }},
        {"punch datagram", "UHP.HandlePunch: punch from", none,
         [&](Side& side, const std::string& text) {
             side.Arrive(Punch(text.substr(0, UdpFlowMessage::kMaxAddressLength), 40001), partner);
         }},
        {"ping server's answer", "connectivity: a=", none,
         [](Side& side, const std::string& text) {
             side.Receive(Kind::UDPFLOW_REQUESTUDP);
             side.Arrive(ConnectivityAnswer(text.substr(0, UdpFlowMessage::kMaxAddressLength), {40001}), kPingServer1);
         }},
        {"master's connectivity", "connectivity: a=",
         [](const std::string& text, rdnetwork::HolePunchParameters& parameters) {
             parameters.requestConnectivity = [text](uint32_t, uint32_t, Answer answer) {
                 rdhelper::rdudp::UdpConnectivity master;
                 master.notAvailable = 0;
                 // Not cut here, unlike the flow fields: the master's answer is no fixed-size
                 // record, so the full 100 KiB reaches the machine.
                 master.address = text;
                 master.ports = {40001};
                 answer(master);
             };
         },
         [](Side& side, const std::string&) {
             side.Receive(Kind::UDPFLOW_REQUESTUDP);
             side.Raise(Signal::PingResponseTimeout);
         }},
        {"ping destination", "ping destination is no IP address: ",
         [](const std::string& text, rdnetwork::HolePunchParameters& parameters) { parameters.pingDestination1 = text; },
         [](Side& side, const std::string&) { side.Receive(Kind::UDPFLOW_REQUESTUDP); }},
    };
    for (const Path& path : paths) {
        for (const std::string& text : texts) {
            SCOPED_TRACE(std::string(path.name) + ": " + text.substr(0, 16));
            rdtest::LogCapture log;
            {
                rdnetwork::HolePunchParameters parameters = Route(38);
                path.prepare(text, parameters);
                Side side(false, parameters);
                path.feed(side, text);
            }
            // Read after the Side has gone, so lines written while it stops are checked too.
            const std::string written = log.Text();
            // Guards the checks below, which would pass on an empty log as well.
            EXPECT_GE(Count(log, path.line), 1) << "the path was not taken";
            EXPECT_EQ(written.find('\x1b'), std::string::npos);
            EXPECT_EQ(written.find("\xc2\x9b"), std::string::npos);
            EXPECT_EQ(written.find(std::string(200, 'A')), std::string::npos);
            for (const std::string& line : log.Lines())
                EXPECT_NE(line.rfind(forged, 0), 0u) << line;
        }
    }
}

// A partner may send any flow as often as it likes: what the attempt logs and answers must not
// grow with it. Each case sends 6000 flows or datagrams from the partner into one state.
TEST_F(HolePunchStateMachineTest, HostileFlowsWriteAndAnswerABoundedNumber)
{
    const Endpoint partner = At("203.0.113.7", 5555);
    struct Case {
        const char* name;
        bool initiator;
        // Brings the side to the state the flood aims at.
        std::function<void(Side&)> prepare;
        std::function<void(Side&, int)> send;
        // The kind sent in answer, if any.
        int answer;
    };
    // The initiator pings the servers at once, the responder on the partner's request.
    const auto punching = [](Side& side) {
        // An initiator on route 38 is already waiting for the ping servers, and a request would be
        // unhandled input there, so only the responder gets one. A failing ASSERT in this lambda
        // leaves just the lambda, not the test.
        if (side.Negotiation() != L"WaitingForPingResponse")
            side.Receive(Kind::UDPFLOW_REQUESTUDP);
        side.Arrive(ConnectivityAnswer("198.18.0.10", {40001}), kPingServer1);
        ASSERT_EQ(side.Negotiation(), L"Punching");
    };
    const auto flow = [](uint8_t kind) { return [kind](Side& side, int) { side.Receive(kind); }; };
    const std::vector<Case> cases = {
        {"unknown kinds and MTU test reports", false, [](Side&) {},
         [](Side& side, int i) { side.Receive(i % 2 ? uint8_t(10 + 3 * (i % 80)) : uint8_t(Kind::UDPFLOW_MTUTESTRECEIVED)); },
         Kind::UDPFLOW_UDPSENDPOSSIBLE},
        {"MTU test reports while punching", true, punching, flow(Kind::UDPFLOW_MTUTESTRECEIVED), -1},
        {"punch invitations", false, [](Side&) {}, flow(Kind::UDPFLOW_PUNCHINIT), Kind::UDPFLOW_PUNCHINIT_ANSWER},
        {"invitation answers while punching", false, punching, flow(Kind::UDPFLOW_PUNCHINIT_ANSWER),
         Kind::UDPFLOW_PUNCHAGAIN},
        {"MTU tests over the punched path", false,
         [&](Side& side) {
             punching(side);
             side.Arrive(Punch("198.18.0.10", 40001), partner);
         },
         [&](Side& side, int) {
             rdasiolib::UdpPingPacket test(rdasiolib::UdpPingPacket::kMtuTest);
             test.SetLength(448);
             side.Arrive(test.ToCommand(448), partner);
         },
         Kind::UDPFLOW_MTUTESTRECEIVED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rdtest::LogCapture log;
        Side side(c.initiator, Route(38));
        c.prepare(side);
        // Clears what the preparation sent, so the flows counted below come from the flood alone;
        // the log's size is noted for the same reason.
        side.TakeSent();
        const std::size_t before = log.Lines().size();
        for (int i = 0; i < 6000; ++i)
            c.send(side, i);
        const std::size_t lines = log.Lines().size() - before;
        const std::vector<int> kinds = side.SentKinds();
        const auto answers = std::count(kinds.begin(), kinds.end(), c.answer);
        std::cout << c.name << ": " << lines << " lines, " << answers << " answers, " << kinds.size()
                  << " flows sent per 6000\n";
        // A few lines about input, one per answer, the machine's own few no-transition lines.
        EXPECT_LE(lines, 64u);
        EXPECT_LE(kinds.size(), 24u);
        // A machine that said nothing at all would meet the upper limits too; at least one answer
        // shows that the flood reached the code that replies.
        if (c.answer > 0)
            EXPECT_GE(answers, 1);
    }
}

} // namespace
