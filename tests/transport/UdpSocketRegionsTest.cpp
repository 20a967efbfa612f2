#include "transport/UdpSocketRegions.h"

#include "core/CCommand.h"
#include "core/CLogging.h"
#include "platform/MonotonicClock.h"
#include "support/LogCapture.h"
#include "support/StrandWork.h"
#include "transport/CUdpConnection.h"
#include "transport/CommandStreamParser.h"
#include "transport/UdpCmdBufferFactory.h"
#include "transport/UdpSocketHolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using rdasiolib::IUdpCmdBuffer;
using rdasiolib::IUdpSocket;
using Endpoint = IUdpSocket::Endpoint;
namespace sm = rdasiolib::rdudpsm;

// Sends and receives wait until the test completes them, so it sees what is in flight.
class ScriptedUdpSocket : public IUdpSocket {
public:
    struct Send {
        std::shared_ptr<IUdpCmdBuffer> buffer;
        Endpoint destination;
        CompletionHandler handler;
    };
    struct Receive {
        std::shared_ptr<IUdpCmdBuffer> buffer;
        Endpoint* sender;
        CompletionHandler handler;
    };

    explicit ScriptedUdpSocket(boost::asio::io_context& service) : m_Holder(service) {}

    bool IsOpen() const override { return open; }
    void Connect(const Endpoint&) override {}
    void Shutdown(uint64_t) override { open = false; }
    void AsyncSendTo(const std::shared_ptr<IUdpCmdBuffer>& buffer, CompletionHandler handler) override
    {
        AsyncSendTo(buffer, m_Remote, std::move(handler));
    }
    void AsyncSendTo(const std::shared_ptr<IUdpCmdBuffer>& buffer, const Endpoint& endpoint,
                     CompletionHandler handler) override
    {
        std::lock_guard lock(m_Mutex);
        m_Sends.push_back({buffer, endpoint, std::move(handler)});
    }
    void AsyncReceiveFrom(const std::shared_ptr<IUdpCmdBuffer>& buffer, CompletionHandler handler) override
    {
        AsyncReceiveFrom(buffer, m_Sender, std::move(handler));
    }
    void AsyncReceiveFrom(const std::shared_ptr<IUdpCmdBuffer>& buffer, Endpoint& sender, CompletionHandler handler) override
    {
        std::lock_guard lock(m_Mutex);
        m_Receives.push_back({buffer, &sender, std::move(handler)});
    }
    Endpoint& GetRemoteEndpoint() override { return m_Remote; }
    Endpoint GetLocalEndpoint(boost::system::error_code& error) const override
    {
        error = {};
        return {boost::asio::ip::address_v4::loopback(), 40001};
    }
    rdasiolib::UdpSocketHolder& GetSocket() override { return m_Holder; }

    std::size_t SendsInFlight()
    {
        std::lock_guard lock(m_Mutex);
        return m_Sends.size();
    }
    std::size_t ReceivesPending()
    {
        std::lock_guard lock(m_Mutex);
        return m_Receives.size();
    }
    // Completes the oldest send; returns the payload text of its command.
    std::string CompleteSend(boost::system::error_code error = {})
    {
        Send send;
        {
            std::lock_guard lock(m_Mutex);
            if (m_Sends.empty())
                return "<none>";
            send = std::move(m_Sends.front());
            m_Sends.pop_front();
        }
        send.handler(error, error ? 0 : send.buffer->DatagramData().TotalSize());
        // Read as the partner's parser reads the content.
        rdasiolib::CommandStreamParser parser;
        parser.Append(send.buffer->Data(), send.buffer->GetConstStreamBuffer().Size());
        rdhelper::CCommand command;
        rdhelper::CCommandHeader header;
        if (parser.Parse(command, header))
            return "<unparsable>";
        return std::string(reinterpret_cast<const char*>(command.GetData()), command.GetLength());
    }
    // Completes the oldest receive with the bytes from the sender.
    void CompleteReceive(const std::vector<uint8_t>& datagram, const Endpoint& from, boost::system::error_code error = {})
    {
        Receive receive;
        {
            std::lock_guard lock(m_Mutex);
            ASSERT_FALSE(m_Receives.empty());
            receive = std::move(m_Receives.front());
            m_Receives.pop_front();
        }
        std::size_t copied = 0;
        for (const auto& range : receive.buffer->PrepareDatagram(65535)) {
            const std::size_t n = std::min(range.size, datagram.size() - copied);
            std::copy_n(datagram.begin() + std::ptrdiff_t(copied), n, range.data);
            copied += n;
        }
        *receive.sender = from;
        receive.handler(error, error ? 0 : datagram.size());
    }

    // Handlers still waiting hold their owners (the connection's own receive among them).
    void DropPending()
    {
        std::lock_guard lock(m_Mutex);
        m_Sends.clear();
        m_Receives.clear();
    }

    std::atomic<bool> open{true};

private:
    std::mutex m_Mutex;
    std::deque<Send> m_Sends;
    std::deque<Receive> m_Receives;
    rdasiolib::UdpSocketHolder m_Holder;
    Endpoint m_Remote;
    Endpoint m_Sender;
};

struct Received {
    uint16_t type;
    std::string payload;
    Endpoint sender;
};

struct TestFront;
using TestMachine = boost::msm::back::state_machine<TestFront>;

// The shared regions alone, with a dispatcher that records (or throws when told to).
struct TestFront : sm::SocketRegionsFront<TestFront> {
    TestFront(std::shared_ptr<rdasiolib::EmergingUdpConnection> connection, ResultCallback onResult,
              ClosedCallback onClosed)
        : SocketRegionsFront(std::move(connection), std::move(onResult), std::move(onClosed), true)
    {
    }
    using initial_state = sm::SocketInitialStates<>;
    using transition_table = sm::SocketRegionTable<boost::mpl::vector<>>;

    void DispatchCmd(const rdhelper::CCommand& command, const Endpoint& sender)
    {
        if (throwOnDispatch)
            throw std::runtime_error("dispatcher failed");
        received.push_back({command.GetType(),
                            std::string(reinterpret_cast<const char*>(command.GetData()), command.GetLength()), sender});
    }

    bool throwOnDispatch = false;
    std::vector<Received> received;
};

class UdpSocketRegionsTest : public ::testing::Test {
protected:
    UdpSocketRegionsTest()
    {
        connection = rdasiolib::CUdpConnection::CreatePlc([this](rdasiolib::CUdpConnection&, rdhelper::CStrand& strand) {
            auto created = std::make_unique<ScriptedUdpSocket>(strand.GetIOService());
            socket = created.get();
            return created;
        });
        emerging = std::make_shared<rdasiolib::EmergingUdpConnection>(rdasiolib::MakeUdpConnectionSetup(connection), nullptr);
        machine = std::make_shared<TestMachine>(
            emerging,
            [this](rdasiolib::ConnectResult result, bool flag) {
                results.push_back(int(result));
                flags.push_back(flag);
            },
            [this] { ++closed; });
        OnStrand([this] { machine->start(); });
    }
    ~UdpSocketRegionsTest() override
    {
        OnStrand([this] { sm::StopMachine(*machine); });
        connection->Close(false);
        rdtest::SettleStrand(connection->GetStrand());
        socket->DropPending();
    }

    void OnStrand(const std::function<void()>& work) { rdtest::RunOnStrand(connection->GetStrand(), work); }
    template <class Event>
    void Raise(const Event& event)
    {
        OnStrand([&] { machine->process_event(event); });
    }
    void Settle() { rdtest::SettleStrand(connection->GetStrand()); }
    std::wstring States()
    {
        std::wstring states;
        OnStrand([&] {
            for (int region = 0; region < TestMachine::nr_regions::value; ++region) {
                const sm::StateBase* state = machine->get_state_by_id(machine->current_state()[region]);
                states += (region ? L"|" : L"") + sm::TypeName(typeid(*state));
            }
        });
        return states;
    }
    std::shared_ptr<sm::SendQueue> Queue(std::initializer_list<std::string> payloads)
    {
        auto queue = std::make_shared<sm::SendQueue>();
        for (const std::string& payload : payloads)
            queue->push_back({emerging->MakeDatagram(rdhelper::CCommand(rdhelper::CMD_UDPPING,
                                                                         reinterpret_cast<const uint8_t*>(payload.data()),
                                                                         uint32_t(payload.size()))),
                              kPeer, 0});
        return queue;
    }
    // A datagram as the partner's connection would send it.
    std::vector<uint8_t> Datagram(uint16_t type, const std::string& payload)
    {
        const std::shared_ptr<IUdpCmdBuffer> buffer = emerging->MakeDatagram(
            rdhelper::CCommand(type, reinterpret_cast<const uint8_t*>(payload.data()), uint32_t(payload.size())));
        std::vector<uint8_t> bytes;
        for (const auto& range : buffer->DatagramData())
            bytes.insert(bytes.end(), range.data, range.data + range.size);
        return bytes;
    }
    int Count(const std::string& text, const rdtest::LogCapture& log)
    {
        int count = 0;
        for (const std::string& line : log.Lines())
            count += line.find(text) != std::string::npos;
        return count;
    }

    const Endpoint kPeer{boost::asio::ip::make_address_v4("127.0.0.9"), 5938};
    rdplatform::ScopedManualClock clock;
    ScriptedUdpSocket* socket = nullptr;
    std::shared_ptr<rdasiolib::CUdpConnection> connection;
    std::shared_ptr<rdasiolib::EmergingUdpConnection> emerging;
    std::shared_ptr<TestMachine> machine;
    std::vector<int> results;
    std::vector<bool> flags;
    std::atomic<int> closed{0};
};

TEST_F(UdpSocketRegionsTest, QueuesGoOutInOrderWithOneDatagramInFlight)
{
    EXPECT_EQ(States(), L"AllOk|NotReceiving|ReadyToSend");
    OnStrand([&] {
        machine->process_event(sm::SendingStarted{Queue({"a1", "a2", "a3"})});
        machine->process_event(sm::SendingStarted{Queue({"b1", "b2"})});
    });
    std::vector<std::string> sent;
    for (int i = 0; i < 5; ++i) {
        Settle();
        ASSERT_EQ(socket->SendsInFlight(), 1u) << "after " << i << " sends";
        sent.push_back(socket->CompleteSend());
    }
    Settle();
    EXPECT_EQ(socket->SendsInFlight(), 0u);
    EXPECT_EQ(sent, (std::vector<std::string>{"a1", "a2", "a3", "b1", "b2"}));
    EXPECT_EQ(States(), L"AllOk|NotReceiving|ReadyToSend");

    // An empty queue passes through the busy state and back.
    Raise(sm::SendingStarted{Queue({})});
    EXPECT_EQ(States(), L"AllOk|NotReceiving|ReadyToSend");
    EXPECT_EQ(socket->SendsInFlight(), 0u);
}

TEST_F(UdpSocketRegionsTest, AFailedSendIsLoggedAndTheQueueGoesOn)
{
    rdtest::LogCapture log;
    Raise(sm::SendingStarted{Queue({"x", "y"})});
    EXPECT_EQ(socket->CompleteSend(boost::asio::error::connection_refused), "x");
    Settle();
    EXPECT_EQ(socket->CompleteSend(), "y");
    Settle();
    EXPECT_EQ(Count("UHP.PacketSentFunctor error=system:111", log), 1);
    EXPECT_EQ(States(), L"AllOk|NotReceiving|ReadyToSend");
}

TEST_F(UdpSocketRegionsTest, TheEstablishTimerFailsTheAttemptOnceAfterThirtySeconds)
{
    rdtest::LogCapture log;
    clock.Advance(29999);
    rdtest::RunDueTimers(connection->GetStrand().GetIOService());
    Settle();
    EXPECT_TRUE(results.empty());

    clock.Advance(1);
    rdtest::RunDueTimers(connection->GetStrand().GetIOService());
    Settle();
    EXPECT_EQ(Count("UDP: establish udp connection: timeout", log), 1);
    EXPECT_EQ(Count("UDP: create udp connection was not successful", log), 1);
    EXPECT_EQ(results, std::vector<int>{2});
    EXPECT_EQ(flags, std::vector<bool>{false});
    EXPECT_EQ(closed, 1);

    // Terminated: nothing later is processed, not even a success.
    Raise(sm::Succeeded{});
    Raise(sm::SendingStarted{Queue({"late"})});
    EXPECT_EQ(results.size(), 1u);
    EXPECT_EQ(socket->SendsInFlight(), 0u);
}

TEST_F(UdpSocketRegionsTest, SuccessReportsOnceWithTheSwitchFlagAndTakesThePartnersEndpoint)
{
    OnStrand([&] {
        socket->GetRemoteEndpoint() = kPeer;
        machine->SetSwitchPrepared();
        machine->process_event(sm::Succeeded{});
        machine->process_event(sm::FatalError{});
    });
    EXPECT_EQ(results, std::vector<int>{1});
    EXPECT_EQ(flags, std::vector<bool>{true});
    EXPECT_EQ(closed, 0);
    EXPECT_FALSE(machine->IsRunning());
    ASSERT_TRUE(emerging->GetPartnerEndpoint());
    EXPECT_EQ(emerging->GetPartnerEndpoint()->ipv4, kPeer.address().to_v4().to_uint());
    EXPECT_EQ(emerging->GetPartnerEndpoint()->port, 5938);

    // The establish timer went with AllOk.
    clock.Advance(60000);
    rdtest::RunDueTimers(connection->GetStrand().GetIOService());
    Settle();
    EXPECT_EQ(results.size(), 1u);
}

TEST_F(UdpSocketRegionsTest, ASuccessOnANonIpv4EndpointFailsTheAttemptInsteadOfLeavingItOpen)
{
    OnStrand([&] {
        socket->GetRemoteEndpoint() = {boost::asio::ip::make_address_v6("fe80::1"), 5938};
        machine->process_event(sm::Succeeded{});
    });
    EXPECT_EQ(results, std::vector<int>{2});
    EXPECT_EQ(flags, std::vector<bool>{false});
    EXPECT_EQ(closed, 1);
    EXPECT_FALSE(emerging->GetPartnerEndpoint());
}

TEST_F(UdpSocketRegionsTest, AStopWhileTheOutcomeIsOpenFailsOnce)
{
    rdtest::LogCapture log;
    OnStrand([&] { sm::StopMachine(*machine); });
    EXPECT_EQ(Count("UDP: create udp connection was not successful", log), 1);
    EXPECT_EQ(results, std::vector<int>{2});
    EXPECT_EQ(flags, std::vector<bool>{false});
    EXPECT_EQ(closed, 1);
    OnStrand([&] { sm::StopMachine(*machine); });
    clock.Advance(30000);
    rdtest::RunDueTimers(connection->GetStrand().GetIOService());
    Settle();
    EXPECT_EQ(results.size(), 1u);
    EXPECT_EQ(closed, 1);
}

TEST_F(UdpSocketRegionsTest, AStopAfterSuccessReportsNothingMore)
{
    OnStrand([&] {
        socket->GetRemoteEndpoint() = kPeer;
        machine->process_event(sm::Succeeded{});
        sm::StopMachine(*machine);
    });
    EXPECT_EQ(results, std::vector<int>{1});
    EXPECT_EQ(closed, 0);
}

TEST_F(UdpSocketRegionsTest, ReceivedDatagramsReachTheDispatcherAndTheReceivingGoesOn)
{
    rdtest::LogCapture log;
    const Endpoint from{boost::asio::ip::make_address_v4("127.0.0.2"), 5938};
    Raise(sm::StartReceiving{});
    ASSERT_EQ(socket->ReceivesPending(), 1u);

    socket->CompleteReceive(Datagram(rdhelper::CMD_UDPPING, "ping"), from);
    Settle();
    socket->CompleteReceive({0x13, 0x37, 0x00}, from);  // no transport command: dropped
    Settle();
    socket->CompleteReceive({}, from, boost::asio::error::connection_refused);
    Settle();
    EXPECT_EQ(Count("receive failed e=111", log), 1);
    ASSERT_EQ(socket->ReceivesPending(), 1u) << "the socket is open: the receiving starts again";

    OnStrand([&] { machine->throwOnDispatch = true; });
    socket->CompleteReceive(Datagram(rdhelper::CMD_UDPFLOWCONTROL, "flow"), from);
    Settle();
    EXPECT_EQ(Count("exception on event ReceivedDatagram: dispatcher failed", log), 1);
    ASSERT_EQ(socket->ReceivesPending(), 1u) << "a throwing dispatcher does not end the receiving";

    OnStrand([&] {
        ASSERT_EQ(machine->received.size(), 1u);
        EXPECT_EQ(machine->received[0].type, rdhelper::CMD_UDPPING);
        EXPECT_EQ(machine->received[0].payload, "ping");
        EXPECT_EQ(machine->received[0].sender, from);
    });

    // Cancelled: nothing logged, nothing raised, no new receive.
    const std::size_t lines = log.Lines().size();
    socket->CompleteReceive({}, from, boost::asio::error::operation_aborted);
    Settle();
    EXPECT_EQ(socket->ReceivesPending(), 0u);
    EXPECT_EQ(log.Lines().size(), lines);
    EXPECT_EQ(States(), L"AllOk|Receiving|ReadyToSend");
    EXPECT_TRUE(results.empty());
}

TEST_F(UdpSocketRegionsTest, AReceiveErrorOnAClosedSocketFailsTheAttempt)
{
    Raise(sm::StartReceiving{});
    socket->open = false;
    socket->CompleteReceive({}, kPeer, boost::asio::error::connection_refused);
    Settle();
    EXPECT_EQ(results, std::vector<int>{2});
    EXPECT_EQ(closed, 1);
}

TEST_F(UdpSocketRegionsTest, ADatagramAfterSuccessGoesToTheConnectionAndClosesTheCreator)
{
    rdtest::LogCapture log;
    Raise(sm::StartReceiving{});
    OnStrand([&] {
        socket->GetRemoteEndpoint() = kPeer;
        machine->process_event(sm::Succeeded{});
    });
    socket->CompleteReceive(Datagram(rdhelper::CMD_UDPPING, "late"), kPeer);
    Settle();
    EXPECT_EQ(Count("UDP: delegate received datagram", log), 1);
    EXPECT_EQ(closed, 1);
    OnStrand([&] { EXPECT_TRUE(machine->received.empty()); });
}

TEST_F(UdpSocketRegionsTest, AnEventNoRegionTakesLogsOneLinePerRegion)
{
    rdtest::LogCapture log(rdhelper::LogLevel::Verbose);
    Raise(sm::AllPacketsSent{});
    EXPECT_EQ(Count("UDP: no transition from state AllOk on event AllPacketsSent: (AllOk|NotReceiving|ReadyToSend)", log), 1);
    EXPECT_EQ(Count("UDP: no transition from state NotReceiving on event AllPacketsSent", log), 1);
    EXPECT_EQ(Count("UDP: no transition from state ReadyToSend on event AllPacketsSent", log), 1);

    rdhelper::CLogging::Instance().SetLogLevel(rdhelper::LogLevel::Info);
    Raise(sm::StopReceiving{});
    EXPECT_EQ(Count("on event StopReceiving: (*)", log), 3);
}

// Two machines on real sockets: what one sends arrives at the other's dispatcher as it was
// queued, with the sender's address.
TEST(UdpSocketRegionsLoopbackTest, ADatagramCrossesRealSocketsIntoThePartnersDispatcher)
{
    struct Side {
        Side()
        {
            connection = rdasiolib::CUdpConnection::CreateLegacy();
            emerging = std::make_shared<rdasiolib::EmergingUdpConnection>(rdasiolib::MakeUdpConnectionSetup(connection),
                                                                          nullptr);
            machine = std::make_shared<TestMachine>(emerging, nullptr, nullptr);
            rdtest::RunOnStrand(connection->GetStrand(), [this] {
                machine->start();
                machine->process_event(sm::StartReceiving{});
            });
        }
        ~Side()
        {
            rdtest::RunOnStrand(connection->GetStrand(), [this] { sm::StopMachine(*machine); });
            connection->Close(false);
            rdtest::SettleStrand(connection->GetStrand());
        }
        Endpoint Loopback()
        {
            boost::system::error_code error;
            const Endpoint local = connection->GetUdpSocket().GetLocalEndpoint(error);
            return {boost::asio::ip::address_v4::loopback(), local.port()};
        }
        std::vector<Received> Taken()
        {
            std::vector<Received> taken;
            rdtest::RunOnStrand(connection->GetStrand(), [&] { taken = machine->received; });
            return taken;
        }

        std::shared_ptr<rdasiolib::CUdpConnection> connection;
        std::shared_ptr<rdasiolib::EmergingUdpConnection> emerging;
        std::shared_ptr<TestMachine> machine;
    };
    Side a;
    Side b;
    auto queue = std::make_shared<sm::SendQueue>();
    for (const std::string payload : {"first", "second"})
        queue->push_back({a.emerging->MakeDatagram(rdhelper::CCommand(rdhelper::CMD_UDPPING,
                                                                       reinterpret_cast<const uint8_t*>(payload.data()),
                                                                       uint32_t(payload.size()))),
                          b.Loopback(), 0});
    rdtest::RunOnStrand(a.connection->GetStrand(), [&] { a.machine->process_event(sm::SendingStarted{queue}); });

    ASSERT_TRUE(rdtest::Eventually([&] { return b.Taken().size() == 2; }));
    const std::vector<Received> taken = b.Taken();
    EXPECT_EQ(taken[0].payload, "first");
    EXPECT_EQ(taken[1].payload, "second");
    EXPECT_EQ(taken[0].type, rdhelper::CMD_UDPPING);
    EXPECT_EQ(taken[0].sender.port(), a.Loopback().port());
}

} // namespace
