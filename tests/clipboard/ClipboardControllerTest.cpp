#include "clipboard/ClipboardController.h"

#include "clipboard/ClipboardChangeListener.h"
#include "clipboard/ClipboardChangeListenerImpl.h"
#include "clipboard/ClipboardSnapshot.h"
#include "clipboard/DataTransceiverInstanceLegacyClipboard.h"
#include "core/BCommand.h"
#include "FakeSnapshotImpl.h"
#include "platform/MonotonicClock.h"
#include "support/Eventually.h"
#include "support/FakePasteboard.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace clipboardtest {
namespace {

using rdhelper::ParticipantIdentifier;
using rdtest::Eventually;

// A partner's transport as the controller sees it: what it was offered, and the flags and
// active transfers the test gives it.
class RecordingRecipient : public dt::IDataTransceiverInstanceClipboard {
public:
    struct Offer {
        dt::ClipboardSnapshotID id = 0;
        std::vector<std::wstring> rowNames;
        ParticipantIdentifier origin;
        std::wstring text;
    };

    explicit RecordingRecipient(ParticipantIdentifier participant, bool wantsCommonFormats = true)
        : m_participant(participant), m_wantsCommonFormats(wantsCommonFormats) {}

    std::vector<Offer> Offers() const
    {
        std::lock_guard guard(m_lock);
        return m_offers;
    }
    void SetActive(dt::ClipboardSnapshotID id, bool active)
    {
        std::lock_guard guard(m_lock);
        m_active[id] = active;
    }

    ParticipantIdentifier GetParticipantIdentifier() const override { return m_participant; }
    bool SendClipboardContent(std::shared_ptr<dt::ClipboardSnapshot> snapshot, std::shared_ptr<dt::ClipboardContent> content,
                              const ParticipantIdentifier& origin, const std::wstring& text) override
    {
        Offer offer{snapshot ? snapshot->GetSnapshotId() : 0, {}, origin, text};
        for (const auto& row : content->GetRows())
            offer.rowNames.push_back(row->GetName());
        std::lock_guard guard(m_lock);
        m_offers.push_back(std::move(offer));
        return true;
    }
    bool Init() override { return true; }
    bool HasActiveTransmissions() const override { return false; }
    bool IsTransmissionActive(dt::TransmissionID id) const override
    {
        std::lock_guard guard(m_lock);
        const auto found = m_active.find(id);
        return found != m_active.end() && found->second;
    }
    void ReceivedCommand(const std::shared_ptr<rdhelper::BCommand>&) override {}
    void ReceivedClipboardContent(std::shared_ptr<dt::ClipboardContent>) override {}
    bool WantsCommonFormats() const override { return m_wantsCommonFormats; }
    bool AcceptsFiles() const override { return true; }
    void Stop() override {}

private:
    const ParticipantIdentifier m_participant;
    const bool m_wantsCommonFormats;
    mutable std::mutex m_lock;
    std::vector<Offer> m_offers;
    std::map<dt::ClipboardSnapshotID, bool> m_active;
};

// Change detection that only counts its starts and stops; changes come from the test.
class CountingWatch : public dt::ClipboardChangeListenerImpl {
public:
    void StartWatching() override { ++starts; }
    void StopWatching() override { ++stops; }
    std::atomic<int> starts{0};
    std::atomic<int> stops{0};
};

class ClipboardControllerTest : public ::testing::Test {
protected:
    ClipboardControllerTest()
    {
        rdplatform::IPasteboard::SetGeneral(pasteboard);
        dt::ClipboardSnapshotImpl::SetFactory(FakeSnapshotImpl::Factory(script));
        script->rows = dt::ClipboardContentRows{Row(L"text/plain;charset=utf-8", 5)};
        controller = std::make_shared<dt::ClipboardController>(
            [watch = watch] { return std::make_shared<dt::ClipboardChangeListener>(watch); });
        controller->Init();
    }
    ~ClipboardControllerTest() override
    {
        controller->Shutdown();
        dt::ClipboardSnapshotImpl::SetFactory({});
        rdplatform::IPasteboard::SetGeneral(nullptr);
    }

    std::shared_ptr<RecordingRecipient> Start(ParticipantIdentifier participant, bool wantsCommonFormats = true)
    {
        auto recipient = std::make_shared<RecordingRecipient>(participant, wantsCommonFormats);
        controller->StartSynchronizeClipboard(recipient);
        return recipient;
    }
    // One change read and announced, the controller back to waiting for the next.
    void ChangeAndWaitForOffer(const std::shared_ptr<RecordingRecipient>& recipient)
    {
        const size_t before = recipient->Offers().size();
        const int done = script->CreatesDone();
        clock.Advance(dt::ClipboardController::kPauseMilliseconds);
        controller->NotifyClipboardChanged();
        ASSERT_TRUE(Eventually([&] { return script->CreatesDone() > done; }));
        ASSERT_EQ(recipient->Offers().size(), before + 1);
    }

    const rdtest::LogCapture log;
    rdplatform::ScopedManualClock clock;
    std::shared_ptr<rdtest::FakePasteboard> pasteboard = std::make_shared<rdtest::FakePasteboard>();
    std::shared_ptr<FakeSnapshotScript> script = std::make_shared<FakeSnapshotScript>();
    std::shared_ptr<CountingWatch> watch = std::make_shared<CountingWatch>();
    std::shared_ptr<dt::ClipboardController> controller;
};

TEST_F(ClipboardControllerTest, ListensForChangesFromTheFirstRecipientUntilTheLast)
{
    const ParticipantIdentifier a(1, 1), b(1, 2);
    auto nobody = Start(ParticipantIdentifier());
    auto first = Start(a);
    auto second = Start(b);
    auto again = Start(b); // the same participant: one entry
    controller->StopSynchronizeClipboard(a);
    controller->StopSynchronizeClipboard(ParticipantIdentifier(9, 9)); // unknown: nothing
    EXPECT_EQ(watch->starts, 1);
    EXPECT_EQ(watch->stops, 0) << "one recipient is left";
    const auto lines = log.Lines();
    EXPECT_EQ(rdtest::CountContaining(lines, "CClipboardSource::AddClipboardSender: Register for clipboard changes"), 1);
    EXPECT_EQ(rdtest::CountContaining(lines, "StartSynchronizeClipboard participant="), 3) << "not for the zero participant";

    controller->StopSynchronizeClipboard(b);
    EXPECT_EQ(watch->stops, 1);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "CClipboardSource::RemoveClipboardSender:Unregister from clipboard changes"), 1);

    // Starting the only participant again asks the listener again, which keeps its registration.
    auto back = Start(a);
    auto repeat = Start(a);
    EXPECT_EQ(watch->starts, 2);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "CClipboardSource::AddClipboardSender: Register for clipboard changes"), 3);
}

TEST_F(ClipboardControllerTest, ChangesWithinASecondGiveOneRead)
{
    auto recipient = Start(ParticipantIdentifier(1, 1));
    script->Hold(true);
    controller->NotifyClipboardChanged();
    ASSERT_TRUE(Eventually([&] { return script->Creates() == 1; }));
    for (int i = 0; i < 3; ++i)
        controller->NotifyClipboardChanged(); // while the first read runs
    script->Hold(false);
    ASSERT_TRUE(Eventually([&] { return script->CreatesDone() == 1; }));
    EXPECT_TRUE(recipient->Offers().empty()) << "a newer change was pending: the older content is not announced";

    clock.Advance(dt::ClipboardController::kPauseMilliseconds - 1);
    EXPECT_EQ(script->Creates(), 1) << "the second after a read passes first";
    // The pause's timer is armed on the controller's thread after the read ends; on a loaded
    // machine that may come after a step of the clock, so the clock goes on in steps until it runs.
    ASSERT_TRUE(Eventually([&] {
        clock.Advance(1);
        return script->CreatesDone() == 2;
    }));
    EXPECT_EQ(recipient->Offers().size(), 1u) << "the three changes make one read";
}

TEST_F(ClipboardControllerTest, OffersTheContentAndTextToEveryRecipientButNotAnEmptyOne)
{
    auto plain = Start(ParticipantIdentifier(1, 1), false);
    auto rich = Start(ParticipantIdentifier(1, 2), true);
    pasteboard->CopyText("a\nb");
    ChangeAndWaitForOffer(plain);
    ASSERT_EQ(rich->Offers().size(), 1u);
    const RecordingRecipient::Offer offer = rich->Offers()[0];
    EXPECT_EQ(offer.text, L"a\r\nb");
    EXPECT_EQ(offer.rowNames, std::vector<std::wstring>{L"text/plain;charset=utf-8"});
    EXPECT_EQ(offer.origin, ParticipantIdentifier());
    EXPECT_NE(controller->GetSnapshot(offer.id), nullptr);
    EXPECT_TRUE(controller->IsKnownSnapshotID(offer.id));
    EXPECT_EQ(script->createCommonFormats.back(), true) << "one recipient wants the common formats";
    EXPECT_EQ(script->createLimits.back(), dt::ClipboardController::kFormatLimit);
    // The snapshot stays while a recipient still transfers from it.
    rich->SetActive(offer.id, true);

    for (const dt::ClipboardContentRows& rows : {dt::ClipboardContentRows{Row(L"a", 0), Row(L"b", 0)}, dt::ClipboardContentRows{}}) {
        script->SetRows(rows);
        const int done = script->CreatesDone();
        clock.Advance(dt::ClipboardController::kPauseMilliseconds);
        controller->NotifyClipboardChanged();
        ASSERT_TRUE(Eventually([&] { return script->CreatesDone() == done + 1; }));
    }
    EXPECT_EQ(rich->Offers().size(), 1u);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "resets clipboard (empty content)"), 2);

    EXPECT_NE(controller->GetSnapshot(offer.id), nullptr);
    // Once no transfer reads from it, the next read drops it.
    rich->SetActive(offer.id, false);
    script->SetRows({Row(L"c", 1)});
    ChangeAndWaitForOffer(plain);
    EXPECT_EQ(controller->GetSnapshot(offer.id), nullptr);
    EXPECT_TRUE(controller->IsKnownSnapshotID(offer.id)) << "known IDs are never forgotten";
}

TEST_F(ClipboardControllerTest, ThePartnersOwnDataIsOfferedOnlyToAThirdParticipant)
{
    const ParticipantIdentifier provider(1, 1);
    script->markerId = 4242;
    script->provider = provider;
    auto only = Start(provider);
    const int done = script->CreatesDone();
    controller->NotifyClipboardChanged();
    ASSERT_TRUE(Eventually([&] {
        std::lock_guard guard(script->lock);
        return script->inits == 1;
    }));
    ASSERT_TRUE(Eventually([&] { return controller->IsKnownSnapshotID(4242); })) << "the adopted ID";
    EXPECT_EQ(script->CreatesDone(), done) << "with one recipient nothing is built";
    EXPECT_EQ(controller->GetSnapshot(4242), nullptr) << "nor kept, to leave no request unanswered";

    auto third = Start(ParticipantIdentifier(1, 3));
    ChangeAndWaitForOffer(third);
    EXPECT_EQ(third->Offers()[0].origin, provider);
    EXPECT_EQ(third->Offers()[0].id, 4242u);
    EXPECT_EQ(script->createLimits.back(), 0u);
}

TEST_F(ClipboardControllerTest, LegacyTextIsWrittenUnlessItIsTheLastText)
{
    auto recipient = Start(ParticipantIdentifier(1, 1));
    pasteboard->CopyText("same");
    ChangeAndWaitForOffer(recipient); // reading the clipboard remembers its text

    controller->ReceivedLegacyClipboardText(L"same");
    EXPECT_EQ(pasteboard->WriteCount(), 0);
    controller->ReceivedLegacyClipboardText(L"new\r\ntext");
    controller->ReceivedLegacyClipboardText(L"new\ntext"); // what was written, in the clipboard's form
    controller->ReceivedLegacyClipboardText(L"new\r\ntext"); // the partner's form of it again
    EXPECT_EQ(pasteboard->WrittenTexts(), std::vector<std::string>{"new\ntext"});
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "received legacy clipboard text"), 1);
}

TEST_F(ClipboardControllerTest, LegacyTextOfAParticipantWithoutAnInstanceChangesNothing)
{
    const ParticipantIdentifier synchronised(1, 1), stranger(1, 7);
    auto recipient = Start(synchronised);
    const auto instanceOf = [&](const ParticipantIdentifier& participant) {
        return participant == synchronised ? recipient : nullptr;
    };
    const auto command = [](const ParticipantIdentifier& sender, const std::wstring& text) {
        rdhelper::BCommand received(dt::DataTransceiverInstanceLegacyClipboard::kClipboardCommandType);
        received.SetParamString(dt::DataTransceiverInstanceLegacyClipboard::kParamText, text);
        received.SetParticipantId(sender);
        return received;
    };
    const int64_t count = pasteboard->ChangeCount();

    EXPECT_FALSE(dt::DataTransceiverInstanceLegacyClipboard::PassReceivedText(command(stranger, L"overwrite"), instanceOf, *controller));
    EXPECT_FALSE(dt::DataTransceiverInstanceLegacyClipboard::PassReceivedText(command({}, L"overwrite"), instanceOf, *controller));
    EXPECT_EQ(pasteboard->WriteCount(), 0);
    EXPECT_EQ(pasteboard->ChangeCount(), count);
    EXPECT_EQ(script->Creates(), 0) << "no snapshot of it";

    EXPECT_TRUE(dt::DataTransceiverInstanceLegacyClipboard::PassReceivedText(command(synchronised, L"welcome"), instanceOf, *controller));
    EXPECT_EQ(pasteboard->WrittenTexts(), std::vector<std::string>{"welcome"});
}

TEST(ClipboardControllerInstance, ReleasingTheLastUseEndsTheControllerAndTheNextUseMakesANewOne)
{
    auto script = std::make_shared<FakeSnapshotScript>();
    dt::ClipboardSnapshotImpl::SetFactory(FakeSnapshotImpl::Factory(script));
    const std::shared_ptr<dt::ClipboardController> first = dt::ClipboardController::Acquire();
    EXPECT_EQ(dt::ClipboardController::Acquire(), first);
    first->RegisterSnapshotID(17);
    dt::ClipboardController::Release();
    EXPECT_TRUE(first->IsKnownSnapshotID(17)) << "one use is left";
    dt::ClipboardController::Release();

    const std::shared_ptr<dt::ClipboardController> second = dt::ClipboardController::Acquire();
    EXPECT_NE(second, first);
    EXPECT_FALSE(second->IsKnownSnapshotID(17));
    dt::ClipboardController::Release();
    dt::ClipboardSnapshotImpl::SetFactory({});
}

// A read whose report holds the controller while every other owner lets it go, so that the
// controller ends on its own thread; the thread says when it has ended.
struct LastHolder {
    std::mutex lock;
    std::condition_variable changed;
    bool holding = false;
    bool released = false;
    bool threadEnded = false;

    template <typename Condition>
    void Set(Condition condition)
    {
        std::lock_guard guard(lock);
        condition(*this);
        changed.notify_all();
    }
    bool Is(bool LastHolder::*flag)
    {
        std::lock_guard guard(lock);
        return this->*flag;
    }
};

class LastHolderImpl : public FakeSnapshotImpl {
public:
    explicit LastHolderImpl(std::shared_ptr<LastHolder> holder)
        : FakeSnapshotImpl(std::make_shared<FakeSnapshotScript>()), m_holder(std::move(holder))
    {
    }
    void SnapshotCreate(dt::ClipboardSnapshotID, dt::ClipboardControllerWeakPtr controller, uint32_t, bool, bool,
                        const rdhelper::ParticipantIdentifier&) override
    {
        // Told at the thread's end, after whatever the thread does once this returns.
        struct EndOfThread {
            std::shared_ptr<LastHolder> holder;
            ~EndOfThread()
            {
                if (holder)
                    holder->Set([](LastHolder& h) { h.threadEnded = true; });
            }
        };
        static thread_local EndOfThread end;
        end.holder = m_holder;
        std::shared_ptr<dt::IClipboardController> live = controller.lock();
        m_holder->Set([](LastHolder& h) { h.holding = true; });
        std::unique_lock guard(m_holder->lock);
        m_holder->changed.wait(guard, [this] { return m_holder->released; });
        guard.unlock();
        live.reset();
    }

private:
    const std::shared_ptr<LastHolder> m_holder;
};

TEST(ClipboardControllerInstance, AControllerThatEndsOnItsOwnThreadIsNotTouchedThereAgain)
{
    const auto holder = std::make_shared<LastHolder>();
    dt::ClipboardSnapshotImpl::SetFactory([holder] { return std::make_shared<LastHolderImpl>(holder); });
    auto controller = std::make_shared<dt::ClipboardController>(
        [] { return std::make_shared<dt::ClipboardChangeListener>(std::make_shared<CountingWatch>()); });
    controller->Init();
    controller->NotifyClipboardChanged();
    ASSERT_TRUE(Eventually([&] { return holder->Is(&LastHolder::holding); }));
    controller.reset();
    holder->Set([](LastHolder& h) { h.released = true; });
    EXPECT_TRUE(Eventually([&] { return holder->Is(&LastHolder::threadEnded); }));
    dt::ClipboardSnapshotImpl::SetFactory({});
}

// A read that goes on until the controller stops; the thread tells when it has ended.
class EndlessReadImpl : public FakeSnapshotImpl {
public:
    EndlessReadImpl() : FakeSnapshotImpl(std::make_shared<FakeSnapshotScript>()) {}
    void SnapshotCreate(dt::ClipboardSnapshotID, dt::ClipboardControllerWeakPtr controller, uint32_t, bool, bool,
                        const rdhelper::ParticipantIdentifier&) override
    {
        struct EndOfThread {
            ~EndOfThread() { s_threadEnded = true; }
        };
        static thread_local EndOfThread end;
        s_reading = true;
        for (;;)
            if (const auto live = controller.lock(); !live || live->IsStopping())
                return;
    }
    static inline std::atomic<bool> s_reading{false};
    static inline std::atomic<bool> s_threadEnded{false};
};

// Made before the process's controller, so ended after it at the program's end: by then the
// controller's thread must have ended, for what goes next are the statics it reads with.
struct EndWitness {
    ~EndWitness()
    {
        if (!EndlessReadImpl::s_threadEnded)
            std::_Exit(3);
    }
};

// A program that ends while a session still holds the process's controller, its thread in a
// read, stops that thread first.
TEST(ClipboardControllerInstance, AProgramEndingWhileTheControllerReadsStopsItsThreadFirst)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            static EndWitness witness;
            dt::ClipboardSnapshotImpl::SetFactory([] { return std::make_shared<EndlessReadImpl>(); });
            // The session's use that is never given back.
            static const auto* const held =
                new std::shared_ptr<dt::ClipboardController>(dt::ClipboardController::Acquire());
            (*held)->NotifyClipboardChanged();
            while (!EndlessReadImpl::s_reading)
                std::this_thread::yield();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// A read that ends only when the test lets it, whatever the controller says.
class HeldReadImpl : public FakeSnapshotImpl {
public:
    HeldReadImpl() : FakeSnapshotImpl(std::make_shared<FakeSnapshotScript>()) {}
    void SnapshotCreate(dt::ClipboardSnapshotID, dt::ClipboardControllerWeakPtr, uint32_t, bool, bool,
                        const rdhelper::ParticipantIdentifier&) override
    {
        s_reading = true;
        while (!s_released)
            std::this_thread::yield();
    }
    static inline std::atomic<bool> s_reading{false};
    static inline std::atomic<bool> s_released{false};
};

// The program's end gives the controller's thread a bound, and goes on without it after that.
TEST(ClipboardControllerInstance, TheProgramsEndDoesNotWaitForGoodOnAThreadThatDoesNotEnd)
{
    dt::ClipboardSnapshotImpl::SetFactory([] { return std::make_shared<HeldReadImpl>(); });
    auto controller = std::make_shared<dt::ClipboardController>(
        [] { return std::make_shared<dt::ClipboardChangeListener>(std::make_shared<CountingWatch>()); });
    controller->Init();
    controller->NotifyClipboardChanged();
    ASSERT_TRUE(Eventually([] { return HeldReadImpl::s_reading.load(); }));
    EXPECT_FALSE(controller->ShutdownAtExit(std::chrono::milliseconds(100)));
    // The stop that timed out still joins the thread once the read ends: the controller stays.
    HeldReadImpl::s_released = true;
    static const auto* const kept = new std::shared_ptr<dt::ClipboardController>(std::move(controller));
    (void)kept;
    dt::ClipboardSnapshotImpl::SetFactory({});
}

} // namespace
} // namespace clipboardtest
