// The pseudo router's senders and participant routers: what each sender delivers and where, that
// every handler it accepts completes exactly once and never inside the send, and the error of a
// send that delivered nothing.
#include "core/BCommand.h"
#include "core/CCommand.h"
#include "core/CCommandType.h"
#include "core/LogRepeatLimiter.h"
#include "ipc/CIOService.h"
#include "network/CCommandSender.h"
#include "network/MeetingCommandReceiver.h"
#include "network/PseudoRemoteSenders.h"
#include "network/PseudoRouterFactories.h"
#include "network/RDSessionInformation.h"
#include "network/RDSessionInformationManager.h"
#include "network/StreamManagerAsio.h"
#include "support/DueTimers.h"
#include "support/FakeRemoteSession.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/RecordingRemoteSender.h"
#include "transport/PriorizedCommmand.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pseudosenderstest {
namespace {

using rdhelper::BCommand;
using rdhelper::CCommand;
using rdnetwork::CLoopbackSender;
using rdnetwork::CRelaySender;
using Handler = rdasiolib::IRemoteSender::Handler;
using Outcomes = std::map<std::string, std::vector<std::string>>;

constexpr uint32_t kActive = rdasiolib::IRemoteSender::kActiveCarrier;

CCommand MeetingCCommand(uint8_t type, uint32_t marker = 0)
{
    BCommand command(type, BCommand::ClassMeeting);
    command.SetParamU32(3, marker);
    const rdhelper::ByteArrayTuple bytes = command.Serialize();
    return CCommand(rdhelper::CMD_MEETING_CONTROL, bytes.data.get(), bytes.length);
}

CCommand StreamPacket(uint8_t marker)
{
    const uint8_t data[] = {12, 0, 1, 0, 1, 0, 0, 0, 17, 0, 0, 0, marker};
    return CCommand(rdhelper::CMD_DATA_STREAM, data, sizeof data);
}

std::string Text(const boost::system::error_code& error)
{
    return error ? std::string(error.category().name()) + ":" + std::to_string(error.value()) : "ok";
}

// Keeps the packets handed to it instead of reading them.
class PacketKeepingStreams : public rdnetwork::StreamManagerAsio {
public:
    using StreamManagerAsio::StreamManagerAsio;
    void PostIncomingStreamCommand(const CCommand& packet, bool) override
    {
        std::lock_guard lock(m_Lock);
        markers.push_back(packet.GetData()[packet.GetLength() - 1]);
    }
    std::vector<int> Markers()
    {
        std::lock_guard lock(m_Lock);
        return markers;
    }

private:
    std::mutex m_Lock;
    std::vector<int> markers;
};

// Records the commands the relay hands it and completes them at once, as a failed write may.
class RecordingTransport : public rdtest::FakeRemoteSession {
public:
    RecordingTransport() : FakeRemoteSession(Dir_Outgoing, SessionType_Unknown) {}
    void SendCmd(const CCommand& command, Handler completion, Handler ackHandler, uint32_t selector) override
    {
        {
            std::lock_guard lock(m_Lock);
            sent.push_back({command.GetType(), selector});
        }
        if (completion)
            completion({});
        if (ackHandler)
            ackHandler({});
    }
    void Disconnect(uint32_t reason) override
    {
        std::lock_guard lock(m_Lock);
        disconnects.push_back(reason);
    }
    std::vector<std::pair<uint16_t, uint32_t>> Sent()
    {
        std::lock_guard lock(m_Lock);
        return sent;
    }

    std::mutex m_Lock;
    std::vector<std::pair<uint16_t, uint32_t>> sent;
    std::vector<uint32_t> disconnects;
};

class PseudoSendersTest : public ::testing::Test {
protected:
    PseudoSendersTest()
    {
        session->RemoteSessionID = 31;
        session->RemoteSession = transport;
        streams = new PacketKeepingStreams(*session);
        session->StreamManagerMember.reset(streams);
        session->CCommandSenderMember->FilterSignal.connect([this](const CCommand& command) {
            std::lock_guard lock(m_Lock);
            toRouter.push_back(command.GetType());
            return true;
        });
        session->MeetingCommandReceiverMember->NotifySignal.connect([this](BCommand& command) {
            std::lock_guard lock(m_Lock);
            delivered.push_back(int(command.GetParamU32(3).value));
        });
    }

    // A handler that records its outcome under `name`, marked when it ran inside the send (on
    // the test's thread rather than the I/O worker).
    Handler Make(const std::string& name)
    {
        return [this, name](const boost::system::error_code& error) {
            const bool inSend = std::this_thread::get_id() == m_TestThread;
            std::lock_guard lock(m_Lock);
            outcomes[name].push_back((inSend ? "inline " : "") + Text(error));
        };
    }
    Outcomes Taken()
    {
        std::lock_guard lock(m_Lock);
        return std::exchange(outcomes, {});
    }
    std::vector<int> Delivered()
    {
        std::lock_guard lock(m_Lock);
        return delivered;
    }
    std::vector<uint16_t> ToRouter()
    {
        std::lock_guard lock(m_Lock);
        return toRouter;
    }
    static void Settle()
    {
        for (int round = 0; round < 4; ++round)
            rdtest::DrainService(*rdhelper::CIOService::GetIOService());
    }

    rdnetwork::RDSessionInformationManager registry;
    std::shared_ptr<rdnetwork::RDSessionInformation> session = registry.CreateSession(0);
    std::shared_ptr<RecordingTransport> transport = std::make_shared<RecordingTransport>();
    PacketKeepingStreams* streams = nullptr;
    std::shared_ptr<CLoopbackSender> loopback = std::make_shared<CLoopbackSender>(session);
    std::shared_ptr<CRelaySender> relay = std::make_shared<CRelaySender>(session);

    const std::thread::id m_TestThread = std::this_thread::get_id();
    std::mutex m_Lock;
    Outcomes outcomes;
    std::vector<int> delivered;
    std::vector<uint16_t> toRouter;
};

TEST_F(PseudoSendersTest, LoopbackDeliversIntoTheSessionInSendOrderAndCompletesEachHandlerOnceLater)
{
    loopback->Send(MeetingCCommand(3, 1), Make("m1"), Make("m1 ack"), kActive);
    loopback->Send(StreamPacket(7), Make("s7"), {}, 5);
    loopback->PostSend(MeetingCCommand(3, 2), {}, Make("m2 ack"), kActive);
    loopback->SendCommand(StreamPacket(8), Make("s8"), {}, kActive);
    loopback->Send(MeetingCCommand(3, 3), {}, {}, kActive);
    Settle();
    EXPECT_EQ(Delivered(), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(streams->Markers(), (std::vector<int>{7, 8}));
    EXPECT_EQ(Taken(), (Outcomes{{"m1", {"ok"}}, {"m1 ack", {"ok"}}, {"s7", {"ok"}}, {"m2 ack", {"ok"}}, {"s8", {"ok"}}}));
    EXPECT_TRUE(ToRouter().empty());
    EXPECT_EQ(loopback->GetRemoteSessionID(), 0u);
    EXPECT_EQ(loopback->GetRemoteSessionId(), 0u);
    EXPECT_EQ(relay->GetRemoteSessionID(), 0u);
}

// Routed records share the queue with the sender's own commands: one order for both, from any
// thread, and each record (with the completion it holds) let go once delivered.
TEST_F(PseudoSendersTest, LoopbackKeepsRoutedRecordsInLineWithItsOwnSendsAndLetsEachGoOnceDelivered)
{
    const auto routed = [this](uint8_t marker, const std::string& name) {
        return rdnetwork::CPriorizedCommandUDPDataFactory().Create(StreamPacket(marker), 3, 1, 1, 17,
                                                                   name.empty() ? Handler() : Make(name),
                                                                   name.empty() ? Handler() : Make(name + " ack"));
    };
    std::shared_ptr<rdasiolib::PriorizedCommmand> record = routed(2, "r2");
    const std::weak_ptr<rdasiolib::PriorizedCommmand> watched = record;
    loopback->Send(StreamPacket(1), Make("s1"), {}, kActive);
    loopback->SendRouted(record);
    record.reset();
    loopback->Send(StreamPacket(3), {}, Make("s3 ack"), kActive);
    Settle();
    EXPECT_EQ(streams->Markers(), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(Taken(), (Outcomes{{"s1", {"ok"}}, {"r2", {"ok"}}, {"r2 ack", {"ok"}}, {"s3 ack", {"ok"}}}));
    EXPECT_TRUE(watched.expired());

    // Two threads at once, while the worker delivers: each thread's sends arrive in its order.
    constexpr int kEach = 100;
    std::thread other([&] {
        for (int i = 0; i < kEach; ++i)
            loopback->Send(StreamPacket(uint8_t(10 + i)), {}, {}, kActive);
    });
    for (int i = 0; i < kEach; ++i)
        loopback->SendRouted(routed(uint8_t(120 + i), ""));
    other.join();
    Settle();
    const std::vector<int> markers = streams->Markers();
    ASSERT_EQ(markers.size(), size_t(3 + 2 * kEach));
    std::vector<int> own, shared;
    for (auto marker = markers.begin() + 3; marker != markers.end(); ++marker)
        (*marker >= 120 ? shared : own).push_back(*marker);
    ASSERT_EQ(own.size(), size_t(kEach));
    for (int i = 0; i < kEach; ++i) {
        EXPECT_EQ(own[size_t(i)], 10 + i);
        EXPECT_EQ(shared[size_t(i)], 120 + i);
    }
}

TEST_F(PseudoSendersTest, LoopbackReportsAnErrorWhenItDeliveredNothing)
{
    loopback->Send(CCommand(rdhelper::CMD_DATA_DIRECTED, nullptr, 0), Make("directed"), Make("directed ack"), kActive);
    const auto orphan = std::make_shared<CLoopbackSender>(std::weak_ptr<rdnetwork::RDSessionInformation>());
    orphan->Send(MeetingCCommand(3, 9), Make("no session"), Make("no session ack"), kActive);
    Settle();
    EXPECT_EQ(Taken(), (Outcomes{{"directed", {"AsioLib:16"}},
                                 {"directed ack", {"AsioLib:16"}},
                                 {"no session", {"AsioLib:14"}},
                                 {"no session ack", {"AsioLib:14"}}}));
    EXPECT_TRUE(Delivered().empty());
}

TEST_F(PseudoSendersTest, RelayPassesEachTypeOnItsWayAndCompletesEachHandlerOncePosted)
{
    rdtest::LogCapture log;
    relay->Send(MeetingCCommand(3), Make("57"), Make("57 ack"), 7);
    relay->Send(StreamPacket(1), Make("107"), {}, kActive);
    // The handler stands for both handlers of the transport, yet runs once.
    relay->Send(CCommand(rdhelper::CMD_MEETING_AUTHENTICATION, nullptr, 0), Make("59"), {}, kActive);
    relay->Send(CCommand(rdhelper::CMD_MEETING_AUTHENTICATION, nullptr, 0), Make("59b"), Make("59b ack"), kActive);
    relay->Send(CCommand(rdhelper::CMD_DATA_DIRECTED, nullptr, 0), Make("109"), Make("109 ack"), kActive);
    Settle();
    EXPECT_EQ(ToRouter(), (std::vector<uint16_t>{57, 107}));
    EXPECT_EQ(transport->Sent(), (std::vector<std::pair<uint16_t, uint32_t>>{{59, 1}, {59, 1}}));
    EXPECT_EQ(Taken(), (Outcomes{{"57", {"ok"}},
                                 {"57 ack", {"ok"}},
                                 {"107", {"ok"}},
                                 {"59", {"ok"}},
                                 {"59b", {"ok"}},
                                 {"59b ack", {"ok"}},
                                 {"109", {"AsioLib:16"}},
                                 {"109 ack", {"AsioLib:16"}}}));
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "CRelaySender::SendInternal(): Unexpected Command"), 1);
}

TEST_F(PseudoSendersTest, RelayWithoutASessionFailsWithNoGatewaySession)
{
    const auto orphan = std::make_shared<CRelaySender>(std::weak_ptr<rdnetwork::RDSessionInformation>());
    orphan->Send(MeetingCCommand(3), Make("no record"), Make("no record ack"), kActive);
    session->RemoteSession.reset();
    relay->Send(CCommand(rdhelper::CMD_MEETING_AUTHENTICATION, nullptr, 0), Make("no transport"), {}, kActive);
    relay->Send(StreamPacket(1), {}, Make("no transport ack"), kActive);
    Settle();
    EXPECT_EQ(Taken(), (Outcomes{{"no record", {"AsioLib:14"}},
                                 {"no record ack", {"AsioLib:14"}},
                                 {"no transport", {"AsioLib:14"}},
                                 {"no transport ack", {"AsioLib:14"}}}));
    EXPECT_TRUE(ToRouter().empty());
    EXPECT_TRUE(transport->Sent().empty());
}

TEST_F(PseudoSendersTest, ABatchIsSentInOrderAndCompletesOnceWithTheFirstFailure)
{
    const auto batch = [](std::vector<CCommand> commands) {
        return std::make_shared<const rdasiolib::IRemoteSender::Commands>(std::move(commands));
    };
    loopback->SendCommands(batch({MeetingCCommand(3, 1), StreamPacket(5), MeetingCCommand(3, 2)}), Make("all"),
                           Make("all ack"), kActive);
    loopback->SendCommands(batch({MeetingCCommand(3, 3), CCommand(rdhelper::CMD_DATA_DIRECTED, nullptr, 0),
                                  MeetingCCommand(3, 4)}),
                           Make("one fails"), {}, kActive);
    relay->SendCommands(batch({MeetingCCommand(3), MeetingCCommand(4), StreamPacket(6)}), Make("relayed"), {},
                        kActive);
    loopback->SendCommands(batch({}), Make("empty"), {}, kActive);
    loopback->SendCommands(nullptr, Make("none"), {}, kActive);
    Settle();
    EXPECT_EQ(Delivered(), (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(streams->Markers(), std::vector<int>{5});
    EXPECT_EQ(ToRouter(), (std::vector<uint16_t>{57, 57, 107}));
    EXPECT_EQ(Taken(), (Outcomes{{"all", {"ok"}},
                                 {"all ack", {"ok"}},
                                 {"one fails", {"AsioLib:16"}},
                                 {"relayed", {"ok"}},
                                 {"empty", {"ok"}},
                                 {"none", {"ok"}}}));
}

TEST_F(PseudoSendersTest, OnlyTheLoopbackDisconnectEndsTheSessionsTransport)
{
    relay->Disconnect(3);
    loopback->Disconnect(22);
    EXPECT_EQ(transport->disconnects, std::vector<uint32_t>{22});
    session->RemoteSession.reset();
    loopback->Disconnect(23);
    EXPECT_EQ(transport->disconnects, std::vector<uint32_t>{22});
}

class ParticipantPseudoRouterTest : public PseudoSendersTest {
protected:
    std::shared_ptr<rdasiolib::CParticipantRouter> MakeParticipant()
    {
        rdhelper::CParticipant participant(rdhelper::ParticipantIdentifier(42, 7));
        BCommand join(4, BCommand::ClassMeeting);
        participant.AddToCommand(join);
        return rdnetwork::CParticipantPseudoRouterFactory().CreateRouter(join);
    }
    std::shared_ptr<rdasiolib::PriorizedCommmand> Prioritised(const CCommand& command, const std::string& name)
    {
        return rdnetwork::CPriorizedCommandUDPDataFactory().Create(command, 3, 1, 1, 17, Make(name),
                                                                   Make(name + " ack"));
    }
};

TEST_F(ParticipantPseudoRouterTest, HandsEachCommandStraightToTheParticipantsSenderAfterItsHook)
{
    const auto participant = MakeParticipant();
    ASSERT_TRUE(std::dynamic_pointer_cast<rdnetwork::CParticipantPseudoRouter>(participant));
    const auto sender = std::make_shared<rdtest::RecordingRemoteSender>();
    participant->SetRemoteSession(sender);
    const auto first = Prioritised(StreamPacket(1), "first");
    int hooked = 0;
    first->m_OnDequeued = [&] {
        EXPECT_EQ(sender->CommandCount(), 0u) << "the hook runs before the send";
        ++hooked;
    };
    participant->SendPriorizedCommand(first);
    participant->SendPriorizedCommand(Prioritised(MeetingCCommand(3), "second"));
    EXPECT_EQ(hooked, 1);
    ASSERT_EQ(sender->Commands().size(), 2u);
    EXPECT_EQ(sender->Commands()[0].GetType(), rdhelper::CMD_DATA_STREAM);
    EXPECT_TRUE(sender->SelectorsOk());
    EXPECT_EQ(participant->GetBytesInQueue(), 0u);
    Settle();
    // The recording sender completes inside its send.
    EXPECT_EQ(Taken(), (Outcomes{{"first", {"inline ok"}},
                                 {"first ack", {"inline ok"}},
                                 {"second", {"inline ok"}},
                                 {"second ack", {"inline ok"}}}));
}

TEST_F(ParticipantPseudoRouterTest, WithoutASenderEachCommandFailsOnceAndTheLineIsLimited)
{
    rdtest::LogCapture log;
    const auto participant = MakeParticipant();
    for (int i = 0; i < 20; ++i)
        participant->SendPriorizedCommand(Prioritised(StreamPacket(1), "lost"));
    Settle();
    const Outcomes taken = Taken();
    EXPECT_EQ(taken.at("lost"), std::vector<std::string>(20, "AsioLib:14"));
    EXPECT_EQ(taken.at("lost ack"), std::vector<std::string>(20, "AsioLib:14"));
    const rdhelper::ParticipantIdentifier id = participant->GetId();
    const int lines = rdtest::CountContaining(log.Lines(), "CParticipantPseudoRouter[" + std::to_string(id.GetHigh()) +
                                                               "," + std::to_string(id.GetLow()) +
                                                               "]::SendPriorizedCommand(): RemoteSession not valid");
    EXPECT_GE(lines, 1);
    EXPECT_LE(lines, int(rdhelper::LogRepeatLimiter::kLinesPerWindow));
}

} // namespace
} // namespace pseudosenderstest

namespace pseudosenderstest {
namespace {

// A record's room serves the next packet, but its handlers and hook go when it is released: the
// packet completes then, not when the record is taken again. Large records are not kept.
TEST(PriorizedCommandUDPDataFactoryTest, AReleasedRecordLetsGoOfItsHandlersAndItsRoomServesTheNextPacket)
{
    rdnetwork::CPriorizedCommandUDPDataFactory factory;
    const auto held = std::make_shared<int>(0);
    const Handler handler = [held](const boost::system::error_code&) {};
    std::shared_ptr<rdasiolib::PriorizedCommmand> first = factory.Create(StreamPacket(1), 3, 10, 1, 17, handler, handler);
    first->m_OnDequeued = [held] {};
    const rdasiolib::PriorizedCommmand* const address = first.get();
    EXPECT_EQ(held.use_count(), 5);
    first.reset();
    EXPECT_EQ(held.use_count(), 2) << "only the test's handler holds it";
    EXPECT_EQ(factory.KeptRecords(), 1u);

    CCommand packet = StreamPacket(2);
    packet.SetSendClass(9);
    const auto second = factory.Create(packet, 5, 11, 0, 18, {}, {});
    EXPECT_EQ(second.get(), address);
    EXPECT_EQ(factory.KeptRecords(), 0u);
    EXPECT_EQ(second->m_Command.GetType(), rdhelper::CMD_DATA_STREAM);
    ASSERT_EQ(second->m_Command.GetLength(), packet.GetLength());
    EXPECT_EQ(std::memcmp(second->m_Command.GetData(), packet.GetData(), packet.GetLength()), 0);
    EXPECT_EQ(second->m_Command.GetSendClass(), 9u);
    EXPECT_EQ((std::vector<uint32_t>{uint32_t(second->m_Priority), second->m_SequenceNumber, second->m_StreamId,
                                     second->m_StreamFlag, second->m_CommandVersion}),
              (std::vector<uint32_t>{5, 11, 18, 0, 1}));
    EXPECT_FALSE(second->m_OnDequeued);
    EXPECT_FALSE(second->m_CompletionHandler);

    const std::vector<uint8_t> large(rdnetwork::CPriorizedCommandUDPDataFactory::kKeptBytes + 1, 12);
    factory.Create(CCommand(rdhelper::CMD_DATA_STREAM, large.data(), uint32_t(large.size())), 3, 12, 1, 17, {}, {});
    EXPECT_EQ(factory.KeptRecords(), 0u);
}

} // namespace
} // namespace pseudosenderstest
