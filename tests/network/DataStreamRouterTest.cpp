/*
 * Checks how a data stream router passes packets to subscribers, caches them and completes the two
 * handlers given with each packet. Each test builds a Stream, which ties a router to a meeting
 * control, an owner, an in-memory cache store and participants that record what reaches them. A
 * routed packet may become a command shared by the subscribers, bytes in the store, or both. The
 * handlers are posted to the IO service or travel with the command, so a test must drain the
 * service before it reads completion codes.
 */
#include "network/DataStreamRouter.h"

#include "core/CCommand.h"
#include "ipc/CIOService.h"
#include "network/CDirectStreamReader.h"
#include "network/Subscriber.h"
#include "support/DueTimers.h"
#include "support/HeldIOWorker.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/MeetingStreamFixture.h"
#include "support/MemoryCacheStore.h"
#include "support/RecordingRemoteSender.h"
#include "transport/AsioLibError.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using rdasiolib::CSubscriber;
using rdasiolib::DataStreamRouter;
using rdhelper::ParticipantIdentifier;
using rdtest::RecordingParticipantRouter;

// The end-of-stream test spells this id out as "[7]" in the log line it expects, so both must
// change together.
constexpr uint32_t kStreamId = 7;
constexpr uint32_t kSessionNumber = 1;

// Runs what was posted to the shared IO service; without this call a test could read the
// completion codes before the handlers have run.
void Drain() { rdtest::DrainService(*rdhelper::CIOService::GetIOService()); }

// One stream of a meeting with recording participants.
struct Stream {
    // The router is built in the body because it needs the control and the owner, whose default
    // initializers have run by then. The default capacity, 1u << 20 or 1048576 bytes, is far more
    // than these tests write, so a store fills up only where a test passes a smaller one.
    explicit Stream(bool cached, uint32_t storeBytes = 1u << 20)
        : store(std::make_shared<rdtest::MemoryCacheStore>(4096, storeBytes))
    {
        router = std::make_shared<DataStreamRouter>(control, owner);
        router->m_Properties.streamId = kStreamId;
        router->m_Properties.priority = 200;
        router->m_Properties.flag103 = true;
        router->m_Properties.isCached = cached;
        // An uncached stream still owns a store but gets no writer, so nothing is written there.
        if (cached)
            router->SetCacheWriter(store->CreateWriter(kSessionNumber, kStreamId));
    }

    // Registers the subscriber on both sides, with the router and with the participant. The caller
    // must keep the returned pointer: if it is dropped, the participant goes away and receives
    // nothing, which the first test uses on purpose. A second call with the same id on one stream
    // would fail the first expectation, as the router keeps one subscriber per participant.
    std::shared_ptr<RecordingParticipantRouter> Subscribe(const ParticipantIdentifier& id)
    {
        auto participant = std::make_shared<RecordingParticipantRouter>(id, log);
        auto subscriber = std::make_shared<CSubscriber>(participant, router, factory);
        EXPECT_TRUE(router->AddSubscriber(subscriber));
        EXPECT_TRUE(participant->AddSubscriber(subscriber));
        return participant;
    }

    // Handlers default to empty, for packets whose completion a test does not look at.
    void Route(const rdhelper::CCommand& packet, DataStreamRouter::Handler first = {},
               DataStreamRouter::Handler second = {})
    {
        router->HandleDataStreamPacket(packet, packet.GetData(), std::move(first), std::move(second));
    }

    // Takes the router's own lock around the read, so callers need not hold it.
    uint32_t CachedBytes()
    {
        std::lock_guard<std::recursive_mutex> lock(router->GetLock());
        return router->GetCachedBytes();
    }

    // Packet numbers in the order the participant recorded them, so a comparison checks both which
    // packets arrived and their order.
    std::vector<uint32_t> Numbers(const RecordingParticipantRouter& participant) const
    {
        std::vector<uint32_t> numbers;
        for (const auto& command : participant.Commands())
            numbers.push_back(rdtest::PacketNumber(command->m_Command));
        return numbers;
    }

    // Must stay above the control: members are initialized in declaration order and the control's
    // initializer uses this factory.
    std::shared_ptr<rdtest::CountingCommandFactory> factory = std::make_shared<rdtest::CountingCommandFactory>();
    // This reference keeps the control alive. The router does not, so resetting it makes the
    // router refuse packets.
    std::shared_ptr<rdtest::TestMeetingControl> control = rdtest::MakeStreamTestMeetingControl(factory);
    std::shared_ptr<RecordingParticipantRouter> owner =
        std::make_shared<RecordingParticipantRouter>(ParticipantIdentifier(9, 9));
    std::shared_ptr<rdtest::MemoryCacheStore> store;
    // One log for all participants made by Subscribe. It shows the order of delivery across
    // participants, which their separate command lists cannot. It also holds a reference to each
    // command.
    std::shared_ptr<std::vector<std::pair<ParticipantIdentifier, RecordingParticipantRouter::CommandPtr>>> log =
        std::make_shared<std::vector<std::pair<ParticipantIdentifier, RecordingParticipantRouter::CommandPtr>>>();
    std::shared_ptr<DataStreamRouter> router;
};

// Subscribes (1,2) before (1,1), so that delivery in id order cannot be mistaken for delivery in
// order of subscription.
TEST(DataStreamRouter, EveryLiveSubscriberSharesOnePrioritisedCommandPerPacketInParticipantOrder)
{
    Stream stream(false);
    auto second = stream.Subscribe(ParticipantIdentifier(1, 2));
    auto first = stream.Subscribe(ParticipantIdentifier(1, 1));
    stream.Subscribe(ParticipantIdentifier(1, 3)); // its router is gone at once
    rdtest::CompletionLog completions;

    const rdhelper::CCommand packet = rdtest::MakeDataStreamPacket(kStreamId, 1, 100);
    stream.Route(packet, completions.Handler(), completions.Handler());
    stream.Route(rdtest::MakeDataStreamPacket(kStreamId, 2, 10));

    // Two packets make two commands, and two live participants each take both, hence four log
    // entries. One command per receiver would have made four.
    EXPECT_EQ(stream.factory->made, 2u);
    ASSERT_EQ(stream.log->size(), 4u);
    EXPECT_EQ((*stream.log)[0].first, ParticipantIdentifier(1, 1));
    EXPECT_EQ((*stream.log)[1].first, ParticipantIdentifier(1, 2));
    EXPECT_EQ((*stream.log)[0].second, (*stream.log)[1].second) << "one command shared, not one per receiver";
    // Refers to the command itself, which the log and the participants keep alive, so it must not
    // be used once they are cleared below.
    const rdasiolib::PriorizedCommmand& routed = *first->Commands().at(0);
    EXPECT_EQ(routed.m_Priority, 200);
    EXPECT_TRUE(routed.m_StreamFlag);
    EXPECT_EQ(routed.m_StreamId, kStreamId);
    EXPECT_EQ(routed.m_Command.GetType(), packet.GetType());
    ASSERT_EQ(routed.m_Command.GetLength(), packet.GetLength());
    EXPECT_EQ(0, std::memcmp(routed.m_Command.GetData(), packet.GetData(), packet.GetLength()));
    EXPECT_EQ(second->Commands().at(1)->m_SequenceNumber, routed.m_SequenceNumber + 1);

    // The handlers travel with the command: nothing completes while a queue holds it.
    Drain();
    EXPECT_TRUE(completions.Codes().empty());
    // The log shares ownership of the commands, so clearing the two participants alone would not
    // release them and the handlers would not complete.
    stream.log->clear();
    first->Clear();
    second->Clear();
    Drain();
    ASSERT_EQ(completions.Codes().size(), 2u);
}

// With no subscriber the cache still takes the packet, yet both handlers report an error.
TEST(DataStreamRouter, APacketNobodyTakesIsStillCachedAndCompletesWithAsioLib16Posted)
{
    Stream stream(true);
    rdtest::CompletionLog completions;
    {
        // While this exists, a posted handler cannot run, so a code seen inside the block would
        // mean the router called the handler directly.
        rdtest::HeldIOWorker held;
        stream.Route(rdtest::MakeDataStreamPacket(kStreamId, 1, 100 - 12), completions.Handler(),
                     completions.Handler());
        EXPECT_TRUE(completions.Codes().empty()) << "completed inline";
    }
    Drain();
    ASSERT_EQ(completions.Codes().size(), 2u);
    for (const auto& code : completions.Codes()) {
        EXPECT_EQ(code.value(), 16);
        // The value alone does not identify an error, since other categories may use 16 too, so
        // the category object is compared by address.
        EXPECT_EQ(&code.category(), &rdasiolib::error::GetAsioLibCategory());
        EXPECT_EQ(code.message(), "Unknown AsioLib-Error: 16");
    }
    // A packet takes 17 bytes more in the cache than the size given to its maker: 88 + 17 = 105
    // here, and 20 + 17 = 37 in the tests below.
    EXPECT_EQ(stream.CachedBytes(), 105u);
    EXPECT_EQ(stream.store->Bytes(kSessionNumber, kStreamId).size(), 105u);
}

TEST(DataStreamRouter, AfterAResetOnlyAPacketThatStartsTheStreamIsTakenAndTheCacheStartsAnew)
{
    Stream stream(true);
    auto participant = stream.Subscribe(ParticipantIdentifier(1, 1));
    stream.Route(rdtest::MakeDataStreamPacket(kStreamId, 1, 20));
    stream.router->ResetCache();
    rdtest::CompletionLog completions;
    {
        rdtest::HeldIOWorker held;
        stream.Route(rdtest::MakeDataStreamPacket(kStreamId, 2, 20), completions.Handler(), completions.Handler());
        EXPECT_TRUE(completions.Codes().empty()) << "completed inline";
    }
    Drain();
    // Value-initialized codes mean success: a packet dropped while a reset is pending is no error
    // for its sender, unlike one that nobody takes.
    EXPECT_EQ(completions.Codes(), (std::vector<boost::system::error_code>(2)));
    EXPECT_EQ(stream.Numbers(*participant), (std::vector<uint32_t>{1}));
    EXPECT_EQ(stream.CachedBytes(), 0u);
    EXPECT_TRUE(stream.store->Bytes(kSessionNumber, kStreamId).empty());

    stream.Route(rdtest::MakeDataStreamPacket(kStreamId, 3, 20, DataStreamRouter::kFlagStreamStart));
    EXPECT_EQ(stream.Numbers(*participant), (std::vector<uint32_t>{1, 3}));
    // 37 and not 74: the bytes of packet 1 went with the reset and packet 2 was never cached.
    EXPECT_EQ(stream.CachedBytes(), 37u);
    EXPECT_EQ(stream.store->Bytes(kSessionNumber, kStreamId).size(), 37u);
    // Declared after the stream, so it unlocks before the router that owns the mutex can be
    // destroyed.
    std::lock_guard<std::recursive_mutex> lock(stream.router->GetLock());
    EXPECT_FALSE(stream.router->IsResetPending());
}

// The early subscriber joins while the cache is empty and has nothing to catch up on. The late one
// joins behind 37 cached bytes and has no reader to replay them, so live packets pass it by. Two
// packets give 2 * 37 = 74 bytes, however many subscribers there are.
TEST(DataStreamRouter, OnlyCaughtUpSubscribersOfACachedStreamTakeLivePacketsWhichAreCachedOnce)
{
    Stream stream(true);
    auto early = stream.Subscribe(ParticipantIdentifier(1, 1));
    stream.Route(rdtest::MakeDataStreamPacket(kStreamId, 1, 20));
    auto late = stream.Subscribe(ParticipantIdentifier(1, 2)); // has 32 bytes to replay
    stream.Route(rdtest::MakeDataStreamPacket(kStreamId, 2, 20));
    EXPECT_EQ(stream.Numbers(*early), (std::vector<uint32_t>{1, 2}));
    EXPECT_TRUE(late->Commands().empty());
    EXPECT_EQ(stream.CachedBytes(), 74u);
    EXPECT_EQ(stream.store->Bytes(kSessionNumber, kStreamId).size(), 74u);
}

// A store that keeps nothing, or that is full, must leave nobody waiting for bytes it does not
// keep: late subscribers take the live packets.
TEST(DataStreamRouter, WhereNoStoreKeepsThePacketsNoBytesAreCountedAndLateSubscribersTakeThemLive)
{
    // Spans both cases, so the single "store full" line expected at the end also shows that the
    // direct writer logs none.
    rdtest::LogCapture capture(0);
    struct Case {
        const char* what;
        bool direct;
        uint32_t storeBytes;
    };
    // With 80 bytes, packets 1 and 2 fill 74. Packet 3 would need 111, so it ends caching and the
    // count falls to 0.
    for (const Case& c : {Case{"a store that keeps nothing", true, 0}, Case{"a store full after two packets", false, 80}}) {
        Stream stream(true, c.storeBytes);
        if (c.direct)
            stream.router->SetCacheWriter(rdnetwork::CDirectStreamWriterFactory().CreateWriter(1, kStreamId));
        stream.Route(rdtest::MakeDataStreamPacket(kStreamId, 1, 20));
        stream.Route(rdtest::MakeDataStreamPacket(kStreamId, 2, 20));
        auto late = stream.Subscribe(ParticipantIdentifier(1, 2));
        stream.Route(rdtest::MakeDataStreamPacket(kStreamId, 3, 20));
        stream.Route(rdtest::MakeDataStreamPacket(kStreamId, 4, 20));
        EXPECT_EQ(stream.CachedBytes(), 0u) << c.what;
        EXPECT_FALSE(stream.router->IsCaching()) << c.what;
        // In the direct case no bytes were ever counted, so the late subscriber is caught up at
        // once and takes 3 and 4. In the full case it joins behind 74 bytes; packet 3 is the one
        // that ends caching, and live delivery to it begins with 4.
        EXPECT_EQ(stream.Numbers(*late), c.direct ? (std::vector<uint32_t>{3, 4}) : (std::vector<uint32_t>{4}))
            << c.what;
        auto later = stream.Subscribe(ParticipantIdentifier(1, 3));
        stream.Route(rdtest::MakeDataStreamPacket(kStreamId, 5, 20));
        EXPECT_EQ(stream.Numbers(*later), (std::vector<uint32_t>{5})) << c.what;
        // A reset starts the cache again.
        stream.router->ResetCache();
        // The start flag is needed here, as the router drops other packets after a reset. The
        // emptied store has room for 37 of its 80 bytes, so counting resumes, while the direct
        // writer stays at 0.
        stream.Route(rdtest::MakeDataStreamPacket(kStreamId, 6, 20, DataStreamRouter::kFlagStreamStart));
        EXPECT_EQ(stream.CachedBytes(), c.direct ? 0u : 37u) << c.what;
    }
    EXPECT_EQ(rdtest::CountContaining(capture.Lines(), "cache store full after 74 bytes, caching ends"), 1);
}

TEST(DataStreamRouter, WithoutItsMeetingControlOrCommandFactoryAPacketIsRefusedWithError14)
{
    rdtest::LogCapture capture(0);
    for (bool controlGone : {true, false}) {
        Stream stream(false);
        stream.Subscribe(ParticipantIdentifier(1, 1));
        std::shared_ptr<DataStreamRouter> router;
        if (controlGone) {
            stream.control.reset();
            router = stream.router;
        } else {
            auto control = rdtest::MakeStreamTestMeetingControl(nullptr);
            router = std::make_shared<DataStreamRouter>(control, stream.owner);
            // Keeps the new control alive beyond this block; otherwise the router would find no
            // control and the factory check would not be reached.
            stream.control = control;
        }
        rdtest::CompletionLog completions;
        const rdhelper::CCommand packet = rdtest::MakeDataStreamPacket(kStreamId, 1, 20);
        {
            rdtest::HeldIOWorker held;
            router->HandleDataStreamPacket(packet, packet.GetData(), completions.Handler(), completions.Handler());
            EXPECT_TRUE(completions.Codes().empty()) << "completed inline";
        }
        Drain();
        // Here the code belongs to the system category, not to the AsioLib one used for a packet
        // nobody takes.
        EXPECT_EQ(completions.Codes(),
                  (std::vector<boost::system::error_code>(2, {14, boost::system::system_category()})));
        EXPECT_TRUE(stream.log->empty());
    }
    const auto lines = capture.Lines();
    EXPECT_EQ(rdtest::CountContaining(lines, "DataStreamRouter::HandleDataStreamPacket(): MeetingControl NULL"), 1);
    EXPECT_EQ(rdtest::CountContaining(lines, "DataStreamRouter::HandleDataStreamPacket(): PriorizedCommandFactory NULL"),
              1);
}

TEST(DataStreamRouter, TheEndOfACachedStreamIsLoggedOnlyWithACacheWriterAndTheLastPacketBit)
{
    struct Case {
        bool cached;
        bool writer;
        uint8_t flags;
        int lines;
    };
    for (const Case& c : {Case{true, true, DataStreamRouter::kFlagLastPacket, 1}, Case{true, true, 0, 0},
                          Case{true, false, DataStreamRouter::kFlagLastPacket, 0},
                          Case{false, false, DataStreamRouter::kFlagLastPacket, 0}}) {
        // Made anew for each case, so lines from an earlier case are not counted again.
        rdtest::LogCapture capture(0);
        Stream stream(c.cached);
        if (!c.writer)
            stream.router->SetCacheWriter(nullptr);
        stream.Route(rdtest::MakeDataStreamPacket(kStreamId, 41, 20, c.flags));
        EXPECT_EQ(rdtest::CountContaining(capture.Lines(),
                                          "DataStreamRouter[7]::HandleDataStreamPacket(): end of cached stream, packet=41"),
                  c.lines)
            << c.cached << c.writer << int(c.flags);
    }
}

// The second subscriber has the same participant id, so it is refused and the first stays in
// place.
TEST(DataStreamRouter, KeepsOneSubscriberPerParticipantAndARemovedSubscriberStopsReplaying)
{
    Stream stream(true);
    stream.Route(rdtest::MakeDataStreamPacket(kStreamId, 1, 20));
    auto participant = std::make_shared<RecordingParticipantRouter>(ParticipantIdentifier(1, 5));
    auto subscriber = std::make_shared<CSubscriber>(participant, stream.router, stream.factory);
    auto again = std::make_shared<CSubscriber>(participant, stream.router, stream.factory);
    EXPECT_TRUE(stream.router->AddSubscriber(subscriber));
    EXPECT_FALSE(stream.router->AddSubscriber(again));
    EXPECT_EQ(stream.router->GetSubscriber(participant->GetId()), subscriber);
    stream.Subscribe(ParticipantIdentifier(9, 1)); // ordered by its high word first
    // The second number is compared first, so 1 sorts before 5 although 9 is greater than 1. The
    // id (9,1) is listed even though its participant was not kept.
    EXPECT_EQ(stream.router->GetSubscriberIds(),
              (std::vector<ParticipantIdentifier>{ParticipantIdentifier(9, 1), ParticipantIdentifier(1, 5)}));

    subscriber->SetReader(stream.store->CreateReader(subscriber->MakeReadCallback(), kSessionNumber, kStreamId));
    EXPECT_TRUE(stream.router->RemoveSubscriber(participant->GetId()));
    EXPECT_FALSE(stream.router->RemoveSubscriber(participant->GetId()));
    EXPECT_FALSE(subscriber->HasReader());
    // The local pointer keeps the subscriber alive after its removal, so it is the removal, which
    // took its reader, that makes this call read nothing from a store that holds packet 1.
    subscriber->StartReading();
    Drain();
    EXPECT_TRUE(participant->Commands().empty());
    EXPECT_EQ(stream.store->PartsRead(), 0u);
}

// Uses plain participant routers with recording senders as remote sessions, so a command counts as
// sent when it reaches the session. A separate router is needed because the owner is given at
// construction.
TEST(DataStreamRouter, SendsSingleCommandsStraightToItsLiveSubscribersOrToItsOwner)
{
    Stream stream(false);
    auto ownerSender = std::make_shared<rdtest::RecordingRemoteSender>(1);
    auto owner = std::make_shared<rdasiolib::CParticipantRouter>(ParticipantIdentifier(9, 9));
    owner->SetRemoteSession(ownerSender);
    auto router = std::make_shared<DataStreamRouter>(stream.control, owner);
    std::vector<std::shared_ptr<rdtest::RecordingRemoteSender>> senders;
    std::vector<std::shared_ptr<rdasiolib::CParticipantRouter>> participants;
    for (int32_t i = 1; i <= 3; ++i) {
        senders.push_back(std::make_shared<rdtest::RecordingRemoteSender>(10 + i));
        participants.push_back(std::make_shared<rdasiolib::CParticipantRouter>(ParticipantIdentifier(1, i)));
        participants.back()->SetRemoteSession(senders.back());
        EXPECT_TRUE(router->AddSubscriber(std::make_shared<CSubscriber>(participants.back(), router, stream.factory)));
    }
    // Its sender lives on in the other vector, so the test can still check that nothing reached
    // it.
    participants[1].reset(); // gone: skipped

    const rdhelper::CCommand notice(57, reinterpret_cast<const uint8_t*>("abc"), 3);
    router->SendToSubscribers(notice);
    EXPECT_EQ(senders[0]->Commands().size(), 1u);
    EXPECT_TRUE(senders[1]->Commands().empty());
    EXPECT_EQ(senders[2]->Commands().size(), 1u);
    EXPECT_TRUE(ownerSender->Commands().empty());

    EXPECT_TRUE(router->SendToOwner(notice));
    EXPECT_EQ(ownerSender->Commands().size(), 1u);
    // The router does not keep its owner alive, so once this last reference is gone sending
    // reports false.
    owner.reset();
    EXPECT_FALSE(router->SendToOwner(notice));
}

} // namespace
