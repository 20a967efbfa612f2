// The router link's machine on a recording socket: the records it sends through the session and
// over UDP, the order it takes the router's records in, its ACK time-outs on the test clock, and
// the input it refuses.
#include "network/UdpToRouterMachine.h"
#include "network/UdpToRouterRecord.h"

#include "core/CCommand.h"
#include "platform/MonotonicClock.h"
#include "support/DueTimers.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/StrandWork.h"
#include "support/TestUdpCarrierProduction.h"
#include "transport/IUdpSocket.h"
#include "transport/UdpCmdBufferFactory.h"
#include "transport/UdpSocketHolder.h"
#include "transport/UdpStatistics.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace udptoroutermachine {

using rdnetwork::UdpToRouterMachine;
using Record = rdnetwork::UdpToRouterRecord;
using Endpoint = rdasiolib::IUdpSocket::Endpoint;

Endpoint At(const char* address, uint16_t port) { return {boost::asio::ip::make_address(address), port}; }

const Endpoint kRouter = At("127.0.0.1", 5938);
constexpr uint16_t kLocalTag = 0x0A0B;
constexpr uint16_t kRouterTag = 0x4321;

// A UDP request as it left: where to, its record and its command body's length.
struct Request {
    Endpoint to;
    Record record;
    uint32_t bodyLength = 0;
};

// Every send completes at once; nothing is ever received.
class RecordingUdpSocket : public rdasiolib::IUdpSocket {
public:
    RecordingUdpSocket(boost::asio::io_context& service, std::function<Request(const void*)> decode)
        : m_Holder(service), m_Decode(std::move(decode))
    {
    }
    bool IsOpen() const override { return true; }
    void Connect(const Endpoint&) override {}
    void Shutdown(uint64_t) override {}
    void AsyncSendTo(const std::shared_ptr<rdasiolib::IUdpCmdBuffer>&, CompletionHandler) override {}
    void AsyncSendTo(const std::shared_ptr<rdasiolib::IUdpCmdBuffer>& buffer, const Endpoint& to,
                     CompletionHandler handler) override
    {
        Request request = m_Decode(buffer.get());
        request.to = to;
        sent.push_back(request);
        handler({}, 0);
    }
    void AsyncReceiveFrom(const std::shared_ptr<rdasiolib::IUdpCmdBuffer>&, CompletionHandler) override {}
    void AsyncReceiveFrom(const std::shared_ptr<rdasiolib::IUdpCmdBuffer>&, Endpoint&, CompletionHandler) override
    {
        ++receives;
    }
    Endpoint& GetRemoteEndpoint() override { return remote; }
    Endpoint GetLocalEndpoint(boost::system::error_code& error) const override
    {
        error = {};
        return At("0.0.0.0", 41000);
    }
    rdasiolib::UdpSocketHolder& GetSocket() override { return m_Holder; }

    Endpoint remote;
    // Touched on the connection's strand only.
    std::vector<Request> sent;
    int receives = 0;

private:
    rdasiolib::UdpSocketHolder m_Holder;
    const std::function<Request(const void*)> m_Decode;
};

class SocketSetup : public rdtest::FakeUdpConnectionSetup {
public:
    rdasiolib::IUdpSocket* GetUdpSocket() override { return &socket; }
    std::shared_ptr<rdasiolib::IUdpCmdBuffer> MakeDatagram(const rdhelper::CCommand& command) override
    {
        std::shared_ptr<rdasiolib::IUdpCmdBuffer> buffer = m_Factory->GetBufferForCommand(command);
        m_Made[buffer.get()] = {Endpoint(), Record::FromCommand(command).value(), command.GetLength()};
        return buffer;
    }
    std::shared_ptr<rdasiolib::IUdpCmdBuffer> NewReceiveBuffer() override { return m_Factory->GetReceiveBuffer(); }
    uint16_t GetLocalTag() const override { return kLocalTag; }
    void SetPartnerTag(uint16_t tag) override { partnerTag = tag; }

    RecordingUdpSocket socket{GetStrand().GetIOService(), [this](const void* buffer) { return m_Made.at(buffer); }};
    uint16_t partnerTag = 0;

private:
    rdasiolib::UdpStatistics m_Statistics{rdasiolib::UdpStatistics::kConnectionInterval};
    const std::shared_ptr<rdasiolib::UdpCmdBufferFactory> m_Factory =
        std::make_shared<rdasiolib::UdpCmdBufferFactoryPlc>(m_Statistics);
    std::map<const void*, Request> m_Made;
};

Record Response(uint16_t packetSize = 1008)
{
    Record response(Record::kRouterResponse);
    response.SetUdpPort(kRouter.port());
    response.SetIpv4Address(0x7F000001);
    response.SetConnectionNumber(kRouterTag);
    response.SetPacketSize(packetSize);
    Record::Token token;
    for (std::size_t i = 0; i < token.size(); ++i)
        token[i] = uint8_t(0xC0 + i);
    response.SetToken(token);
    return response;
}

// One link: the machine, the records it sent through the session, its reports.
struct Link {
    explicit Link(bool initiator)
    {
        emerging = std::make_shared<rdasiolib::EmergingUdpConnection>(setup, [this](const rdhelper::CCommand& command) {
            std::lock_guard lock(mutex);
            session.push_back(command);
        });
        machine = UdpToRouterMachine::Create(
            emerging, initiator,
            [this](rdasiolib::ConnectResult result, bool flag) { results.push_back({int(result), flag}); },
            [this] { ++closed; });
        OnStrand([this] { machine->Start(); });
    }
    ~Link()
    {
        OnStrand([this] { machine->Stop(); });
        rdtest::SettleStrand(setup->GetStrand());
    }

    void OnStrand(const std::function<void()>& work) { rdtest::RunOnStrand(setup->GetStrand(), work); }
    // The router region's state, by its bare name.
    std::wstring State()
    {
        std::wstring states;
        OnStrand([&] { states = machine->ActiveStates(); });
        return states.substr(states.rfind(L'|') + 1);
    }
    std::wstring Outcome()
    {
        std::wstring states;
        OnStrand([&] { states = machine->ActiveStates(); });
        return states.substr(0, states.find(L'|'));
    }
    // Through the session, or over UDP from `from`.
    void Receive(const rdhelper::CCommand& command, const Endpoint& from = Endpoint())
    {
        OnStrand([&] { machine->DispatchCmd(command, from); });
    }
    void Receive(const Record& record, const Endpoint& from = Endpoint()) { Receive(record.ToCommand(), from); }
    void Receive(uint32_t state, const Endpoint& from = Endpoint()) { Receive(Record(state), from); }
    std::vector<Request> TakeRequests()
    {
        std::vector<Request> requests;
        OnStrand([&] { requests = std::exchange(setup->socket.sent, {}); });
        return requests;
    }
    // The requestState of each record sent through the session.
    std::vector<uint32_t> SessionStates()
    {
        std::lock_guard lock(mutex);
        std::vector<uint32_t> states;
        for (const rdhelper::CCommand& command : session)
            states.push_back(Record::FromCommand(command).value().GetRequestState());
        return states;
    }
    uint64_t Dropped()
    {
        uint64_t dropped = 0;
        OnStrand([&] { dropped = machine->DroppedInput(); });
        return dropped;
    }

    std::shared_ptr<SocketSetup> setup = std::make_shared<SocketSetup>();
    std::shared_ptr<rdasiolib::EmergingUdpConnection> emerging;
    std::shared_ptr<UdpToRouterMachine> machine;
    std::mutex mutex;
    std::vector<rdhelper::CCommand> session;
    std::vector<std::pair<int, bool>> results;
    int closed = 0;
};

using Results = std::vector<std::pair<int, bool>>;

class UdpToRouterStateMachineTest : public ::testing::Test {
protected:
    void Elapse(Link& link, int64_t milliseconds)
    {
        clock.Advance(milliseconds);
        rdtest::RunDueTimers(link.setup->GetStrand().GetIOService());
        rdtest::SettleStrand(link.setup->GetStrand());
    }
    int Logged(const std::string& text) { return rdtest::CountContaining(log.Lines(), text); }

    rdplatform::ScopedManualClock clock;
    rdtest::LogCapture log{0};
};

// 1 through the session, 2 back, 3 over UDP (repeated while no ACK comes), 4 over UDP, 6 through
// the session: the link ends with the router's endpoint, number and size on the connection.
TEST_F(UdpToRouterStateMachineTest, AnInitiatorRequestsAppliesTheResponseAndConfirmsTheRoutersAck)
{
    Link link(true);
    EXPECT_TRUE(link.emerging->SupportsCarrierSwitch());
    ASSERT_EQ(link.SessionStates(), std::vector<uint32_t>{Record::kClientRequest});
    {
        std::lock_guard lock(link.mutex);
        const Record request = Record::FromCommand(link.session[0]).value();
        EXPECT_EQ(link.session[0].GetLength(), Record::kSize);
        EXPECT_EQ(request.GetSize(), Record::kSize);
        EXPECT_EQ(request.GetConnectionNumber(), kLocalTag);
        EXPECT_EQ(request.GetPacketSize(), 0);
        EXPECT_EQ(request.GetToken(), Record::Token{});
    }
    EXPECT_EQ(link.State(), L"WaitForRouterResponse");
    EXPECT_TRUE(link.TakeRequests().empty());

    link.Receive(Response());
    EXPECT_EQ(link.State(), L"WaitForRouterAck");
    EXPECT_EQ(link.setup->partnerTag, kRouterTag);
    EXPECT_EQ(link.setup->maxPayload, 1008);
    EXPECT_EQ(link.setup->socket.receives, 1);
    Elapse(link, 2000);
    const std::vector<Request> requests = link.TakeRequests();
    ASSERT_EQ(requests.size(), 2u);
    for (const Request& request : requests) {
        EXPECT_EQ(request.to, kRouter);
        EXPECT_EQ(request.record.GetRequestState(), Record::kClientUdpRequest);
        EXPECT_EQ(request.record.GetToken(), Response().GetToken());
        EXPECT_EQ(request.record.GetConnectionNumber(), 0);
        EXPECT_EQ(request.bodyLength, 1008u);
        EXPECT_EQ(request.record.GetPacketSize(), 1008);
    }

    Record ack(Record::kRouterAck);
    link.Receive(ack, kRouter);
    EXPECT_EQ(link.results, (Results{{1, false}}));
    EXPECT_EQ(link.Outcome(), L"FinishedState");
    EXPECT_EQ(link.SessionStates(), (std::vector<uint32_t>{Record::kClientRequest, Record::kClientAck}));
    {
        std::lock_guard lock(link.mutex);
        Record confirmed(Record::kClientAck);
        EXPECT_EQ(Record::FromCommand(link.session[1]).value(), confirmed);
    }
    const auto partner = link.emerging->GetPartnerEndpoint();
    ASSERT_TRUE(partner);
    EXPECT_EQ(partner->ipv4, 0x7F000001u);
    EXPECT_EQ(partner->port, kRouter.port());
    EXPECT_EQ(Logged("ProcessRouterAck -- send client ACK"), 1);
    // The ACK timer went with the state: no further request.
    Elapse(link, 4000);
    EXPECT_TRUE(link.TakeRequests().empty());
    EXPECT_EQ(link.closed, 0);
}

TEST_F(UdpToRouterStateMachineTest, WithoutAnAckSixRequestsOfThreeLargeAndThreeSmallBodiesGoThenTheLinkFails)
{
    Link link(true);
    link.Receive(Response());
    for (int timeout = 0; timeout < 5; ++timeout)
        Elapse(link, 2000);
    std::vector<uint32_t> sizes;
    for (const Request& request : link.TakeRequests()) {
        EXPECT_EQ(request.bodyLength, request.record.GetPacketSize());
        sizes.push_back(request.bodyLength);
    }
    EXPECT_EQ(sizes, (std::vector<uint32_t>{1008, 1008, 1008, 448, 448, 448}));
    EXPECT_EQ(Logged("timeout waiting for ACK"), 5);
    EXPECT_TRUE(link.results.empty());

    Elapse(link, 2000);
    EXPECT_EQ(Logged("timeout waiting for ACK (final)"), 1);
    EXPECT_EQ(Logged("create udp connection was not successful"), 1);
    EXPECT_EQ(link.results, (Results{{2, false}}));
    EXPECT_EQ(link.closed, 1);
    EXPECT_TRUE(link.TakeRequests().empty());
    // Well before the establish time-out, which then finds the machine ended.
    Elapse(link, 30000);
    EXPECT_EQ(link.results.size(), 1u);
}

TEST_F(UdpToRouterStateMachineTest, TheOfferedPacketSizeIsClampedTo448Through1008)
{
    for (const auto& [offered, taken] : {std::pair<uint16_t, uint16_t>{100, 448}, {0, 448}, {700, 700}, {2000, 1008}}) {
        Link link(true);
        link.Receive(Response(offered));
        EXPECT_EQ(link.setup->maxPayload, taken) << offered;
        // The requests' sizes are the link's own, whatever the router offers.
        const std::vector<Request> requests = link.TakeRequests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].bodyLength, 1008u);
    }
}

// A responder waits for the router's init; a record in a state without a row for it is logged
// and changes nothing.
TEST_F(UdpToRouterStateMachineTest, RecordsOutOfOrderLeaveTheLinkWhereItWas)
{
    struct Case {
        bool initiator;
        std::vector<uint32_t> received;
        std::wstring state;
        std::vector<uint32_t> sent;
        std::size_t udpRequests;
        // Records without a row in the state they found.
        int unhandled;
    };
    const uint32_t kInit = Record::kInitByRouter;
    const uint32_t kResponse = Record::kRouterResponse;
    const std::vector<uint32_t> kRequest = {Record::kClientRequest};
    const Case cases[] = {
        {false, {}, L"InitialState", {}, 0, 0},
        {false, {kResponse}, L"InitialState", {}, 0, 1},
        {false, {kResponse, kInit}, L"WaitForRouterResponse", kRequest, 0, 1},
        {false, {kInit, kInit}, L"WaitForRouterResponse", kRequest, 0, 1},
        {true, {kInit}, L"WaitForRouterResponse", kRequest, 0, 1},
        {true, {Record::kRouterAck}, L"WaitForRouterResponse", kRequest, 0, 1},
        {true, {kResponse, kResponse}, L"WaitForRouterAck", kRequest, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "initiator " << c.initiator << " received " << c.received.size());
        const int before = Logged("UDP: no transition from state ");
        Link link(c.initiator);
        for (const uint32_t state : c.received)
            link.Receive(state == kResponse ? Response() : Record(state));
        EXPECT_EQ(link.State(), c.state);
        EXPECT_EQ(link.SessionStates(), c.sent);
        EXPECT_EQ(link.TakeRequests().size(), c.udpRequests);
        EXPECT_TRUE(link.results.empty());
        // One line for each of the four regions.
        EXPECT_EQ(Logged("UDP: no transition from state ") - before, 4 * c.unhandled);
    }
}

TEST_F(UdpToRouterStateMachineTest, CommandsOfAnotherTypeTooShortBodiesAndUnknownStatesAreLoggedAndDropped)
{
    const Record response = Response();
    std::vector<uint8_t> claimsMore(response.Bytes().begin(), response.Bytes().end());
    claimsMore[0] = 64;
    claimsMore.resize(40);
    struct Case {
        rdhelper::CCommand command;
        std::string line;
    };
    const std::vector<Case> cases = {
        {rdhelper::CCommand(rdhelper::CMD_UDPPING, response.Bytes().data(), 32),
         "UTR.DispatchCmd: ignore ccmd type 71"},
        {rdhelper::CCommand(rdhelper::CMD_REQUEST_UDP_TO_ROUTER, response.Bytes().data(), 1),
         "UTR.VerifyCmdUdpToRouter: cmd has size of 1 and is too short"},
        {rdhelper::CCommand(rdhelper::CMD_REQUEST_UDP_TO_ROUTER, response.Bytes().data(), 31),
         "UTR.VerifyCmdUdpToRouter: cmd has size of 31 and is too short"},
        {rdhelper::CCommand(rdhelper::CMD_REQUEST_UDP_TO_ROUTER, claimsMore.data(), 40),
         "UTR.VerifyCmdUdpToRouter: cmd has size of 40 and is too short"},
        {Record(9).ToCommand(), "UTR.ProcessCmd: received unexpected requestState 9"},
        {Record(Record::kClientUdpRequest).ToCommand(), "UTR.ProcessCmd: received unexpected requestState 3"},
    };
    for (const Case& c : cases) {
        Link link(true);
        link.Receive(c.command);
        EXPECT_EQ(Logged(c.line), 1) << c.line;
        EXPECT_EQ(link.State(), L"WaitForRouterResponse") << c.line;
        EXPECT_TRUE(link.TakeRequests().empty()) << c.line;
    }
    // A longer body is a record with padding.
    Link link(true);
    std::vector<uint8_t> padded(response.Bytes().begin(), response.Bytes().end());
    padded.resize(1008);
    link.Receive(rdhelper::CCommand(rdhelper::CMD_REQUEST_UDP_TO_ROUTER, padded.data(), uint32_t(padded.size())));
    EXPECT_EQ(link.State(), L"WaitForRouterAck");
}

TEST_F(UdpToRouterStateMachineTest, AStopWhileWaitingForTheAckReportsFailureOnceAndEndsBothTimers)
{
    Link link(true);
    link.Receive(Response());
    link.OnStrand([&] { link.machine->Stop(); });
    EXPECT_EQ(link.results, (Results{{2, false}}));
    EXPECT_EQ(link.closed, 1);
    rdtest::SettleStrand(link.setup->GetStrand());
    // The failed link's socket is closed, since no carrier took it.
    EXPECT_EQ(link.setup->closes.load(), 1);
    EXPECT_EQ(Logged("create udp connection was not successful"), 1);
    link.TakeRequests();
    Elapse(link, 40000);
    EXPECT_TRUE(link.TakeRequests().empty());
    EXPECT_EQ(Logged("timeout waiting for ACK"), 0);
    EXPECT_EQ(Logged("establish udp connection: timeout"), 0);
    link.Receive(Record(Record::kRouterAck), kRouter);
    EXPECT_EQ(link.results.size(), 1u);
}

// Over UDP only the router's endpoint of its response is heard, and never about where the link
// goes: anyone who reaches the socket could otherwise complete or redirect the link.
TEST_F(UdpToRouterStateMachineTest, RecordsFromAnyoneButTheRoutersEndpointAndResponsesOverUdpAreDroppedAndCounted)
{
    Link link(true);
    link.Receive(Record(Record::kRouterAck), kRouter);
    link.Receive(Response(), kRouter);
    EXPECT_EQ(link.State(), L"WaitForRouterResponse");
    EXPECT_EQ(link.Dropped(), 2u);

    link.Receive(Response());
    link.Receive(Record(Record::kRouterAck), At("127.0.0.9", kRouter.port()));
    link.Receive(Record(Record::kRouterAck), At("127.0.0.1", kRouter.port() + 1));
    link.Receive(Response(), kRouter);
    link.Receive(Record(Record::kInitByRouter), kRouter);
    // Not even a type or length line for a stranger.
    link.Receive(rdhelper::CCommand(rdhelper::CMD_UDPPING), At("127.0.0.9", 1));
    EXPECT_EQ(link.Dropped(), 7u);
    EXPECT_EQ(Logged("UTR.DispatchCmd: ignore ccmd type"), 0);
    EXPECT_EQ(link.State(), L"WaitForRouterAck");
    EXPECT_TRUE(link.results.empty());
    EXPECT_EQ(link.setup->partnerTag, kRouterTag);

    link.Receive(Record(Record::kRouterAck), kRouter);
    EXPECT_EQ(link.results, (Results{{1, false}}));
}

} // namespace udptoroutermachine
