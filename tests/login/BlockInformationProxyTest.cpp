#include "login/BlockInformationProxy.h"

#include "core/BCommand.h"
#include "ipc/InterProcessBase.h"
#include "platform/MonotonicClock.h"
#include "support/BlockStoreLink.h"
#include "support/Eventually.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace blockinformationproxytest {
namespace {

using rdclientbase::BlockInformation;
using rdhelper::BCommand;
using rdinterprocessbase::InterProcessBase;
using rdshared::BlockInformationProxy;
using Proxy = std::shared_ptr<BlockInformationProxy>;

// Records what is sent and keeps the reply callbacks for the test to answer; with `realLink` the
// link's own registry takes them, so they time out on the monotonic clock.
class QueryLink : public InterProcessBase {
public:
    explicit QueryLink(bool realLink = false) : InterProcessBase(ProcessTypeGUI, {}), m_realLink(realLink) {}

    uint32_t SendCommand(BCommand& command, uint32_t mask, ReplyCallback callback, uint32_t timeout,
                         bool onlyIfConnected) override
    {
        const uint32_t id = m_realLink ? InterProcessBase::SendCommand(command, 0, callback, timeout, onlyIfConnected) : 1;
        std::lock_guard held(lock);
        sent.push_back({command, mask, timeout});
        callbacks.push_back(std::move(callback));
        return id;
    }

    struct Sent {
        BCommand command;
        uint32_t mask;
        uint32_t timeout;
    };
    std::size_t Count()
    {
        std::lock_guard held(lock);
        return sent.size();
    }

    std::mutex lock;
    std::vector<Sent> sent;
    std::vector<ReplyCallback> callbacks;

protected:
    void EventConnectFailed() override {}
    void EventReadFailed() override {}
    void TerminateProcess() override {}

private:
    const bool m_realLink;
};

class BlockInformationProxyTest : public ::testing::Test {
protected:
    void Install(bool realLink = false)
    {
        link = std::make_shared<QueryLink>(realLink);
        rdshared::InterProcessSharedInstance.Set(link);
    }
    ~BlockInformationProxyTest() override { rdshared::InterProcessSharedInstance.Reset(); }

    // Create on a thread of its own, as the login runs it; returns once the query is out.
    std::future<Proxy> StartCreate(uint32_t partnerId)
    {
        const std::size_t before = link->Count();
        auto created = std::async(std::launch::async, [partnerId] { return BlockInformationProxy::Create(partnerId); });
        EXPECT_TRUE(rdtest::Eventually([&] { return link->Count() > before; }));
        return created;
    }

    void Answer(std::size_t index, const BCommand& answer)
    {
        InterProcessBase::ReplyCallback callback;
        {
            std::lock_guard held(link->lock);
            callback = link->callbacks.at(index);
        }
        callback(std::make_shared<BCommand>(answer), rdclientbase::CallbackAnswered);
    }

    static BCommand AnswerWith(uint32_t blockedUntil, uint32_t level, int32_t failed)
    {
        BCommand answer(46, BCommand::ClassIpcControl);
        answer.SetParamU32(2, blockedUntil);
        answer.SetParamU32(3, level);
        answer.SetParamInt32(6, failed);
        return answer;
    }

    std::shared_ptr<QueryLink> link;
};

TEST_F(BlockInformationProxyTest, FetchedRecordOnlyGrowsAndItsGrowthGoesBack)
{
    Install();
    auto created = StartCreate(501);
    {
        std::lock_guard held(link->lock);
        const QueryLink::Sent& query = link->sent.at(0);
        EXPECT_EQ(query.command.GetType(), 46);
        EXPECT_EQ(query.command.GetParamU8(254).value, 1);
        EXPECT_EQ(query.command.GetParamU32(1).value, 501u);
        EXPECT_EQ(query.command.GetParamU8(4).value, 1);
        EXPECT_FALSE(query.command.HasParam(2));
        EXPECT_EQ(query.mask, 1u);
        EXPECT_EQ(query.timeout, 2u);
        EXPECT_TRUE(link->callbacks.at(0));
    }
    Answer(0, AnswerWith(100, 2, 3));
    Proxy proxy = created.get();
    EXPECT_TRUE(proxy->IsFromService());
    EXPECT_EQ(proxy->GetBlockedUntil(), 100u);
    EXPECT_EQ(proxy->GetBlockLevel(), 2u);
    EXPECT_EQ(proxy->GetFailedAttempts(), 3);

    proxy->SetBlockedUntil(160);
    proxy->SetBlockedUntil(90);
    EXPECT_EQ(proxy->GetBlockedUntil(), 160u);
    proxy->SetBlockLevel(1);
    EXPECT_EQ(proxy->GetBlockLevel(), 2u);
    proxy->SetBlockLevel(3);
    proxy->SetFailedAttempts(0);
    // A late second answer changes nothing.
    Answer(0, AnswerWith(999, 9, 9));
    EXPECT_EQ(proxy->GetBlockedUntil(), 160u);
    // The block goes as growth over the record as it stands at the end, which another login has
    // meanwhile moved on.
    auto released = std::async(std::launch::async, [&proxy] { proxy.reset(); });
    ASSERT_TRUE(rdtest::Eventually([&] { return link->Count() == 2; }));
    {
        std::lock_guard held(link->lock);
        EXPECT_EQ(link->sent[1].command.GetParamU8(4).value, 1) << "a query";
        EXPECT_EQ(link->sent[1].command.GetParamU32(1).value, 501u);
    }
    Answer(1, AnswerWith(130, 3, 0));
    released.get();

    std::lock_guard held(link->lock);
    ASSERT_EQ(link->sent.size(), 3u);
    const QueryLink::Sent& update = link->sent[2];
    EXPECT_EQ(update.mask, 1u);
    EXPECT_FALSE(link->callbacks[2]);
    EXPECT_EQ(update.command.GetType(), 46);
    EXPECT_EQ(update.command.GetParamU8(254).value, 1);
    EXPECT_EQ(update.command.GetParamU32(1).value, 501u);
    EXPECT_EQ(update.command.GetParamU8(4).length, 1u);
    EXPECT_EQ(update.command.GetParamU8(4).value, 0);
    EXPECT_EQ(update.command.GetParamU32(2).value, 30u) << "the growth over the record as it stands";
    EXPECT_EQ(update.command.GetParamU32(3).value, 0u) << "the other login's level is this one's";
    EXPECT_EQ(update.command.GetParamInt32(6).length, 4u);
    EXPECT_EQ(update.command.GetParamInt32(6).value, 0);
    EXPECT_FALSE(update.command.HasParam(7)) << "a partner ID's record";
    EXPECT_EQ(update.command.GetParamU8(5).length, 1u);
    EXPECT_EQ(update.command.GetParamU8(5).value, 0);
}

TEST_F(BlockInformationProxyTest, AnswerWithoutValuesAndRemoval)
{
    Install();
    auto created = StartCreate(502);
    BCommand partial(46, BCommand::ClassIpcControl);
    partial.SetParamU32(3, 4);
    partial.SetParamU8(6, 7); // not four bytes: ignored
    Answer(0, partial);
    Proxy proxy = created.get();
    EXPECT_EQ(proxy->GetBlockedUntil(), 0u);
    EXPECT_EQ(proxy->GetBlockLevel(), 4u);
    EXPECT_EQ(proxy->GetFailedAttempts(), 0);
    proxy->MarkForRemoval();
    proxy.reset();
    std::lock_guard held(link->lock);
    ASSERT_EQ(link->sent.size(), 3u);
    const BCommand& success = link->sent[1].command;
    EXPECT_EQ(success.GetParamU8(4).value, 4) << "the success goes first";
    EXPECT_EQ(success.GetParamU32(1).value, 502u);
    EXPECT_EQ(link->sent[1].mask, 1u);
    EXPECT_FALSE(link->callbacks[1]);
    const BCommand& removal = link->sent[2].command;
    EXPECT_EQ(removal.GetParamU8(4).value, 0);
    EXPECT_EQ(removal.GetParamU8(5).value, 1);
    EXPECT_EQ(removal.GetParamU32(2).value, 0u);
    EXPECT_EQ(removal.GetParamU32(3).value, 0u);
    EXPECT_FALSE(removal.HasParam(6)) << "the login set no count";
}

// A LAN caller's address and the ID it claims are read, counted and handed back as records of
// their own, the claimed ID apart from the routed logins of that ID, and the login sees the larger
// values of the two.
TEST_F(BlockInformationProxyTest, CallerAddressIsARecordOfItsOwn)
{
    Install();
    auto created = std::async(std::launch::async, [] { return BlockInformationProxy::Create(506, 0x0A000007); });
    ASSERT_TRUE(rdtest::Eventually([&] { return link->Count() == 1; }));
    Answer(0, AnswerWith(0, 0, 3));
    ASSERT_TRUE(rdtest::Eventually([&] { return link->Count() == 2; }));
    {
        std::lock_guard held(link->lock);
        EXPECT_EQ(link->sent[0].command.GetParamU8(7).value, 2);
        EXPECT_EQ(link->sent[1].command.GetParamU32(1).value, 0x0A000007u);
        EXPECT_EQ(link->sent[1].command.GetParamU8(7).value, 1);
        EXPECT_EQ(link->sent[1].command.GetParamU8(4).value, 1);
    }
    Answer(1, AnswerWith(700, 2, 1));
    Proxy proxy = created.get();
    EXPECT_EQ(proxy->GetBlockedUntil(), 700u);
    EXPECT_EQ(proxy->GetBlockLevel(), 2u);
    EXPECT_EQ(proxy->GetFailedAttempts(), 3);

    auto taken = std::async(std::launch::async, [&proxy] { return proxy->TakeAttempt(); });
    ASSERT_TRUE(rdtest::Eventually([&] { return link->Count() == 3; }));
    Answer(2, AnswerWith(0, 0, 4));
    ASSERT_TRUE(rdtest::Eventually([&] { return link->Count() == 4; }));
    Answer(3, AnswerWith(700, 2, 2));
    EXPECT_TRUE(taken.get());
    EXPECT_EQ(proxy->GetFailedAttempts(), 4);
    proxy->ReturnAttempt();
    proxy->SetBlockedUntil(800);
    // Each record is read once more before the block goes to it.
    auto released = std::async(std::launch::async, [&proxy] { proxy.reset(); });
    ASSERT_TRUE(rdtest::Eventually([&] { return link->Count() == 7; }));
    Answer(6, AnswerWith(0, 0, 3));
    ASSERT_TRUE(rdtest::Eventually([&] { return link->Count() == 9; }));
    Answer(8, AnswerWith(700, 2, 1));
    released.get();

    std::lock_guard held(link->lock);
    ASSERT_EQ(link->sent.size(), 10u);
    struct Expected {
        uint8_t action;
        uint32_t id, level;
        uint8_t key;
    };
    const Expected expected[] = {{2, 506, 0, 2}, {2, 0x0A000007, 0, 1}, {3, 506, 0, 2}, {3, 0x0A000007, 2, 1},
                                 {1, 506, 0, 2}, {0, 506, 0, 2},        {1, 0x0A000007, 0, 1}, {0, 0x0A000007, 0, 1}};
    for (std::size_t i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        const BCommand& command = link->sent[i + 2].command;
        EXPECT_EQ(command.GetParamU8(4).value, expected[i].action);
        EXPECT_EQ(command.GetParamU32(1).value, expected[i].id);
        EXPECT_EQ(command.GetParamU8(7).value, expected[i].key);
        EXPECT_EQ(command.GetParamU32(3).value, expected[i].level) << "returned at, or the growth";
        if (expected[i].action == 0) {
            EXPECT_EQ(command.GetParamU32(2).value, expected[i].id == 506 ? 800u : 100u)
                << "the login's block, as growth of what each record held";
        }
        EXPECT_EQ(bool(link->callbacks[i + 2]), expected[i].action == 1 || expected[i].action == 2);
    }
}

// The service stops answering during a login: the attempt is not counted, so it is not made.
TEST_F(BlockInformationProxyTest, AttemptTheServiceDoesNotCountIsRefused)
{
    rdplatform::ScopedManualClock clock;
    Install(true);
    auto created = StartCreate(507);
    Answer(0, AnswerWith(0, 0, 0));
    Proxy proxy = created.get();
    auto taken = std::async(std::launch::async, [&proxy] { return proxy->TakeAttempt(); });
    ASSERT_TRUE(rdtest::Eventually([&] { return link->Count() == 2; }));
    clock.Advance(2000);
    ASSERT_TRUE(rdtest::Eventually([&] { return taken.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    EXPECT_FALSE(taken.get());
}

// The service refuses: a query as if it had not answered, an attempt as one it did not count.
TEST_F(BlockInformationProxyTest, RefusalsGiveNoRecordAndNoAttempt)
{
    BCommand refusal(46, BCommand::ClassIpcControl);
    refusal.SetParamU8(8, 1);
    Install();
    {
        auto created = StartCreate(508);
        Answer(0, refusal);
        const Proxy proxy = created.get();
        EXPECT_FALSE(proxy->IsFromService());
        EXPECT_EQ(proxy->GetBlockLevel(), BlockInformationProxy::kUnansweredMinimumLevel);
    }
    auto created = StartCreate(509);
    Answer(2, AnswerWith(0, 0, 0));
    Proxy proxy = created.get();
    ASSERT_TRUE(proxy->IsFromService());
    auto taken = std::async(std::launch::async, [&proxy] { return proxy->TakeAttempt(); });
    ASSERT_TRUE(rdtest::Eventually([&] { return link->Count() == 4; }));
    Answer(3, refusal);
    EXPECT_FALSE(taken.get());
}

// The service that does not answer: after the link's 2 s on the test clock the login goes on, not
// with an open record but with the reduced number of attempts.
TEST_F(BlockInformationProxyTest, UnansweredQueryEndsAfterTwoSecondsOfTheTestClock)
{
    rdplatform::ScopedManualClock clock;
    Install(true);
    auto created = StartCreate(503);
    clock.Advance(1999);
    EXPECT_NE(created.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    clock.Advance(1);
    ASSERT_TRUE(rdtest::Eventually([&] { return created.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    const Proxy proxy = created.get();
    EXPECT_FALSE(proxy->IsFromService());
    EXPECT_EQ(proxy->GetBlockedUntil(), 0u);
    EXPECT_EQ(proxy->GetFailedAttempts(), 0);
    EXPECT_EQ(proxy->GetBlockLevel(), BlockInformationProxy::kUnansweredMinimumLevel);
}

// Without the service the process's own copy keeps a block that its logins set.
TEST_F(BlockInformationProxyTest, WithoutTheServiceTheProcessKeepsTheRecord)
{
    {
        const Proxy proxy = BlockInformationProxy::Create(504); // no link: at once
        EXPECT_FALSE(proxy->IsFromService());
        EXPECT_EQ(proxy->GetBlockLevel(), 1u);
        // The login's block after its attempts ran out.
        proxy->SetBlockedUntil(1000 + BlockInformation::BlockDuration(proxy->GetBlockLevel()));
        proxy->SetBlockLevel(proxy->GetBlockLevel() + 1);
        proxy->SetFailedAttempts(0);
    }
    {
        const Proxy proxy = BlockInformationProxy::Create(504);
        EXPECT_EQ(proxy->GetBlockedUntil(), 1060u);
        EXPECT_EQ(proxy->GetBlockLevel(), 1u);
        proxy->SetFailedAttempts(1);
    }
    {
        const Proxy proxy = BlockInformationProxy::Create(504);
        EXPECT_EQ(proxy->GetBlockedUntil(), 1060u);
        EXPECT_EQ(proxy->GetFailedAttempts(), 1);
        proxy->MarkForRemoval();
    }
    const Proxy fresh = BlockInformationProxy::Create(504);
    EXPECT_EQ(fresh->GetBlockedUntil(), 0u);
    EXPECT_EQ(fresh->GetFailedAttempts(), 0);
    EXPECT_EQ(fresh->GetBlockLevel(), 1u);
    EXPECT_EQ(BlockInformationProxy::Create(505)->GetBlockedUntil(), 0u) << "records are per partner";
}

// The service's store behind the link, with a step of the test run just before the first update
// reaches it.
class HeldUpdateLink : public rdtest::BlockStoreLink {
public:
    using BlockStoreLink::BlockStoreLink;
    uint32_t SendCommand(BCommand& command, uint32_t mask, ReplyCallback callback, uint32_t limit, bool only) override
    {
        using Command = rdclientbase::BlockInformationCommand;
        if (command.GetType() == Command::Type && command.HasParam(Command::ParamAction) &&
            command.GetParamU8(Command::ParamAction).value == Command::ActionUpdate)
            if (const auto step = std::exchange(beforeFirstUpdate, {}))
                step();
        return BlockStoreLink::SendCommand(command, mask, std::move(callback), limit, only);
    }
    std::function<void()> beforeFirstUpdate;
};

// Two logins of a partner run out of attempts at once, and each asks for the record at its end
// before the other's update is in: the partner gets the one block of the next level.
TEST(BlockInformationProxyStoreTest, LoginsThatBlockAtOnceBlockAsOne)
{
    rdplatform::ScopedManualClock clock{uint64_t(30) * 24 * 3600 * 1000};
    const auto link = std::make_shared<HeldUpdateLink>(0);
    rdshared::InterProcessSharedInstance.Set(link);
    const uint32_t now = uint32_t(rdplatform::MonotonicClock::NowMilliseconds() / 1000);
    Proxy first = BlockInformationProxy::Create(506);
    Proxy second = BlockInformationProxy::Create(506);
    for (const Proxy& login : {first, second}) {
        ASSERT_TRUE(login->IsFromService());
        ASSERT_TRUE(login->TakeAttempt());
        login->SetBlockedUntil(BlockInformation::BlockedUntilAfter(now, login->GetBlockLevel()));
        login->SetBlockLevel(login->GetBlockLevel() + 1);
        login->SetFailedAttempts(0);
    }
    link->beforeFirstUpdate = [&second] { second.reset(); };
    first.reset();
    EXPECT_FALSE(second);
    const auto record = link->store.Find(0, 506);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->GetBlockLevel(), 1u);
    EXPECT_EQ(record->GetBlockedUntil(), now + 30);
    EXPECT_EQ(record->GetFailedAttempts(), 0);
    rdshared::InterProcessSharedInstance.Reset();
}

TEST(BlockInformationTest, BlockDurationDoublesUpToItsCapAndNeverWraps)
{
    struct Case {
        uint32_t level;
        uint32_t seconds;
    };
    const uint32_t longest = 30u << 27;
    for (const Case& c : {Case{0, 30}, Case{1, 60}, Case{2, 120}, Case{27, longest}, Case{28, longest},
                          Case{32, longest}, Case{std::numeric_limits<uint32_t>::max(), longest}})
        EXPECT_EQ(BlockInformation::BlockDuration(c.level), c.seconds) << c.level;
    EXPECT_EQ(BlockInformation::BlockedUntilAfter(1000, 1), 1060u);
    EXPECT_EQ(BlockInformation::BlockedUntilAfter(0xFFFFFF00u, 4), 0xFFFFFFFFu);
    EXPECT_EQ(BlockInformation::BlockedUntilAfter(1000, 40), 1000u + longest);
    EXPECT_EQ(BlockInformation::SaturatedAdd(0xFFFFFFFEu, 2), 0xFFFFFFFFu);

    BlockInformation record(7);
    EXPECT_TRUE(record.IsForPartner(7));
    EXPECT_FALSE(record.IsForPartner(8));
    EXPECT_EQ(record.GetBlockedUntil() + record.GetBlockLevel() + uint32_t(record.GetFailedAttempts()), 0u);
}

} // namespace
} // namespace blockinformationproxytest
