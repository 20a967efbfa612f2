// The widget manager over the widget base and its view half: which requests make a widget, which
// reuse one, the pending guard, the partner test, the activation bits, the session hooks on
// attaching and replacing, the drop of a widget with its last (or expired) session, and one manager
// under concurrent first calls.
#include "gui/widgets/SidePanelWidgetManager.h"

#include "support/FakeDialogViews.h"
#include "support/LogCapture.h"
#include "gui/widgets/WidgetFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <latch>
#include <thread>

namespace widgettest {
namespace {

using rdgui::SidePanelWidgetManager;

// Counts lines, not occurrences: a line that holds the text twice still adds one.
int CountContaining(const std::vector<std::string>& lines, const std::string& text)
{
    return int(std::count_if(lines.begin(), lines.end(), [&](const auto& line) { return line.find(text) != std::string::npos; }));
}

TEST(WidgetModelTest, ReplacingASessionDetachesTheOldOneBeforeTheNewOneIsAttached)
{
    // The widget's hooks write into this shared list, so the test reads the order in which they
    // ran.
    auto events = std::make_shared<Events>();
    TestWidget widget(1, nullptr, false, events);
    auto first = std::make_shared<TestSession>(1, 11);
    auto second = std::make_shared<TestSession>(1, 12);
    widget.AddSession(first, {});
    widget.AddSession(first, {}); // once only, no hook
    // The second argument names the session to be replaced; the empty one in the calls above
    // replaces nothing. The old session's hook runs before the new one's, so the two are not
    // attached side by side when "added 12" is reported.
    widget.AddSession(second, first);
    EXPECT_EQ(*events, (Events{"added 11", "removed 11", "added 12"}));
    EXPECT_EQ(widget.GetRDSessionIDs(), (std::set<uint32_t>{12}));
    EXPECT_EQ(widget.GetFirstSession(), second);
    EXPECT_FALSE(widget.HasSession(first));
}

// The purge happens inside RemoveSession, even when the session it is asked to remove was not
// attached.
TEST(WidgetModelTest, RemovingASessionPurgesTheEntriesOfSessionsThatEnded)
{
    TestWidget widget(256, nullptr, false, nullptr);
    auto ended = std::make_shared<TestSession>(1, 1);
    auto kept = std::make_shared<TestSession>(1, 2);
    auto other = std::make_shared<TestSession>(1, 3);
    widget.AddSession(ended, {});
    widget.AddSession(kept, {});
    // Drops the test's reference, so the session ends while the widget still has its entry.
    ended.reset();
    // The call returns false because this session was not attached, yet it clears the ended entry
    // on its way. Two entries become one, which the next check sees.
    EXPECT_FALSE(widget.RemoveSession(other));
    EXPECT_TRUE(widget.HasSingleSession());
    EXPECT_TRUE(widget.RemoveSession(kept));
    EXPECT_FALSE(widget.HasSessions());
    // A repeated removal finds nothing and returns false; it does not fail in another way.
    EXPECT_FALSE(widget.RemoveSession(kept));
}

// Sessions attach from the main thread and from the session threads: a session attached twice at
// once would be held twice, and one removal would leave the widget with its session.
TEST(WidgetModelTest, ASessionAttachedFromTwoThreadsAtOnceIsHeldOnce)
{
    // The window in which both threads could find the session missing is small, so the attempt is
    // repeated with a new widget and session. The loop ends early at the first doubled entry.
    constexpr int kRounds = 300;
    int doubled = 0;
    for (int round = 0; round < kRounds && doubled == 0; ++round) {
        TestWidget widget(256, nullptr, false, nullptr);
        const auto session = std::make_shared<TestSession>(1, 7);
        // Holds each thread until the other has arrived, so that the two AddSession calls overlap
        // as closely as possible.
        std::barrier start(2);
        const auto attach = [&] {
            start.arrive_and_wait();
            widget.AddSession(session, {});
        };
        std::thread other(attach);
        attach();
        other.join();
        if (!widget.HasSingleSession())
            ++doubled;
        // One removal has to empty the widget. With a doubled entry the second copy would remain
        // and HasSessions would stay true.
        EXPECT_TRUE(widget.RemoveSession(session));
        EXPECT_FALSE(widget.HasSessions());
    }
    EXPECT_EQ(doubled, 0);
}

// The look-up by session answers what the widget holds, also when a session is attached and
// detached at the same time: a stale entry would hand one session's widget to a session it left.
TEST(WidgetManagerTest, TheLookUpBySessionFollowsAnAttachAndADetachAtOnce)
{
    // The list is empty because the test registers its own class for type 2 just below.
    WidgetEnvironment env(std::vector<uint32_t>{});
    rdgui::WidgetClassRegistry::Instance().Register(2, [](const auto& control, const auto&, bool collapsed) {
        return std::make_shared<TestWidget>(2, control, collapsed, nullptr);
    });
    const auto first = env.Session(2, 41);
    const auto model = WidgetEnvironment::AsTest(env.manager->RequestClientWidget(2, first, 0, 0, 0, 0));
    ASSERT_NE(model, nullptr);
    int stale = 0;
    for (int round = 0; round < 2000 && stale == 0; ++round) {
        const auto other = env.Session(2, 42);
        std::barrier start(2);
        std::thread adder([&] {
            start.arrive_and_wait();
            model->AddSession(other, {});
        });
        // The main thread is the barrier's second party: it removes while the other thread adds.
        start.arrive_and_wait();
        model->RemoveSession(other);
        adder.join();
        // Either order may win, so no fixed result is expected. If the removal came first, both
        // the manager and the widget must know the session; if the attach came first, neither may.
        // Only a disagreement between the two counts as stale. The join above guarantees that both
        // calls have finished.
        if ((env.manager->FindWidget(2, other) != nullptr) != model->HasSession(other))
            ++stale;
        // Takes the session away if the attach came last, so the next round starts with the first
        // session alone.
        model->RemoveSession(other);
    }
    EXPECT_EQ(stale, 0);
    EXPECT_EQ(env.manager->FindWidget(2, first), model);
    // The registry is one shared instance, so a class left in it would still be there for the
    // tests that follow.
    rdgui::WidgetClassRegistry::Instance().Unregister(2);
}

// Only type 2 is registered here. Types 1 and 1024 get widgets in other tests of this file, so
// being refused here depends on the registration and not on the number alone.
TEST(WidgetManagerTest, ATypeOutsideTheTableOrWithoutAClassGivesNothingAndItsLine)
{
    WidgetEnvironment env({2});
    rdtest::LogCapture log(300);
    const auto session = env.Session(2, 5);
    for (const uint32_t type : {4u, 16u, 32u, 512u, 0u, 1u, 1024u}) {
        SCOPED_TRACE(type);
        EXPECT_EQ(env.manager->RequestClientWidget(type, session, 0, 1, 1, 0), nullptr);
        // The captured lines add up over the loop, but the number stands between fixed words: the
        // text for type 1 does not match the lines for 16 or 1024. Each type must therefore have
        // logged exactly once.
        EXPECT_EQ(CountContaining(log.Lines(), "Widget Type " + std::to_string(type) + " not implemented!"), 1);
        EXPECT_FALSE(env.manager->MakesWidgets(type));
    }
    EXPECT_TRUE(env.manager->MakesWidgets(2));
    EXPECT_EQ(env.manager->Count(), 0u);
    // A refused request must stop before it makes a frame, not make one and throw it away.
    EXPECT_EQ(env.frames->made, 0);
}

TEST(WidgetManagerTest, ANewClientWidgetIsSetUpShownInTheSessionsControlAndAttached)
{
    WidgetEnvironment env;
    const auto session = env.Session(2, 7);
    const auto widget = WidgetEnvironment::AsTest(env.manager->RequestClientWidget(1, session, 0, 1, 1, 0));
    ASSERT_NE(widget, nullptr);
    EXPECT_EQ(widget->GetSCBType(), 2);
    // The session is attached last, so the hook for an added session runs on a widget that has
    // already been shown and initialised.
    EXPECT_EQ(*env.events, (Events{"first show", "init", "added 7"}));
    ASSERT_NE(widget->Frame(), nullptr);
    EXPECT_TRUE(widget->Frame()->expanded);
    EXPECT_EQ(widget->Frame()->flashes, std::vector<int>{5});
    EXPECT_EQ(env.Panel().calls, std::vector<std::string>{"add"});
    EXPECT_EQ(env.manager->FindWidget(1, session), widget);
    EXPECT_EQ(env.manager->GetSessionWidgets(session, rdgui::WidgetTypeAll).size(), 1u);
    // Only the audio conference and the video are looked up first: a second chat is a new widget.
    EXPECT_NE(env.manager->RequestClientWidget(1, session, 0, 1, 1, 0), widget);
    EXPECT_EQ(env.manager->Count(), 2u);
}

// The second request is made from inside the class's factory, which runs in the middle of the
// first one. That gives an overlap on a single thread, without any timing.
TEST(WidgetManagerTest, ARequestWhileTheSameTypeIsUnderWayFailsWhenAskedToAndALaterOneReuses)
{
    WidgetEnvironment env(std::vector<uint32_t>{});
    const auto session = env.Session(2, 3);
    // Starts as a real widget on purpose: the null found later can only come from the nested
    // request, which proves that the factory ran and was refused.
    std::shared_ptr<rdgui::IRDWidget> nested = std::make_shared<TestWidget>(0, nullptr, false, nullptr);
    rdgui::WidgetClassRegistry::Instance().Register(2, [&](const auto& control, const auto&, bool collapsed) {
        // The final argument 1 asks for a failure while the type is pending; the outer request
        // below passes 0.
        nested = env.manager->RequestClientWidget(2, session, 0, 1, 1, 1);
        return std::make_shared<TestWidget>(2, control, collapsed, nullptr);
    });
    const auto made = env.manager->RequestClientWidget(2, session, 0, 1, 1, 0);
    // The factory refers to locals of this test, so it has to leave the registry before an ASSERT
    // can return early. It also means that the last request cannot make a widget and has to find
    // the existing one.
    rdgui::WidgetClassRegistry::Instance().Unregister(2);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(nested, nullptr);
    // No longer pending, and the audio conference of the session is found again.
    EXPECT_EQ(env.manager->RequestClientWidget(2, session, 0, 1, 1, 1), made);
    EXPECT_EQ(env.manager->Count(), 1u);
}

TEST(WidgetManagerTest, APartnerWithoutTheFeatureGetsTheOldVersionBoxAndNoWidget)
{
    WidgetEnvironment env;
    // Records the message boxes in place of real dialogs, so the test can read their texts and
    // buttons.
    rdtest::ScopedDialogViews views;
    const auto controlling = env.Session(2, 4);
    // Marks the very type that is requested next as unsupported by the partner.
    controlling->unsupported = 2;
    EXPECT_EQ(env.manager->RequestClientWidget(2, controlling, 0, 1, 1, 0), nullptr);
    ASSERT_EQ(views->boxes.size(), 1u);
    EXPECT_EQ(views->boxes[0].title, L"IDS_BUDDY_OLDVERSION");
    EXPECT_EQ(views->boxes[0].message, L"IDS_WIDGETS_FEATURE_NOT_AVAILABLE");
    EXPECT_EQ(views->boxes[0].buttons.at(0), L"IDS_OK");
    EXPECT_EQ(env.manager->Count(), 0u);
    // The refusal left nothing pending; the side of an incoming session is not asked.
    const auto incoming = env.Session(1, 5);
    incoming->unsupported = 2;
    // The final argument 1 would turn this request down if the refused one were still marked as
    // pending, so a widget here proves that the mark was cleared.
    EXPECT_NE(env.manager->RequestClientWidget(2, incoming, 0, 1, 1, 1), nullptr);
    EXPECT_EQ(views->boxes.size(), 1u);
}

TEST(WidgetManagerTest, ActivationExpandsFlashesUnhidesAndSortsByItsBits)
{
    struct Case {
        const char* name;
        bool collapsed, hidden, keepCollapsed;
        uint32_t flags;
        bool expandedAfter;
        bool flashed, unhidden, sorted;
    };
    // The flags are sums of bits: 26 is 16 + 8 + 2, and 9 is 8 + 1. A widget kept collapsed stays
    // closed with 2 but opens with 9. On a hidden, expanded widget both 16 and 8 unhide and sort,
    // but only 16 flashes. 4 flashes even when nothing else changes, while 26 leaves a visible,
    // expanded widget alone.
    const Case cases[] = {
        {"visible expanded, 26", false, false, false, 26, true, false, false, false},
        {"visible collapsed, 26", true, false, false, 26, true, true, false, true},
        {"hidden collapsed, 26", true, true, false, 26, true, true, true, true},
        {"collapsed and kept so, 2", true, false, true, 2, false, false, false, false},
        {"collapsed and kept so, 9", true, false, true, 9, true, true, false, true},
        {"hidden expanded, 16", false, true, false, 16, true, true, true, true},
        {"hidden expanded, 8", false, true, false, 8, true, false, true, true},
        {"visible expanded, 4", false, false, false, 4, true, true, false, false},
        {"visible collapsed, 0", true, false, false, 0, false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new environment for each row keeps events, sorts and frame state of one row out of the
        // next.
        WidgetEnvironment env;
        const auto session = env.Session(1, 9);
        const auto widget = WidgetEnvironment::AsTest(
            env.manager->QueryServerWidget(128, env.control, session, false, c.collapsed, false, false, -1, false));
        ASSERT_NE(widget, nullptr);
        FakeFrame& frame = *widget->Frame();
        // Set on the frame directly, so hiding does not pass through the widget and leaves no
        // trace of its own in the records.
        frame.hidden = c.hidden;
        widget->SetAutoExpandSuppressed(c.keepCollapsed);
        env.events->clear();
        // Creating the widget may have sorted the panel already, so only sorts beyond this count
        // belong to the activation. The frame's flashes are not reset, so the rows also require
        // that creation did not flash.
        const size_t sorts = env.Panel().sorts.size();
        env.manager->ActivateWidget(widget, c.flags);
        EXPECT_EQ(frame.expanded, c.expandedAfter);
        EXPECT_EQ(!widget->IsCollapsed(), c.expandedAfter);
        EXPECT_EQ(frame.flashes, c.flashed ? std::vector<int>{5} : std::vector<int>{});
        EXPECT_EQ(std::count(env.events->begin(), env.events->end(), "unhide"), c.unhidden ? 1 : 0);
        EXPECT_EQ(env.Panel().sorts.size() > sorts, c.sorted);
    }
}

// The widget belongs to its sessions as a group: removing one of two leaves it untouched, and
// removing the last one cleans it up exactly once.
TEST(WidgetManagerTest, AServerWidgetIsReusedForFurtherSessionsAndDroppedWithItsLast)
{
    WidgetEnvironment env;
    const auto first = env.Session(1, 21);
    const auto second = env.Session(1, 22);
    // Held weakly, so that the test itself does not keep the widget alive and the final check can
    // see it go.
    std::weak_ptr<rdgui::IRDWidget> widget =
        env.manager->QueryServerWidget(1024, env.control, first, false, false, true, false, -1, false);
    ASSERT_FALSE(widget.expired());
    EXPECT_EQ(widget.lock()->GetFirstSession(), first);
    EXPECT_EQ(env.manager->QueryServerWidget(1024, env.control, second, false, false, true, false, -1, false),
              widget.lock());
    EXPECT_EQ(env.manager->Count(), 1u);

    env.manager->RemoveSessionFromWidgets(rdgui::WidgetTypeAll, first);
    EXPECT_EQ(env.manager->Count(), 1u);
    EXPECT_EQ(std::count(env.events->begin(), env.events->end(), "cleanup(true)"), 0);
    env.manager->RemoveSessionFromWidgets(rdgui::WidgetTypeAll, second);
    EXPECT_EQ(env.manager->Count(), 0u);
    EXPECT_EQ(std::count(env.events->begin(), env.events->end(), "cleanup(true)"), 1);
    // The recorded panel's orders hold the views; a view that goes sorts the panel again.
    std::exchange(env.Panel().sorts, {}).clear();
    // Runs what the removal left for the main thread. Only then must the last reference be gone,
    // and not merely the manager's entry. The recorded sorts were swapped out before being
    // emptied, so a sort recorded during that release went into the new list and not the one being
    // cleared.
    env.loop->RunPending();
    EXPECT_TRUE(widget.expired());
}

TEST(WidgetManagerTest, AWidgetWhoseSessionsEndedGoesWithTheNextRemovalOfAnySession)
{
    WidgetEnvironment env;
    auto ended = env.Session(2, 31);
    const auto other = env.Session(2, 32);
    ASSERT_NE(env.manager->RequestClientWidget(1, ended, 0, 0, 0, 0), nullptr);
    ASSERT_NE(env.manager->RequestClientWidget(64, other, 0, 0, 0, 0), nullptr);
    // Ends the session without telling the manager, whose widget of type 1 now has only an expired
    // session.
    ended.reset();
    // Of another type: only matching widgets are walked.
    env.manager->RemoveSessionFromWidgets(64, nullptr);
    EXPECT_EQ(env.manager->Count(), 2u);
    // The null session matches nothing, so this call serves only to purge. It walks both widgets:
    // type 1 has no living session and goes, type 64 still has one and stays.
    env.manager->RemoveSessionFromWidgets(rdgui::WidgetTypeAll, nullptr);
    EXPECT_EQ(env.manager->Count(), 1u);
    EXPECT_EQ(env.manager->GetWidgets(rdgui::WidgetTypeAll).front()->GetType(), 64u);
}

TEST(WidgetManagerTest, ConcurrentFirstCallsMakeOneManager)
{
    // Removes an instance left by earlier tests; otherwise the threads would merely fetch it and
    // no first call would be contested.
    SidePanelWidgetManager::ResetInstance();
    constexpr int kThreads = 8;
    std::barrier start(kThreads);
    std::vector<std::shared_ptr<SidePanelWidgetManager>> seen(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            // Each thread writes to its own slot of a vector already at full size, so the writes
            // need no lock.
            seen[i] = SidePanelWidgetManager::GetInstance();
        });
    for (auto& thread : threads)
        thread.join();
    for (const auto& manager : seen)
        EXPECT_EQ(manager, seen.front());
    SidePanelWidgetManager::ResetInstance();
    // The vector still holds the old manager, so a new one cannot come to lie at the same address
    // and pass for it.
    EXPECT_NE(SidePanelWidgetManager::GetInstance(), seen.front());
    SidePanelWidgetManager::ResetInstance();
}

// Sessions ask for their widgets, look them up and drop them from their own threads while the main
// thread creates them: one widget per session and type, none left once every session went.
TEST(WidgetManagerTest, SessionsOnTheirOwnThreadsRequestFindAndDropTheirWidgets)
{
    WidgetEnvironment env(std::vector<uint32_t>{});
    for (const uint32_t type : {2u, 8u})
        rdgui::WidgetClassRegistry::Instance().Register(type, [type](const auto& control, const auto&, bool collapsed) {
            return std::make_shared<TestWidget>(type, control, collapsed, nullptr);
        });
    constexpr int kThreads = 4;
    constexpr int kRounds = 20;
    std::atomic<int> running{kThreads};
    std::atomic<int> faults{0};
    // The sessions start once the main thread's loop runs: before it, a request is not run.
    std::latch looping(1);
    // Posted rather than called, so that the latch opens from inside the running loop.
    env.loop->Post([&looping] { looping.count_down(); });
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            looping.wait();
            for (int round = 0; round < kRounds; ++round) {
                // The numbers do not overlap between threads: the first uses 100 to 119, the last
                // 160 to 179. A widget found under a session can therefore not stem from another
                // thread's round.
                const auto session = env.Session(2, uint32_t(100 + t * kRounds + round));
                const auto conference = env.manager->RequestClientWidget(2, session, 0, 1, 1, 0);
                const auto video = env.manager->RequestClientWidget(8, session, 0, 0, 0, 0);
                // The look-up and a repeated request must both return the same conference widget,
                // and the session must hold exactly two widgets, the conference and the video.
                // Faults are counted rather than asserted, so that each thread reaches the
                // countdown that ends the loop.
                if (!conference || !video || env.manager->FindWidget(2, session) != conference ||
                    env.manager->RequestClientWidget(2, session, 0, 0, 0, 0) != conference ||
                    env.manager->GetSessionWidgets(session, rdgui::WidgetTypeAll).size() != 2)
                    ++faults;
                env.manager->NotifySessionReady(session);
                env.manager->RemoveSessionFromWidgets(rdgui::WidgetTypeAll, session);
                if (env.manager->FindWidget(2, session) || !env.manager->GetSessionWidgets(session, rdgui::WidgetTypeAll).empty())
                    ++faults;
            }
            // The decrement is atomic and yields the new value, so exactly one thread sees zero
            // and posts the quit. The loop thus keeps serving requests until the last session is
            // done.
            if (--running == 0)
                env.loop->Post([&env] { env.loop->Quit(); });
        });
    // Has to come before the joins: the threads wait for this loop, and joining them first would
    // block for good.
    env.loop->Run();
    for (auto& thread : threads)
        thread.join();
    // Runs what was still queued when the loop was told to quit.
    env.loop->RunPending();
    EXPECT_EQ(faults.load(), 0);
    EXPECT_EQ(env.manager->Count(), 0u);
    for (const uint32_t type : {2u, 8u})
        rdgui::WidgetClassRegistry::Instance().Unregister(type);
}

TEST(WidgetViewBridgeTest, FirstShowRunsOnceWhetherTheWidgetStartsExpandedOrCollapsed)
{
    WidgetEnvironment env;
    const auto session = env.Session(1, 41);
    const auto expanded = WidgetEnvironment::AsTest(
        env.manager->QueryServerWidget(1, env.control, session, false, false, false, false, -1, false));
    EXPECT_EQ(std::count(env.events->begin(), env.events->end(), "first show"), 1);
    // Collapses the widget and expands it again; becoming visible a second time is no first show.
    expanded->ToggleWidgetState();
    expanded->ToggleWidgetState();
    EXPECT_EQ(std::count(env.events->begin(), env.events->end(), "first show"), 1);

    env.events->clear();
    const auto collapsed = WidgetEnvironment::AsTest(
        env.manager->QueryServerWidget(64, env.control, session, false, true, false, false, -1, false));
    EXPECT_EQ(std::count(env.events->begin(), env.events->end(), "first show"), 0);
    collapsed->SetCollapsed(true); // the state it has: no toggle
    EXPECT_EQ(collapsed->Frame()->toggles, 0);
    // For a collapsed widget, its popup menu can be the first thing the user sees of it, so the
    // first show happens here. The later expansion must not repeat it.
    collapsed->WidgetPopupMenuWillShow();
    EXPECT_EQ(std::count(env.events->begin(), env.events->end(), "first show"), 1);
    collapsed->SetCollapsed(false);
    EXPECT_EQ(collapsed->Frame()->toggles, 1);
    EXPECT_FALSE(collapsed->IsCollapsed());
    EXPECT_EQ(collapsed->Frame()->sizeUpdates, 1);
    EXPECT_EQ(std::count(env.events->begin(), env.events->end(), "first show"), 1);
}

TEST(WidgetViewBridgeTest, UnhidingWithTheRememberedStateLeavesAWidgetHiddenThatWasHiddenBefore)
{
    struct Case {
        bool hiddenBefore, restore;
        bool unhideReachesThePanel;
    };
    // Only a widget that was hidden before and is asked to restore its state stays hidden: the
    // panel then records "hide" alone. If either condition is missing, "unhide" follows.
    for (const Case c : {Case{true, true, false}, Case{false, true, true}, Case{true, false, true}}) {
        SCOPED_TRACE(testing::Message() << c.hiddenBefore << c.restore);
        WidgetEnvironment env;
        const auto widget = WidgetEnvironment::AsTest(
            env.manager->QueryServerWidget(256, env.control, env.Session(1, 51), false, false, false, false, -1, false));
        widget->Frame()->hidden = c.hiddenBefore;
        // Forgets the calls made while the widget was created, so the list holds only those of the
        // hide and unhide below.
        env.Panel().calls.clear();
        widget->HideWidget(true);
        widget->UnhideWidget(c.restore);
        EXPECT_EQ(env.Panel().calls, c.unhideReachesThePanel ? (std::vector<std::string>{"hide", "unhide"})
                                                             : std::vector<std::string>{"hide"});
    }
}

TEST(WidgetViewBridgeTest, AViewThatGoesReleasesItsFrameOnTheMainThreadAndLeavesThePanel)
{
    WidgetEnvironment env;
    // Watches the mediator without owning it, which makes the moment of its release visible.
    std::weak_ptr<rdgui::RDWidgetMediator> mediator;
    {
        auto widget = std::make_shared<TestWidget>(1, env.control, false, nullptr);
        widget->SetViewSelf(widget);
        widget->InitializeView();
        mediator = widget->GetMediator();
        ASSERT_TRUE(widget->HasPanelController());
        env.control->AddWidget(widget, false);
        EXPECT_EQ(env.control->GetWidgets().size(), 1u);
        // Released by a back-end thread: the frame's release waits for the main thread's turn.
        std::thread([w = std::move(widget)]() mutable { w.reset(); }).join();
    }
    // The thread has been joined, so the widget's last owner is gone, yet the mediator lives on:
    // its release is queued and has not run on the foreign thread.
    EXPECT_FALSE(mediator.expired());
    env.loop->RunPending();
    EXPECT_TRUE(mediator.expired());
    EXPECT_TRUE(env.control->GetWidgets().empty());
}

TEST(WidgetViewBridgeTest, AnsweredBoxesAreLetGoAndTheOpenOnesAreBounded)
{
    WidgetEnvironment env;
    rdtest::ScopedDialogViews views;
    auto widget = std::make_shared<TestWidget>(1, env.control, false, nullptr);
    widget->SetViewSelf(widget);
    widget->ShowMessageBox(L"First.", L"Title");
    widget->ShowMessageBox(L"Second.", L"Title");
    ASSERT_EQ(views->made.size(), 2u);
    // Answers the first box. The widget lets go of it when the next box is shown.
    views->made[0].lock()->Close();
    widget->ShowMessageBox(L"Third.", L"Title");
    EXPECT_TRUE(views->made[0].expired());
    EXPECT_FALSE(views->made[1].expired());

    // Two open, then as many more as the bound: the oldest open one closes and goes.
    for (size_t i = 0; i < rdgui::RDWidgetViewBridge::kMaxOpenMessageBoxes; ++i)
        widget->ShowMessageBox(L"More.", L"Title");
    // Two boxes were open before the loop added as many as the bound allows, so exactly the two
    // oldest had to make room. The first box from the loop is still open.
    EXPECT_TRUE(views->made[1].expired());
    EXPECT_TRUE(views->made[2].expired());
    EXPECT_FALSE(views->made[3].expired());
    // One box was closed by its answer and two by the bound.
    EXPECT_EQ(views->closedBoxes, 3);
    // The widget closes its remaining boxes when it goes. Their number is exactly the bound, which
    // the next check adds to the three.
    widget.reset();
    EXPECT_EQ(views->closedBoxes, 3 + int(rdgui::RDWidgetViewBridge::kMaxOpenMessageBoxes));
}

} // namespace
} // namespace widgettest
