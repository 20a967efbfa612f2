#include "transport/HttpCarrier.h"

#include "core/CCommand.h"
#include "core/Logging.h"
#include "ipc/CIOService.h"
#include "support/ConnectResults.h"
#include "support/Eventually.h"
#include "support/FakeHttpCarrier.h"
#include "support/FakeRemoteSession.h"
#include "support/HttpRequestRun.h"
#include "support/HttpTunnelServerFixture.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/StrandWork.h"
#include "support/TcpConnectionFixture.h"
#include "transport/AsioLibError.h"
#include "transport/CAsioStatistics.h"
#include "transport/CHttpConnection.h"
#include "transport/CHttpConnectionOutgoing.h"
#include "transport/CmdBufferImpl.h"
#include "transport/CmdStreamBuffer.h"

#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

using namespace rdasiolib;
using rdtest::FakeRemoteSession;

namespace {

constexpr std::size_t kFastLimit = CHttpConnection::kHttpFastContentLength;
constexpr std::size_t kNormalLimit = CHttpConnection::kNormalGETLimit;

// Names of the handlers it gave out, with the code each got, in call order ("a:0"). The record
// lives as long as a handler does, also one that a carrier's end posts later.
class CarrierCalls {
public:
    Carrier::Handler Make(const std::string& name)
    {
        return [record = m_Record, name](const boost::system::error_code& error) {
            std::lock_guard held(record->lock);
            record->calls.push_back(name + ":" + std::to_string(error.value()));
        };
    }
    std::vector<std::string> Take()
    {
        std::lock_guard held(m_Record->lock);
        return std::exchange(m_Record->calls, {});
    }
    std::size_t Count() const
    {
        std::lock_guard held(m_Record->lock);
        return m_Record->calls.size();
    }

private:
    struct Record {
        std::mutex lock;
        std::vector<std::string> calls;
    };
    const std::shared_ptr<Record> m_Record = std::make_shared<Record>();
};

void Append(HttpCarrier& carrier, const std::string& bytes, TcpCarrierBase::CompletionHandlers handlers = {})
{
    carrier.AppendToGETSendBuffer(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), std::move(handlers));
}

struct Taken {
    std::string bytes;
    TcpCarrierBase::CompletionHandlers handlers;
};

Taken Take(HttpCarrier& carrier, std::size_t limit)
{
    CmdStreamBuffer target;
    Taken taken;
    const std::size_t count = carrier.TakeFromGETSendBuffer(target, limit, taken.handlers);
    EXPECT_EQ(count, target.Size());
    taken.bytes.assign(reinterpret_cast<const char*>(target.Data()), target.Size());
    return taken;
}

// A session of that direction whose Router carrier is a real HTTP carrier, live unless told not.
struct Session {
    std::shared_ptr<FakeRemoteSession> session;
    std::shared_ptr<HttpCarrier> carrier;

    explicit Session(RemoteSession::Direction direction, bool live = true)
        : session(std::make_shared<FakeRemoteSession>(direction, RemoteSession::SessionType_KeepAliveConnection)),
          carrier(std::make_shared<HttpCarrier>(session, 1))
    {
        session->m_Carrier = carrier;
        if (live)
            session->AddCarrier(carrier);
    }
    ~Session() { Settle(); }
    void Settle() { rdtest::SettleStrand(session->GetStrand()); }
};

std::string V1Frame(const rdhelper::CCommand& command)
{
    std::vector<uint8_t> frame;
    command.WriteV1ToBuffer(frame);
    return std::string(frame.begin(), frame.end());
}

// Accepts on 127.0.0.1 and makes every accepted socket an incoming tunnel connection.
class TunnelServer {
public:
    TunnelServer() { Accept(); }
    ~TunnelServer()
    {
        boost::asio::post(m_Acceptor.get_executor(), [this] { m_Acceptor.close(); });
        rdtest::SettleIOService();
        std::lock_guard held(m_Lock);
        for (const auto& connection : m_Connections) {
            connection->Close(false);
            rdtest::DrainStrand(*connection);
        }
    }
    std::string Host() const { return "127.0.0.1:" + std::to_string(m_Acceptor.local_endpoint().port()); }

private:
    void Accept()
    {
        auto connection = std::make_shared<CHttpConnection>(RemoteSessionHandlerFactories{});
        m_Acceptor.async_accept(connection->GetSocket().socket, [this, connection](const boost::system::error_code& error) {
            if (error)
                return;
            connection->HandleAccept();
            {
                std::lock_guard held(m_Lock);
                m_Connections.push_back(connection);
            }
            Accept();
        });
    }

    boost::asio::ip::tcp::acceptor m_Acceptor{*rdhelper::CIOService::GetIOService(),
                                              {boost::asio::ip::address_v4::loopback(), 0}};
    std::mutex m_Lock;
    std::vector<std::shared_ptr<CHttpConnection>> m_Connections;
};

} // namespace

TEST(HttpCarrierTest, GetAnswersTakeAtMostTheLimitAndTheHandlersOfABlockComeWithItsLastByte)
{
    struct Row {
        std::size_t limit;
        std::vector<std::size_t> sizes;
        std::vector<std::vector<std::string>> handlers;
    };
    const Row rows[] = {
        {kFastLimit, {500000, 400000, 0}, {{"a:0"}, {"b:0", "c:0"}, {}}},
        {kNormalLimit, {900000, 0}, {{"a:0", "b:0", "c:0"}, {}}},
        {0, {0}, {{}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.limit);
        Session incoming(RemoteSession::Dir_Incoming);
        CarrierCalls calls;
        std::string queued;
        for (const char name : {'a', 'b', 'c'}) {
            Append(*incoming.carrier, std::string(300000, name), {calls.Make(std::string(1, name))});
            queued += std::string(300000, name);
        }
        std::string carried;
        for (std::size_t answer = 0; answer < row.sizes.size(); ++answer) {
            Taken taken = Take(*incoming.carrier, row.limit);
            EXPECT_EQ(taken.bytes.size(), row.sizes[answer]) << "answer " << answer;
            EXPECT_EQ(calls.Count(), 0u) << "the caller runs the handlers, once its answer is written";
            IConnection::CallCompletionHandlers(taken.handlers, {});
            EXPECT_EQ(calls.Take(), row.handlers[answer]) << "answer " << answer;
            carried += taken.bytes;
        }
        if (row.limit != 0) {
            EXPECT_TRUE(carried == queued) << "the bytes leave whole and in order";
        }
    }
}

TEST(HttpCarrierTest, InFastModeTheTunnelAnswersThreeBlocksWith500000And400000Bytes)
{
    using namespace rdtest::tunnel;
    Tunnel tunnel;
    rdtest::RawSocket peer = tunnel.Open();
    const auto session = tunnel.OpenSession(peer);
    ASSERT_TRUE(session);
    session->m_Carrier->SetHttpFastState(HttpCarrier::HttpFast_On);
    CarrierCalls calls;
    for (const char name : {'a', 'b', 'c'})
        Append(*session->m_Carrier, std::string(300000, name), {calls.Make(std::string(1, name))});

    const uint32_t id = session->GetCurrentSessionID();
    peer.Send(Get(In(id, 10000002)));
    const Answer first = ReadAnswer(peer);
    EXPECT_EQ(first.body, std::string(300000, 'a') + std::string(200000, 'b'));
    ASSERT_TRUE(rdtest::Eventually([&] { return calls.Count() >= 1; }));
    EXPECT_EQ(calls.Take(), std::vector<std::string>{"a:0"});

    peer.Send(Get(In(id, 10000003)));
    const Answer second = ReadAnswer(peer, 400000);
    EXPECT_EQ(second.body, std::string(100000, 'b') + std::string(300000, 'c'));
    ASSERT_TRUE(rdtest::Eventually([&] { return calls.Count() >= 2; }));
    EXPECT_EQ(calls.Take(), (std::vector<std::string>{"b:0", "c:0"}));
}

TEST(HttpCarrierTest, WritingABufferDependsOnTheSideTheRouterCarrierAndTheConnection)
{
    struct Row {
        const char* name;
        RemoteSession::Direction direction;
        bool live;
        std::vector<std::string> atOnce;
        bool queued;
        bool ended;
    };
    const Row rows[] = {
        // No connection is needed: the next GET takes the bytes.
        {"incoming", RemoteSession::Dir_Incoming, true, {}, true, false},
        {"incoming after the Router carrier went", RemoteSession::Dir_Incoming, false, {"w:1"}, false, false},
        {"outgoing without a connection", RemoteSession::Dir_Outgoing, true, {}, false, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Session side(row.direction, row.live);
        CarrierCalls calls;
        const std::string bytes = "framed batch";
        bool written = true;
        rdtest::RunOnStrand(side.session->GetStrand(), [&] {
            written = side.carrier->WriteCommandBuffer(
                CmdBufferImpl::CopyOf(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), calls.Make("w"));
        });
        EXPECT_FALSE(written);
        EXPECT_EQ(calls.Take(), row.atOnce);
        side.Settle();
        Taken taken = Take(*side.carrier, kNormalLimit);
        EXPECT_EQ(taken.bytes, row.queued ? bytes : "");
        IConnection::CallCompletionHandlers(taken.handlers, {});
        EXPECT_EQ(calls.Take(), row.queued ? std::vector<std::string>{"w:0"} : std::vector<std::string>{});
        const auto removed = side.session->RemovedCarriers();
        ASSERT_EQ(removed.size(), row.ended ? 1u : 0u);
        if (row.ended) {
            EXPECT_TRUE(removed[0].endFlag);
        }
    }
}

TEST(HttpCarrierTest, IncomingSendsQueueWithoutWaitingAndCompleteWhenTheirAnswerIsWritten)
{
    Session incoming(RemoteSession::Dir_Incoming);
    CarrierCalls calls;
    const rdhelper::CCommand first(rdhelper::CMD_PING);
    const rdhelper::CCommand second(rdhelper::CMD_KEEPALIVEBEEP);
    incoming.carrier->SendCmd(first, calls.Make("first"), {});
    incoming.carrier->SendCmd(second, calls.Make("second"), {});
    incoming.Settle();
    EXPECT_EQ(calls.Take(), std::vector<std::string>{});

    Taken taken = Take(*incoming.carrier, kNormalLimit);
    EXPECT_EQ(taken.bytes, V1Frame(first) + V1Frame(second)) << "each batch is a block of its own, in order";
    EXPECT_EQ(taken.handlers.size(), 2u);
    EXPECT_EQ(incoming.carrier->GetSendState().CurrentSendQueueCount, 2u);
    IConnection::CallCompletionHandlers(taken.handlers, {});
    incoming.Settle();
    EXPECT_EQ(calls.Take(), (std::vector<std::string>{"first:0", "second:0"}));
    EXPECT_EQ(incoming.carrier->GetSendState(), Carrier::SendState{});
}

TEST(HttpCarrierTest, EndingCompletesTheQueuedHandlersWithCode1InQueueOrder)
{
    rdtest::LogCapture log(rdhelper::LogLevel::Error);
    const auto gauge = [] { return CAsioStatistics::GetInstance()->GetGauge(CAsioStatistics::Gauge_CarrierTypeHttp); };
    const int64_t before = gauge();
    CarrierCalls calls;
    std::weak_ptr<HttpCarrier> gone;
    {
        Session incoming(RemoteSession::Dir_Incoming);
        EXPECT_EQ(gauge(), before + 1);
        HttpCarrier* carrier = incoming.carrier.get();
        incoming.carrier->SendCmd(rdhelper::CCommand(rdhelper::CMD_PING), calls.Make("command"), {});
        incoming.Settle();
        Append(*carrier, "one", {calls.Make("one.1"), {}, calls.Make("one.2")});
        // A block queued while the handlers run stays behind the end.
        Append(*carrier, "two", {calls.Make("two"), [&calls, carrier](const boost::system::error_code&) {
                                     Append(*carrier, "late", {calls.Make("late")});
                                 }});
        incoming.carrier->EndCarrier(true);
        incoming.Settle();
        EXPECT_EQ(calls.Take(), (std::vector<std::string>{"one.1:1", "one.2:1", "two:1", "command:1"}));
        EXPECT_EQ(rdtest::CountContaining(log.Lines(), "CRemoteSessionHttp[4711]::ClearCallbacks(): GETSendBuffer not "
                                                       "empty, size=1"),
                  1);
        gone = incoming.carrier;
        incoming.carrier.reset();
    }
    rdtest::SettleIOService();
    EXPECT_TRUE(gone.expired());
    EXPECT_EQ(gauge(), before);
    EXPECT_EQ(calls.Take(), std::vector<std::string>{"late:1"}) << "a block left at the end still completes";
}

TEST(HttpCarrierTest, OverTheTunnelTheTransportKindFollowsTheFastHandshakeAndOnlyTheOutgoingSideAnswersTheBeep)
{
    struct Row {
        const char* name;
        RemoteSession::Direction direction;
        bool fast;
        uint32_t kind;
        bool answers;
    };
    const Row rows[] = {
        {"incoming", RemoteSession::Dir_Incoming, false, HttpCarrier::kTransportKindHttp, false},
        {"outgoing", RemoteSession::Dir_Outgoing, false, HttpCarrier::kTransportKindHttp, true},
        {"outgoing fast", RemoteSession::Dir_Outgoing, true, HttpCarrier::kTransportKindHttpFast, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        rdtest::HttpSessionRegistry servers;
        TunnelServer server;
        {
            Session side(row.direction);
            EXPECT_EQ(side.carrier->GetTransportKind(), HttpCarrier::kTransportKindHttp) << "without a connection";
            std::shared_ptr<CHttpConnectionOutgoing> connection;
            if (row.direction == RemoteSession::Dir_Outgoing) {
                connection = std::make_shared<CHttpConnectionOutgoing>(row.fast);
                connection->setRemoteSession(side.carrier);
                side.carrier->AddConnection(connection, side.session->GetSizeByType());
                rdtest::ConnectResults results;
                connection->Connect(server.Host(), 80, std::nullopt, results.Handler(), IConnection::ConnectTimeoutSeconds);
                ASSERT_EQ(results.Wait(), ConnectResult_Connected);
            }
            EXPECT_EQ(side.carrier->GetTransportKind(), row.kind);

            rdtest::RunOnStrand(side.session->GetStrand(), [&] { side.carrier->ProcessKeepAliveBeep(); });
            side.Settle();
            if (row.answers) {
                ASSERT_EQ(servers.Count(), 1u);
                const auto peer = servers.Last()->m_Carrier;
                const std::string beep = V1Frame(rdhelper::CCommand(rdhelper::CMD_KEEPALIVEBEEP));
                ASSERT_TRUE(peer->WaitForReceived(beep.size()));
                EXPECT_EQ(peer->Received(), beep);
                // Reading fetches what the serving side queued, as commands for the session.
                side.carrier->StartReading();
                peer->Queue(V1Frame(rdhelper::CCommand(rdhelper::CMD_PING)));
                EXPECT_TRUE(rdtest::Eventually([&] {
                    return side.session->ProcessedTypes() == std::vector<uint16_t>{rdhelper::CMD_PING};
                }));
            } else {
                EXPECT_EQ(Take(*side.carrier, kNormalLimit).bytes, "") << "the serving side only takes the answer";
            }
            if (connection) {
                connection->Close(false);
                rdtest::DrainStrand(*connection);
                side.carrier->GetConnectionContainer().Clear();
            }
        }
        rdtest::SettleIOService();
    }
}
