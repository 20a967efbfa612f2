#include "transport/RemoteSession.h"

#include "core/CCommand.h"
#include "ipc/CIOService.h"
#include "ipc/CStrand.h"
#include "support/DueTimers.h"
#include "support/FakeRemoteSession.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "transport/AsioLibError.h"
#include "transport/CAsioStatistics.h"
#include "transport/Carrier.h"
#include "transport/CarrierContainer.h"
#include "transport/CarrierDeactivationState.h"
#include "transport/IProcessCommandHandler.h"
#include "transport/PostHandler.h"
#include "transport/RemoteSessionManager.h"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <future>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using rdasiolib::Carrier;
using rdasiolib::CarrierContainer;
using rdasiolib::RemoteSession;
using rdasiolib::RemoteSessionManager;
using rdhelper::CarrierType;
using rdhelper::CCommand;

// The io_context behind CIOService. Completion handlers are posted rather than called in place, so
// tests drain it before they read what a handler got.
boost::asio::io_context& SessionService() { return *rdhelper::CIOService::GetIOService(); }

// Counts the calls of each handler it gives out, with the codes they got.
struct SessionCalls {
    // Held by shared_ptr because the handlers copy the pointer: one that runs after this object
    // was replaced or destroyed still writes to a live map, and not to the map of the next row of
    // a table test.
    std::shared_ptr<std::map<std::string, std::vector<int>>> codes = std::make_shared<std::map<std::string, std::vector<int>>>();
    RemoteSession::Handler Make(const std::string& name) const
    {
        // The map entry appears with the first call, so a handler that was made but did not run
        // leaves no key, and one that ran twice leaves two codes under its name.
        return [codes = codes, name](const boost::system::error_code& error) { (*codes)[name].push_back(error.value()); };
    }
    std::vector<int> operator[](const std::string& name) const
    {
        // Uses find() so that asking about a handler that has not run returns an empty list
        // without adding a key to the map.
        const auto found = codes->find(name);
        return found == codes->end() ? std::vector<int>{} : found->second;
    }
};

// The operations the session's dispatch reached, in order.
class RecordingSessionHandler : public rdasiolib::IProcessCommandHandler {
public:
    // The list belongs to the fixture and is held by reference, so it has to outlive the session.
    // Sessions made by the same fixture append to the same list.
    RecordingSessionHandler(RemoteSession& session, std::vector<std::string>& calls)
        : IProcessCommandHandler(session), m_Calls(calls)
    {
    }

    void ProcessGatewayCommand(const CCommand& command, CarrierType carrier, const Ack&) override
    {
        Note("Gateway", command, carrier);
    }
    void ProcessRoutedData(const CCommand& command, CarrierType carrier) override { Note("Routed", command, carrier); }
    // This operation is given no carrier, so None stands in for it and shows as 0 in the recorded
    // text, as in "Stream 107 0".
    void CmdDataStream(const CCommand& command) override { Note("Stream", command, CarrierType::None); }
    void CmdDataDirected(const CCommand& command) override { Note("Directed", command, CarrierType::None); }
    void CancelHandlerTimers() override { m_Calls.push_back("CancelHandlerTimers"); }
    void RemoteSessionEnded(const std::shared_ptr<Carrier>&, bool endFlag) override
    {
        m_Calls.push_back(std::string("Ended ") + (endFlag ? "true" : "false"));
    }

private:
    // Writes operation, command type and carrier number: type 10 arriving over UdpToPartner
    // becomes "Gateway 10 2".
    void Note(const std::string& operation, const CCommand& command, CarrierType carrier)
    {
        m_Calls.push_back(operation + " " + std::to_string(command.GetType()) + " " + std::to_string(int(carrier)));
    }
    std::vector<std::string>& m_Calls;
};

// A carrier of one slot that records each queued command with the handlers it got, and keeps
// them so that a test can answer them; ending completes what it still holds with code 1.
class RecordingSessionCarrier : public rdtest::StubStreamCarrier<rdasiolib::Carrier> {
public:
    // Either handler may be empty. In a send of several commands the handlers sit on the entry
    // that has to answer for the whole send, and the other entries have none.
    struct Queued {
        uint16_t type;
        Handler completion;
        Handler ackHandler;
    };

    RecordingSessionCarrier(const std::shared_ptr<RemoteSession>& session, rdhelper::CarrierType kind)
        : StubStreamCarrier(session, session->GetStrand()), m_Kind(kind)
    {
    }

    // The transport type is the same for every kind of carrier here; the slot a carrier stands for
    // comes from GetCarrierKind() instead.
    CarrierType GetType() const override { return Type_Tcp; }
    bool CanReconnect() override { return false; }
    rdhelper::CarrierType GetCarrierKind() const override { return m_Kind; }

    // "type:CA" for a command with completion and ack handler, "type:-" with neither.
    std::vector<std::string> Seen() const
    {
        std::vector<std::string> seen;
        for (const Queued& entry : m_Queued)
            seen.push_back(std::to_string(entry.type) + ":" + (entry.completion || entry.ackHandler ? "" : "-") +
                           (entry.completion ? "C" : "") + (entry.ackHandler ? "A" : ""));
        return seen;
    }
    // Posts the handlers still held, with the given error. Each is exchanged for an empty one
    // first, so a later Answer(), such as the one made by AbortSendQueues(), cannot run it a
    // second time. The entries themselves stay, which keeps Seen() a full history of what was
    // queued. Call it on the strand, where the queue is filled.
    void Answer(const boost::system::error_code& error)
    {
        for (Queued& entry : m_Queued)
            rdasiolib::PostHandlers(std::exchange(entry.completion, {}), std::exchange(entry.ackHandler, {}), error);
    }

    std::vector<Queued> m_Queued;

protected:
    bool QueueCommand(const CCommand& command, Handler completion, Handler ackHandler, bool) override
    {
        m_Queued.push_back({command.GetType(), std::move(completion), std::move(ackHandler)});
        return true;
    }
    // Attaches handlers to the command queued last, so at least one command must have been queued:
    // back() on an empty vector is undefined.
    void SetQueuedHandlers(Handler completion, Handler ackHandler) override
    {
        m_Queued.back().completion = std::move(completion);
        m_Queued.back().ackHandler = std::move(ackHandler);
    }
    // Entries are not taken out when they are answered, so this turns false with the first queued
    // command and stays false.
    bool IsSendQueueEmpty() const override { return m_Queued.empty(); }
    void AbortSendQueues() override { Answer(rdasiolib::error::make_error_code(rdasiolib::error::remote_session_ending)); }

private:
    const rdhelper::CarrierType m_Kind;
};

// Builds a command that the per-command selector sends to UdpToRouter when that slot is filled.
// The mark is OR-ed in to keep the marks the constructor set.
CCommand Marked(uint16_t type)
{
    CCommand command(type);
    command.SetMarks(command.GetMarks() | CCommand::MarkSwitch);
    return command;
}

class RemoteSessionTest : public ::testing::Test {
protected:
    void SetUp() override { session = Make(RemoteSession::Dir_Outgoing); }
    // The registry is static, so a session left in it would still be there in the next test and
    // upset checks such as the one for a snapshot of size 1.
    void TearDown() override
    {
        for (const auto& registered : RemoteSessionManager::Snapshot())
            RemoteSessionManager::RemoveRemoteSession(registered);
    }

    // Both factories have to be set, even though the second yields nothing: calling an empty
    // std::function throws out of the session's constructor, as EmptyFactoryLeavesNoSession shows.
    std::shared_ptr<RemoteSession> Make(RemoteSession::Direction direction)
    {
        rdasiolib::RemoteSessionHandlerFactories factories;
        factories.processCommandHandler = [this](RemoteSession& made) { return std::make_unique<RecordingSessionHandler>(made, calls); };
        factories.carrierProducerContainer = [](RemoteSession&) { return nullptr; };
        return std::make_shared<RemoteSession>(direction, factories);
    }
    std::shared_ptr<RecordingSessionCarrier> Add(CarrierType kind)
    {
        auto carrier = std::make_shared<RecordingSessionCarrier>(session, kind);
        session->AddCarrier(carrier);
        return carrier;
    }
    // Runs work on the session's strand and blocks until it has finished, which is why capturing
    // locals by reference works. Do not call it from the strand itself: the wait would hold up the
    // very work it waits for until the 30 seconds are over. The ASSERT leaves this helper only,
    // not the calling test.
    void OnStrand(const std::function<void()>& work)
    {
        std::promise<void> done;
        session->GetStrand().Post([&] {
            work();
            done.set_value();
        });
        ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    }
    // Lets queued strand work and posted completions run.
    void Settle()
    {
        // Strand work can post a completion, and a completion can queue strand work again, so one
        // pass is not enough. Each round flushes the strand first and then the service; a longer
        // chain of posts would need more rounds.
        for (int round = 0; round < 3; ++round) {
            OnStrand([] {});
            rdtest::DrainService(SessionService());
        }
    }
    int LogCount(const std::string& text) const { return rdtest::CountContaining(log.Lines(), text); }

    // The order of these members matters: they are destroyed from the last to the first, so the
    // log and the call list are still there while the session goes down and may write to both.
    rdtest::LogCapture log;
    std::vector<std::string> calls;
    std::shared_ptr<RemoteSession> session;
    SessionCalls handlers;
};

TEST_F(RemoteSessionTest, PerCommandSelectorSplitsMarkedCommandsAndRoutesTheHandlers)
{
    struct Row {
        std::vector<CCommand> commands;
        std::vector<std::string> router, udpToRouter;
        std::vector<int> completion, ack;
    };
    // The completion handler travels with the last command of the vector and the ack handler with
    // the last unmarked one. In the first row 92 is both, so it shows "CA" on the router. In the
    // second row the last command is the marked 91, which takes the completion over UDP, while the
    // ack stays with 90 on the router. In the last row nothing is marked and UDP gets nothing.
    const std::vector<Row> rows = {
        {{CCommand(90), Marked(91), CCommand(92)}, {"90:-", "92:CA"}, {"91:-"}, {0}, {0}},
        {{CCommand(90), Marked(91)}, {"90:A"}, {"91:C"}, {0}, {0}},
        // Nothing acknowledges marked commands: the ack handler hears so at once.
        {{Marked(90), Marked(91)}, {}, {"90:-", "91:C"}, {0}, {rdasiolib::error::ack_handler_needs_v2}},
        {{CCommand(90), CCommand(91)}, {"90:-", "91:CA"}, {}, {0}, {0}},
    };
    for (const Row& row : rows) {
        // gtest calls SetUp() once per test, so it is called again here to give each row a new
        // session with empty slots.
        SetUp();
        handlers = {};
        auto router = Add(CarrierType::Router);
        auto udp = Add(CarrierType::UdpToRouter);
        session->SendCmds(row.commands, handlers.Make("completion"), handlers.Make("ack"),
                          CarrierContainer::kSelectorPerCommand);
        Settle();
        EXPECT_EQ(router->Seen(), row.router);
        EXPECT_EQ(udp->Seen(), row.udpToRouter);
        // Both carriers answer with success. In the third row the ack handler has already had its
        // error by now, and the single code expected for it shows that the answer does not call it
        // again.
        OnStrand([&] {
            router->Answer({});
            udp->Answer({});
        });
        Settle();
        EXPECT_EQ(handlers["completion"], row.completion);
        EXPECT_EQ(handlers["ack"], row.ack);
    }
}

// With Router and UdpToPartner filled, the active selector picks the Router and the other selector
// picks the partner. A carrier kind given as a number addresses that slot directly, whichever one
// is active.
TEST_F(RemoteSessionTest, SelectorsReachTheirCarriers)
{
    auto router = Add(CarrierType::Router);
    auto partner = Add(CarrierType::UdpToPartner);
    session->SendCmd(CCommand(90), {}, {}, CarrierContainer::kSelectorActive);
    session->SendCmd(CCommand(91), {}, {}, CarrierContainer::kSelectorOther);
    session->SendCmd(Marked(92), {}, {}, CarrierContainer::kSelectorPerCommand);  // no UdpToRouter: the Router
    session->SendCmd(CCommand(93), {}, {}, uint32_t(CarrierType::UdpToPartner));
    session->SendCmds({CCommand(94)}, {}, {}, uint32_t(CarrierType::Router));
    Settle();
    EXPECT_EQ(router->Seen(), (std::vector<std::string>{"90:-", "92:-", "94:-"}));
    EXPECT_EQ(partner->Seen(), (std::vector<std::string>{"91:-", "93:-"}));
}

// An empty vector counts as success, since there is nothing to send: both handlers get 0. A send
// that finds no carrier gives carrier_missing to whichever handlers were passed.
TEST_F(RemoteSessionTest, EmptyVectorAndMissingCarrierCompleteBothHandlers)
{
    session->SendCmds({}, handlers.Make("empty"), handlers.Make("empty ack"), CarrierContainer::kSelectorPerCommand);
    // Selector 2 is the UdpToPartner slot, and no carrier has been added in this test.
    session->SendCmd(CCommand(90), handlers.Make("missing"), handlers.Make("missing ack"), 2);
    session->SendCmds({CCommand(90)}, handlers.Make("none"), {}, CarrierContainer::kSelectorActive);
    Settle();
    EXPECT_EQ(handlers["empty"], std::vector<int>{0});
    EXPECT_EQ(handlers["empty ack"], std::vector<int>{0});
    EXPECT_EQ(handlers["missing"], std::vector<int>{rdasiolib::error::carrier_missing});
    EXPECT_EQ(handlers["missing ack"], std::vector<int>{rdasiolib::error::carrier_missing});
    EXPECT_EQ(handlers["none"], std::vector<int>{rdasiolib::error::carrier_missing});
    EXPECT_EQ(LogCount("RemoteSession::SendCmdsInternal: called with empty cmd vector! handler was set, ackHandler was set"), 1);
    EXPECT_EQ(LogCount("]::HandleMissingCarrier(): Carrier 2 is null!"), 1);
    // The line names the selector as it was asked for, 1000 for the active carrier, not the slot
    // it would have led to.
    EXPECT_EQ(LogCount("]::HandleMissingCarrier(): Carrier 1000 is null!"), 1);
}

TEST_F(RemoteSessionTest, SendsDuringASwitchWaitAndGoOutInOrder)
{
    auto router = Add(CarrierType::Router);
    auto udp = Add(CarrierType::UdpToRouter);
    session->SendCmd(CCommand(90), {}, {}, CarrierContainer::kSelectorActive);
    Settle();
    // The Settle() before this matters: 90 has to be on the router before the switch starts, or it
    // would wait with the others.
    session->GetCarrierContainer().SetTransitioning(true);
    session->SendCmd(CCommand(91), {}, {}, CarrierContainer::kSelectorActive);
    session->SendCmd(Marked(92), {}, {}, CarrierContainer::kSelectorPerCommand);
    session->SendCmds({CCommand(93), Marked(94)}, {}, {}, CarrierContainer::kSelectorPerCommand);
    session->SendCmd(CCommand(95), {}, {}, uint32_t(CarrierType::Router));  // slots answer during a switch
    Settle();
    // The vector counts by command, so 91, 92, 93 and 94 make 4. Command 95 names its slot and has
    // already gone out.
    EXPECT_EQ(session->GetPendingSendCount(), 4u);
    EXPECT_EQ(session->GetCarrier(CarrierContainer::kSelectorActive), nullptr);
    EXPECT_EQ(router->Seen(), (std::vector<std::string>{"90:-", "95:-"}));

    // The flag has to be cleared before the resend, because the active selector gives no carrier
    // while it is set.
    session->GetCarrierContainer().SetTransitioning(false);
    session->ResendPendingCmds();
    Settle();
    EXPECT_EQ(session->GetPendingSendCount(), 0u);
    // 95 overtook the waiting commands, but among themselves they keep their order on each
    // carrier: 91 before 93 here, 92 before 94 on UDP.
    EXPECT_EQ(router->Seen(), (std::vector<std::string>{"90:-", "95:-", "91:-", "93:-"}));
    EXPECT_EQ(udp->Seen(), (std::vector<std::string>{"92:-", "94:-"}));
}

TEST_F(RemoteSessionTest, EverySendHandlerRunsExactlyOnceWhateverEndsTheSend)
{
    auto router = Add(CarrierType::Router);
    session->SendCmd(CCommand(90), handlers.Make("answered"), handlers.Make("answered ack"), 1000);
    Settle();
    OnStrand([&] { router->Answer({}); });
    session->SendCmd(CCommand(91), handlers.Make("failed"), handlers.Make("failed ack"), 1000);
    Settle();
    OnStrand([&] { router->Answer(boost::asio::error::connection_reset); });
    // These two are queued but not answered, so ending the carriers is what completes them, with
    // remote_session_ending.
    session->SendCmds({CCommand(92), CCommand(93)}, handlers.Make("removed"), handlers.Make("removed ack"), 1000);
    Settle();
    session->EndAllCarriers(true);
    Settle();
    // With the switch on, the next send is kept as pending and reaches no carrier, so only the end
    // of the session can complete its handlers.
    session->GetCarrierContainer().SetTransitioning(true);
    session->SendCmd(CCommand(94), handlers.Make("pending"), handlers.Make("pending ack"), 1000);
    Settle();
    // The carrier was made with a shared pointer to the session, so the test lets go of both.
    // Settle() cannot follow, as it needs the session's strand; the service is drained directly.
    router.reset();
    session.reset();
    rdtest::DrainService(SessionService());

    const int reset = boost::asio::error::connection_reset;
    const int ending = rdasiolib::error::remote_session_ending;
    const std::map<std::string, std::vector<int>> expected = {
        {"answered", {0}}, {"answered ack", {0}}, {"failed", {reset}}, {"failed ack", {reset}},
        {"removed", {ending}}, {"removed ack", {ending}}, {"pending", {ending}}, {"pending ack", {ending}},
    };
    // Comparing the whole map catches a handler that ran twice, through a second code, and one
    // that did not run, through a missing key.
    EXPECT_EQ(*handlers.codes, expected);
}

// Types 10, 72 and 89 go to the gateway operation, 107 to the stream and 109 to the directed one;
// 90, 108, 110 and 200 are routed. The trailing 2 is the carrier the command came in on, and 0
// marks operations that are not told it.
TEST_F(RemoteSessionTest, ReceivedCommandsReachTheHandlerByType)
{
    for (uint16_t type : {10, 72, 89, 90, 107, 108, 109, 110, 200})
        OnStrand([&] { session->ProcessCommand(CCommand(type), CarrierType::UdpToPartner); });
    EXPECT_EQ(calls, (std::vector<std::string>{"Gateway 10 2", "Gateway 72 2", "Gateway 89 2", "Routed 90 2",
                                               "Stream 107 0", "Routed 108 2", "Directed 109 0", "Routed 110 2",
                                               "Routed 200 2"}));
}

TEST_F(RemoteSessionTest, SessionEndsWithItsLastLiveCarrier)
{
    RemoteSessionManager::AddRemoteSession(session);
    auto router = Add(CarrierType::Router);
    auto udp = Add(CarrierType::UdpToPartner);
    // The state hands the session the end reason and peer address of the carrier being removed.
    // The session keeps both by slot, so index 2 still answers for them once the slot itself is
    // empty.
    auto state = std::make_shared<rdasiolib::CarrierDeactivationState>(CarrierType::UdpToPartner);
    state->SetEndReason(7);
    state->SetPeerAddress(0x0A000002);
    session->RemoveCarrier(CarrierType::UdpToPartner, state, false);
    Settle();
    // The router carrier is still there, so losing the partner carrier neither ends the session
    // nor takes it out of the registry.
    EXPECT_TRUE(calls.empty());
    EXPECT_FALSE(session->IsEnded());
    EXPECT_EQ(RemoteSessionManager::Snapshot().size(), 1u);
    EXPECT_EQ(session->GetCarrierByIndex(2), nullptr);
    EXPECT_EQ(session->GetSavedEndReason(2), 7u);
    EXPECT_TRUE(session->HasSavedEndReason(7));
    EXPECT_EQ(session->GetRemoteAddress(2), 0x0A000002u);
    EXPECT_FALSE(session->IsRouterCarrierGone());
    EXPECT_EQ(session->GetRouterCarrierType(), uint32_t(Carrier::Type_Tcp));

    session->EndAllCarriers(true);
    Settle();
    EXPECT_TRUE(session->IsEnded());
    EXPECT_TRUE(session->IsRouterCarrierGone());
    // The handler's timers are cancelled before it is told of the end, and it is told once.
    EXPECT_EQ(calls, (std::vector<std::string>{"CancelHandlerTimers", "Ended true"}));
    EXPECT_TRUE(RemoteSessionManager::Snapshot().empty());
    EXPECT_EQ(session->GetCarrierByIndex(1), nullptr);
}

TEST_F(RemoteSessionTest, DisconnectStartsTheOrderlyEndOfEveryLiveCarrier)
{
    auto router = Add(CarrierType::Router);
    auto udp = Add(CarrierType::UdpToPartner);
    session->Disconnect(7);
    Settle();
    EXPECT_TRUE(router->IsShutdownStarted());
    EXPECT_TRUE(udp->IsShutdownStarted());
    // Neither has a connection to end over, so both end at once and the session with them.
    EXPECT_TRUE(session->IsEnded());
    EXPECT_EQ(calls, (std::vector<std::string>{"CancelHandlerTimers", "Ended true"}));
}

// A type can be set once, and only away from Unknown. Of the four calls the second is accepted;
// the others leave the type alone and log a line each. The session was counted as Unknown when
// SetUp() made it, so the accepted change moves one count from that gauge to the Ping gauge.
TEST_F(RemoteSessionTest, SessionTypeIsSetOnceFromUnknown)
{
    auto* statistics = rdasiolib::CAsioStatistics::GetInstance();
    const int64_t unknown = statistics->GetGauge(rdasiolib::CAsioStatistics::Gauge_SessionTypeUnknown);
    const int64_t ping = statistics->GetGauge(rdasiolib::CAsioStatistics::Gauge_SessionTypePing);
    session->setSessionType(RemoteSession::SessionType_Unknown);
    session->setSessionType(RemoteSession::SessionType_Ping);
    session->setSessionType(RemoteSession::SessionType_Ping);
    session->setSessionType(RemoteSession::SessionType_RoutingSession);
    EXPECT_EQ(session->GetSessionType(), RemoteSession::SessionType_Ping);
    EXPECT_EQ(statistics->GetGauge(rdasiolib::CAsioStatistics::Gauge_SessionTypeUnknown), unknown - 1);
    EXPECT_EQ(statistics->GetGauge(rdasiolib::CAsioStatistics::Gauge_SessionTypePing), ping + 1);
    // The instance ID in the prefix keeps lines of other sessions out of the counts.
    const std::string prefix = "RemoteSession[" + std::to_string(session->GetInstanceID()) + "]::setSessionType(): ";
    EXPECT_EQ(LogCount(prefix + "Try to set session type from SessionType_Unknown to SessionType_Unknown, ClientID 0"), 1);
    EXPECT_EQ(LogCount(prefix + "Try to set session type from SessionType_Ping to SessionType_Ping, ClientID 0"), 1);
    EXPECT_EQ(LogCount(prefix + "Try to set session type from SessionType_Ping to SessionType_RoutingSession"), 1);
}

TEST_F(RemoteSessionTest, ReadSizeFollowsTypeAndDirection)
{
    struct Row {
        RemoteSession::Direction direction;
        RemoteSession::RemoteSessionType type;
        uint32_t size;
    };
    // A keep-alive connection reads 1024 bytes at a time, main keep-alive and routing sessions
    // 65536, and the remaining types here 8192. Setting Unknown in the last row changes nothing,
    // so it shows the size of a session whose type was not set.
    for (const Row& row : std::vector<Row>{{RemoteSession::Dir_Incoming, RemoteSession::SessionType_KeepAliveConnection, 1024},
                                           {RemoteSession::Dir_Outgoing, RemoteSession::SessionType_MainKeepAliveConnection, 65536},
                                           {RemoteSession::Dir_Incoming, RemoteSession::SessionType_RoutingSession, 65536},
                                           {RemoteSession::Dir_Outgoing, RemoteSession::SessionType_Ping, 8192},
                                           {RemoteSession::Dir_Incoming, RemoteSession::SessionType_Unknown, 8192}}) {
        auto made = Make(row.direction);
        made->setSessionType(row.type);
        EXPECT_EQ(made->GetReadBufferSize(), row.size) << int(row.type);
    }
}

// The ID moves from 0 to 5 once. Setting 0 over 0 and 6 over 5 is refused with a line each, while
// repeating 5 is accepted silently, which gives two lines in all.
TEST_F(RemoteSessionTest, ClientIDIsKeptOnceKnown)
{
    RemoteSessionManager::AddRemoteSession(session);
    session->setClientID(0);
    session->setClientID(5);
    session->setClientID(5);
    session->setClientID(6);
    EXPECT_EQ(session->GetClientID(), 5u);
    const std::string prefix = "RemoteSession[" + std::to_string(session->GetInstanceID()) + "]::setClientID(): ";
    EXPECT_EQ(LogCount(prefix + "trying to set ClientID from 0 to 0, IP 0.0.0.0"), 1);
    EXPECT_EQ(LogCount(prefix + "trying to set ClientID from 5 to 6, IP 0.0.0.0"), 1);
    EXPECT_EQ(LogCount("setClientID()"), 2);
    // The registered session does have client ID 5, but it is outgoing, and this search considers
    // incoming sessions.
    EXPECT_EQ(RemoteSessionManager::FindIncomingByClientID(5, RemoteSession::SessionType_Unknown, nullptr), nullptr);
    auto incoming = Make(RemoteSession::Dir_Incoming);
    RemoteSessionManager::AddRemoteSession(incoming);
    // The ID is set after the session was registered, and the search has to find it all the same.
    incoming->setClientID(5);
    EXPECT_EQ(RemoteSessionManager::FindIncomingByClientID(5, RemoteSession::SessionType_Unknown, nullptr), incoming);
}

TEST_F(RemoteSessionTest, SessionIDsStayInRangeAndWrap)
{
    // With the counter one below the limit, the next ID is kLastSessionID, the one after wraps to
    // kFirstSessionID, and the third is kFirstSessionID + 1. Asking the first session again
    // returns its stored pair and uses up no number.
    RemoteSession::SetSessionIDCounterForTesting(RemoteSession::kLastSessionID - 1);
    const auto first = session->GetOrCreateSessionID();
    EXPECT_EQ(first.number, RemoteSession::kLastSessionID);
    EXPECT_EQ(session->GetOrCreateSessionID(), first);
    EXPECT_EQ(Make(RemoteSession::Dir_Incoming)->GetOrCreateSessionID().number, RemoteSession::kFirstSessionID);
    // GetSessionID() also creates an ID when the session has none yet.
    EXPECT_EQ(Make(RemoteSession::Dir_Incoming)->GetSessionID(), RemoteSession::kFirstSessionID + 1);

    std::map<uint16_t, int> parts;
    for (int i = 0; i < 64; ++i) {
        const auto pair = Make(RemoteSession::Dir_Incoming)->GetOrCreateSessionID();
        EXPECT_GE(pair.number, RemoteSession::kFirstSessionID);
        EXPECT_LE(pair.number, RemoteSession::kLastSessionID);
        EXPECT_LT(pair.randomPart, RemoteSession::kRandomPartLimit);
        ++parts[pair.randomPart];
    }
    // The random parts may repeat by chance, so more than 32 different values out of 64 are asked
    // for and not 64.
    EXPECT_GT(parts.size(), 32u);  // not one fixed value

    RemoteSessionManager::AddRemoteSession(session);
    EXPECT_EQ(RemoteSessionManager::FindBySessionID(first.number), session);
    // Replacing the ID of a registered session must carry over to the lookup, and
    // GetOrCreateSessionID() must then return the given pair without drawing a new one.
    session->SetSessionID(12345678, 99);
    EXPECT_EQ(RemoteSessionManager::FindBySessionID(12345678), session);
    EXPECT_EQ(session->GetCurrentSessionID(), 12345678u);
    EXPECT_EQ(session->GetOrCreateSessionID(), (RemoteSession::SessionIdPair{12345678, 99}));
}

TEST_F(RemoteSessionTest, SessionsCountThemselvesWhileTheyLive)
{
    using Stats = rdasiolib::CAsioStatistics;
    auto* statistics = Stats::GetInstance();
    const int64_t live = statistics->GetGauge(Stats::Gauge_RemoteSessionCount);
    const int64_t incoming = statistics->GetGauge(Stats::Gauge_DirIncoming);
    auto other = Make(RemoteSession::Dir_Incoming);
    EXPECT_EQ(statistics->GetGauge(Stats::Gauge_RemoteSessionCount), live + 1);
    EXPECT_EQ(statistics->GetGauge(Stats::Gauge_DirIncoming), incoming + 1);
    EXPECT_GT(other->GetInstanceID(), session->GetInstanceID());
    // Nothing else holds this session, so the reset destroys it at once and both gauges fall back
    // to the values read before it was made.
    other.reset();
    EXPECT_EQ(statistics->GetGauge(Stats::Gauge_RemoteSessionCount), live);
    EXPECT_EQ(statistics->GetGauge(Stats::Gauge_DirIncoming), incoming);
}

// The carrierProducerContainer factory is left empty, so calling it throws std::bad_function_call
// inside the constructor and make_shared yields no object.
TEST_F(RemoteSessionTest, EmptyFactoryLeavesNoSession)
{
    rdasiolib::RemoteSessionHandlerFactories factories;
    factories.processCommandHandler = [this](RemoteSession& made) { return std::make_unique<RecordingSessionHandler>(made, calls); };
    EXPECT_THROW(std::make_shared<RemoteSession>(RemoteSession::Dir_Outgoing, factories), std::bad_function_call);
}

} // namespace
