#include "transport/CTcpConnectionBase.h"

#include "core/Logging.h"
#include "support/DueTimers.h"
#include "support/Eventually.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/TcpConnectionFixture.h"
#include "transport/AsioLibError.h"
#include "transport/AsioSettings.h"
#include "transport/TransportSettings.h"

#include <gtest/gtest.h>

#include <netinet/tcp.h>

#include <future>

using namespace rdasiolib;
using rdtest::Bytes;
using rdtest::Eventually;
using rdtest::RawListener;
using rdtest::RawSocket;

namespace {

boost::asio::io_context& BaseService() { return *rdhelper::CIOService::GetIOService(); }

// Loopback addresses of this process's own, so that test processes side by side never meet.
uint32_t OwnLoopback(uint32_t last)
{
    const uint32_t pid = uint32_t(getpid());
    return 0x7f000000u | ((pid >> 8) & 0xff) << 16 | (pid & 0xff) << 8 | last;
}

sockaddr_in Address(uint32_t address, uint16_t port)
{
    sockaddr_in at = RawSocket::Loopback(port);
    at.sin_addr.s_addr = htonl(address);
    return at;
}

// Listening at an address and port; `silent` fills the accept queue first, so that a further
// connect stays unanswered.
struct Listener : RawSocket {
    std::vector<RawSocket> fillers;
    Listener(uint32_t address, uint16_t port, bool silent) : RawSocket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        const sockaddr_in at = Address(address, port);
        const int one = 1;
        setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (bind(m_fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0 || listen(m_fd, silent ? 0 : 16) != 0)
            throw std::runtime_error("listener set-up failed");
        for (int i = 0; silent && i < 3; ++i) {
            RawSocket filler(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
            connect(filler.Get(), reinterpret_cast<const sockaddr*>(&at), sizeof at);
            fillers.push_back(std::move(filler));
        }
    }
    uint16_t Port() const
    {
        sockaddr_in at{};
        socklen_t length = sizeof at;
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&at), &length);
        return ntohs(at.sin_port);
    }
    // A connect is waiting to be accepted, without waiting for one.
    bool Pending() const
    {
        pollfd wait{m_fd, POLLIN, 0};
        return poll(&wait, 1, 0) == 1;
    }
    RawSocket Accept() const { return RawSocket(accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC)); }
};

// A TCP connection whose resolver can answer a fixed list, and whose writes the test can pace:
// each write hands the system at most `take` bytes and, while held, completes only on Release.
class Probed : public CTcpConnection {
public:
    Probed() : CTcpConnection(PortIndex5938, Tcp) {}

    std::optional<std::vector<uint32_t>> addresses;
    std::atomic<bool> pacing{false};
    std::atomic<bool> hold{false};
    std::size_t take = SIZE_MAX;

    std::vector<std::vector<std::string>> Writes()
    {
        std::lock_guard held(m_Lock);
        return m_Writes;
    }
    int MostOutstanding() const { return m_MostOutstanding; }
    void Release()
    {
        m_Strand.Post([self = SharedAs<Probed>()] {
            auto complete = std::move(self->m_Held);
            self->m_Held = nullptr;
            if (complete)
                complete();
        });
        rdtest::DrainStrand(*this);
    }
    void QueueMarker(CompletionHandler handler)
    {
        EndHandOver();
        m_Strand.Dispatch([self = SharedAs<Probed>(), handler] { self->EnqueueSend({nullptr, {handler}}); });
    }

protected:
    void ResolveHost(ResolveHandler done) override
    {
        if (!addresses)
            return CTcpConnection::ResolveHost(std::move(done));
        done({}, *addresses);
    }
    void AsyncWrite(std::vector<ByteRange> ranges) override
    {
        if (!pacing)
            return CTcpConnection::AsyncWrite(std::move(ranges));
        std::string gathered;
        {
            std::lock_guard held(m_Lock);
            m_Writes.emplace_back();
            for (const ByteRange& range : ranges) {
                m_Writes.back().emplace_back(reinterpret_cast<const char*>(range.data), range.size);
                gathered += m_Writes.back().back();
            }
        }
        m_MostOutstanding = std::max(m_MostOutstanding.load(), ++m_Outstanding);
        const std::size_t taken = std::min(take, gathered.size());
        EXPECT_EQ(send(GetSocket().socket.native_handle(), gathered.data(), taken, MSG_NOSIGNAL), ssize_t(taken));
        auto complete = [self = SharedAs<Probed>(), taken] {
            --self->m_Outstanding;
            self->HandleWrite({}, taken);
        };
        if (hold)
            m_Held = complete;
        else
            m_Strand.Post(complete);
    }

private:
    std::mutex m_Lock;
    std::vector<std::vector<std::string>> m_Writes;
    std::function<void()> m_Held;  // on the strand only
    int m_Outstanding = 0;
    std::atomic<int> m_MostOutstanding{0};
};

struct ProbedPair {
    std::shared_ptr<Probed> connection = std::make_shared<Probed>();
    std::shared_ptr<rdtest::FakeCarrier> carrier;
    RawSocket peer;

    explicit ProbedPair(RemoteSession::RemoteSessionType type = RemoteSession::SessionType_KeepAliveConnection)
    {
        carrier = rdtest::FakeCarrier::Make(RemoteSession::Dir_Outgoing, type);
        connection->setRemoteSession(carrier);
        carrier->AddConnection(connection, 8192);
    }
    ~ProbedPair()
    {
        connection->hold = false;
        connection->Release();
        connection->Close(false);
        rdtest::DrainStrand(*connection);
    }
    // Starts the connect; the result lands in `result` (0 until then).
    void StartConnect(const std::string& host, uint16_t port, int timeoutSeconds, std::atomic<int>& result)
    {
        connection->Connect(host, port, std::nullopt, [&result](ConnectResult r) { result += int(r); }, timeoutSeconds);
    }
    ConnectResult Connect(const std::string& host, uint16_t port)
    {
        std::atomic<int> result{0};
        StartConnect(host, port, IConnection::ConnectTimeoutSeconds, result);
        EXPECT_TRUE(Eventually([&] { return result != 0; }));
        return ConnectResult(result.load());
    }
    // Connected to the listener, with its end as the peer; the test paces the writes and, when
    // `held`, completes each only on Release.
    void ConnectPaced(const Listener& listener, bool held)
    {
        ASSERT_EQ(Connect("127.0.0.1", listener.Port()), ConnectResult_Connected);
        peer = listener.Accept();
        connection->pacing = true;
        connection->hold = held;
    }
};

// Completion handlers that note their label in call order.
struct Order {
    std::mutex lock;
    std::vector<std::string> calls;
    IConnection::CompletionHandler Handler(const std::string& label)
    {
        return [this, label](const boost::system::error_code& error) {
            std::lock_guard held(lock);
            calls.push_back(label + (error ? "!" : ""));
        };
    }
    std::vector<std::string> Calls()
    {
        std::lock_guard held(lock);
        return calls;
    }
};

} // namespace

TEST(CTcpConnectionBaseTest, AddressesAreTriedInResolverOrderUntilOneAnswers)
{
    const Listener first(0x7f000001u, 0, false);
    const uint16_t port = first.Port();
    const Listener second(OwnLoopback(4), port, false);
    const uint32_t refused = OwnLoopback(3);
    struct Row {
        std::vector<uint32_t> addresses;
        const Listener* answering;
    };
    const Row rows[] = {
        {{refused, 0x7f000001u}, &first},
        {{OwnLoopback(4), 0x7f000001u}, &second},
        {{refused, refused, OwnLoopback(4), 0x7f000001u}, &second},
    };
    for (const Row& row : rows) {
        ProbedPair p;
        p.connection->addresses = row.addresses;
        ASSERT_EQ(p.Connect("several.addresses.test", port), ConnectResult_Connected);
        const Listener* other = row.answering == &first ? &second : &first;
        EXPECT_TRUE(row.answering->Pending());
        EXPECT_FALSE(other->Pending()) << "an answered address ends the attempts";
        p.peer = row.answering->Accept();
        EXPECT_EQ(p.connection->GetRemoteIp(), row.answering == &first ? 0x7f000001u : OwnLoopback(4));
    }
}

TEST(CTcpConnectionBaseTest, OneTimeOutCountedFromTheResolveBoundsAllAttempts)
{
    rdtest::LogCapture log(rdhelper::LogLevel::Info);
    rdplatform::ScopedManualClock clock;
    const Listener live(0x7f000001u, 0, false);
    const Listener silent(OwnLoopback(2), live.Port(), true);
    for (const int seconds : {2, IConnection::ConnectTimeoutSeconds}) {
        ProbedPair p;
        p.connection->addresses = std::vector<uint32_t>{OwnLoopback(3), OwnLoopback(2), 0x7f000001u};
        std::atomic<int> result{0};
        p.StartConnect("several.addresses.test", live.Port(), seconds, result);
        rdtest::DrainStrand(*p.connection);
        clock.Advance(uint64_t(seconds) * 1000 - 100);
        rdtest::RunDueTimers(BaseService());
        rdtest::DrainStrand(*p.connection);
        EXPECT_EQ(result, 0) << seconds << " s: still waiting on the silent address";
        clock.Advance(200);
        rdtest::RunDueTimers(BaseService());
        ASSERT_TRUE(Eventually([&] { return result != 0; }));
        EXPECT_EQ(result, int(ConnectResult_Failed));
        EXPECT_FALSE(live.Pending()) << "the address after the silent one is never tried";
        EXPECT_TRUE(p.connection->IsClosing());
        const std::string line = "IConnection[" + std::to_string(p.connection->GetConnectionId()) +
                                 "]::HandleConnectTimeout(). Connect timed out";
        EXPECT_EQ(rdtest::CountContaining(log.Lines(), line), 1);
    }
}

TEST(CTcpConnectionBaseTest, AHostWithOnlyIPv6AddressesFailsToResolve)
{
    rdtest::LogCapture log(rdhelper::LogLevel::Critical);
    ProbedPair p;
    EXPECT_EQ(p.Connect("::1", 5938), ConnectResult_Failed);
    EXPECT_TRUE(Eventually([&] { return p.connection->IsClosing(); }));
    const std::string line = "CTcpConnectionBase[" + std::to_string(p.connection->GetConnectionId()) +
                             "]::HandleResolve(): Resolve failed, ::1, Error: ";
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), line), 1);
}

TEST(CTcpConnectionBaseTest, QueuedEntriesGoOutInOneGatheredWriteAtATimeUpToTheFirstMarker)
{
    const Listener listener(0x7f000001u, 0, false);
    ProbedPair p;
    ASSERT_NO_FATAL_FAILURE(p.ConnectPaced(listener, true));
    Order order;
    p.connection->SendData(Bytes("A"), {order.Handler("A")});
    rdtest::DrainStrand(*p.connection);
    p.connection->SendData(Bytes("B"), {order.Handler("B")});
    p.connection->SendData(Bytes("C"), {order.Handler("C")});
    p.connection->QueueMarker(order.Handler("marker"));
    p.connection->SendData(Bytes("D"), {order.Handler("D")});
    rdtest::DrainStrand(*p.connection);
    EXPECT_EQ(p.connection->Writes().size(), 1u) << "nothing more while a write is outstanding";
    for (int i = 0; i < 3; ++i)
        p.connection->Release();
    p.connection->hold = false;
    p.connection->Release();
    ASSERT_TRUE(Eventually([&] { return order.Calls().size() == 5; }));
    using Ranges = std::vector<std::string>;
    EXPECT_EQ(p.connection->Writes(), (std::vector<Ranges>{{"A"}, {"B", "C"}, {}, {"D"}}))
        << "a marker at the front makes a write of nothing";
    EXPECT_EQ(order.Calls(), (std::vector<std::string>{"A", "B", "C", "marker", "D"}));
    EXPECT_EQ(p.connection->MostOutstanding(), 1);
    EXPECT_EQ(p.peer.Receive(4), "ABCD");
}

// The system takes at most 64 buffers a write: a longer queue goes out in writes of 64 buffers, in
// order, rather than in lists that list the whole queue again at every write.
TEST(CTcpConnectionBaseTest, ALongQueueGoesOutSixtyFourBuffersAWrite)
{
    const Listener listener(0x7f000001u, 0, false);
    ProbedPair p;
    ASSERT_NO_FATAL_FAILURE(p.ConnectPaced(listener, true));
    p.connection->SendData(Bytes("<"), {});
    rdtest::DrainStrand(*p.connection);
    std::string expected = "<";
    for (int i = 0; i < 100; ++i) {
        const std::string digit(1, char('0' + i % 10));
        expected += digit;
        p.connection->SendData(Bytes(digit), {});
    }
    rdtest::DrainStrand(*p.connection);
    p.connection->Release();
    p.connection->Release();
    p.connection->hold = false;
    p.connection->Release();
    EXPECT_EQ(p.peer.Receive(expected.size()), expected);
    std::vector<std::size_t> buffers;
    for (const auto& write : p.connection->Writes())
        buffers.push_back(write.size());
    EXPECT_EQ(buffers, (std::vector<std::size_t>{1, 64, 36}));
}

// A burst of sends from outside the strand is queued whole before the write starts: a first piece
// written alone would, under Nagle's algorithm, hold the rest back until the peer acknowledged it.
TEST(CTcpConnectionBaseTest, ABurstOfSendsFromOutsideTheStrandGoesOutInOneWrite)
{
    const Listener listener(0x7f000001u, 0, false);
    ProbedPair p;
    ASSERT_NO_FATAL_FAILURE(p.ConnectPaced(listener, false));
    std::promise<void> busy;
    std::shared_future<void> release = busy.get_future().share();
    p.connection->GetStrand().Post([release] { release.wait(); });
    Order order;
    for (const char* label : {"A", "B", "C"})
        p.connection->SendData(Bytes(label), {order.Handler(label)});
    busy.set_value();
    ASSERT_TRUE(Eventually([&] { return order.Calls().size() == 3; }));
    using Ranges = std::vector<std::string>;
    EXPECT_EQ(p.connection->Writes(), (std::vector<Ranges>{{"A", "B", "C"}}));
    EXPECT_EQ(p.peer.Receive(3), "ABC");
}

// Sends from outside the strand share hand-overs onto it; a stop between two sends must still
// come between them: the later one is refused, the earlier ones go out.
TEST(CTcpConnectionBaseTest, SendsFromOutsideTheStrandKeepTheirPlaceAroundAStop)
{
    const Listener listener(0x7f000001u, 0, false);
    ProbedPair p;
    ASSERT_NO_FATAL_FAILURE(p.ConnectPaced(listener, true));
    Order order;
    for (const char* label : {"A", "B", "C"})
        p.connection->SendData(Bytes(label), {order.Handler(label)});
    p.connection->Stop();
    p.connection->SendData(Bytes("late"), {order.Handler("late")});
    rdtest::DrainStrand(*p.connection);
    p.connection->hold = false;
    p.connection->Release();
    ASSERT_TRUE(Eventually([&] { return order.Calls().size() == 4; }));
    EXPECT_EQ(order.Calls(), (std::vector<std::string>{"late!", "A", "B", "C"}));
    EXPECT_EQ(p.peer.Receive(3), "ABC");
}

TEST(CTcpConnectionBaseTest, APartialWriteKeepsTheRestOfTheFrontEntryQueued)
{
    const Listener listener(0x7f000001u, 0, false);
    ProbedPair p;
    ASSERT_NO_FATAL_FAILURE(p.ConnectPaced(listener, true));
    p.connection->take = 4;
    Order order;
    p.connection->SendData(Bytes("0123456789"), {order.Handler("ten")});
    rdtest::DrainStrand(*p.connection);
    EXPECT_EQ(p.connection->GetSendQueueBytes(), 10u);
    p.connection->Release();
    EXPECT_EQ(p.connection->GetSendQueueBytes(), 6u);
    EXPECT_EQ(p.connection->GetSendQueueCount(), 1u);
    EXPECT_TRUE(order.Calls().empty());
    p.connection->Release();
    p.connection->Release();
    ASSERT_TRUE(Eventually([&] { return order.Calls().size() == 1; }));
    using Ranges = std::vector<std::string>;
    EXPECT_EQ(p.connection->Writes(), (std::vector<Ranges>{{"0123456789"}, {"456789"}, {"89"}}));
    EXPECT_EQ(p.connection->GetSendQueueBytes(), 0u);
    EXPECT_EQ(p.peer.Receive(10), "0123456789");
}

TEST(CTcpConnectionBaseTest, AWriteCompletingAfterTheQueueWasThrownAwayOnlyLogs)
{
    rdtest::LogCapture log(rdhelper::LogLevel::Verbose);
    const Listener listener(0x7f000001u, 0, false);
    ProbedPair p;
    ASSERT_NO_FATAL_FAILURE(p.ConnectPaced(listener, true));
    Order order;
    p.connection->SendData(Bytes("late"), {order.Handler("late")});
    p.connection->Close(false);
    rdtest::DrainStrand(*p.connection);
    EXPECT_EQ(order.Calls(), std::vector<std::string>{"late!"});
    p.connection->Release();
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "HandleWrite(): SendQueue is empty, Closing: 1"), 1);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "Send failed"), 0);
    EXPECT_EQ(order.Calls().size(), 1u);
}

TEST(CTcpConnectionBaseTest, RoutingSessionsGetNoDelayUnlessNagleIsWanted)
{
    auto settings = std::make_shared<AsioSettings>([] { return std::vector<std::wstring>{}; });
    SetTransportSettings(settings);
    struct Row {
        RemoteSession::RemoteSessionType type;
        bool disableNagle;
        int noDelay;
    };
    const Row rows[] = {
        {RemoteSession::SessionType_RoutingSession, true, 1},
        {RemoteSession::SessionType_RoutingSession, false, 0},
        {RemoteSession::SessionType_KeepAliveConnection, true, 0},
        {RemoteSession::SessionType_MasterConnect, true, 0},
    };
    for (const Row& row : rows) {
        settings->SetProperty(AsioSettings::kDisableNagle, row.disableNagle, true, rdhelper::ChangedByUser);
        const Listener listener(0x7f000001u, 0, false);
        ProbedPair p(row.type);
        ASSERT_EQ(p.Connect("127.0.0.1", listener.Port()), ConnectResult_Connected);
        p.peer = listener.Accept();
        int noDelay = -1;
        socklen_t length = sizeof noDelay;
        getsockopt(p.connection->GetSocket().socket.native_handle(), IPPROTO_TCP, TCP_NODELAY, &noDelay, &length);
        EXPECT_EQ(noDelay != 0, row.noDelay != 0) << "type " << row.type << " DisableNagle " << row.disableNagle;
    }
    SetTransportSettings(nullptr);
}

// Small reads that find more bytes waiting take them at once, a few at a time, and then wait for
// the socket again: bytes that are there already when reading starts, many reads' worth, and
// bytes sent later all arrive, in order, also when nothing follows them.
TEST(CTcpConnectionBaseTest, BytesManyReadsLongArriveWholeAndInOrder)
{
    const Listener listener(0x7f000001u, 0, false);
    ProbedPair p;
    ASSERT_EQ(p.Connect("127.0.0.1", listener.Port()), ConnectResult_Connected);
    p.peer = listener.Accept();
    p.connection->SetReadChunkSize(1024);
    std::string bytes(2 * 64 * 1024 + 100, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i * 7 + i / 1024);
    const std::size_t waiting = 64 * 1024 + 50;
    p.peer.Send(bytes.substr(0, waiting));
    p.connection->StartReading();
    p.peer.Send(bytes.substr(waiting));
    ASSERT_TRUE(p.carrier->WaitForReceived(bytes.size()));
    EXPECT_TRUE(p.carrier->Received() == bytes);
}

TEST(CTcpConnectionBaseTest, AReadErrorIsLoggedWithTheSessionsClientIdAndCloses)
{
    rdtest::LogCapture log(rdhelper::LogLevel::Error);
    const Listener listener(0x7f000001u, 0, false);
    ProbedPair p;
    p.carrier->GetRemoteSession()->setClientID(123456789);
    ASSERT_EQ(p.Connect("127.0.0.1", listener.Port()), ConnectResult_Connected);
    p.peer = listener.Accept();
    p.connection->StartReading();
    rdtest::DrainStrand(*p.connection);
    p.peer.Reset();
    ASSERT_TRUE(Eventually([&] { return p.connection->IsClosing(); }));
    const std::string line = "CTcpConnectionBase[" + std::to_string(p.connection->GetConnectionId()) +
                             "]::HandleReadError(): Error occured.  ClientID: 123456789 IP: 127.0.0.1 Category: "
                             "system, Error: " + std::to_string(ECONNRESET);
    EXPECT_TRUE(Eventually([&] { return rdtest::CountContaining(log.Lines(), line) == 1; }));
}
