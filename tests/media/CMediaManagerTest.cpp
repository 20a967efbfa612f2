#include "media/CMediaManager.h"
#include "media/VoiceSenderMonitor.h"

#include "ui/kit/CMainThreadCall.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <stdexcept>
#include <thread>

namespace cmediamanagertest {
namespace {

using rdmultimedia::CallbackDescriptor;
using rdmultimedia::CMediaCallbackHandle;
using rdmultimedia::CMediaManager;

// What the callbacks saw, as "name:type".
struct Seen {
    std::mutex lock;
    std::vector<std::string> events;
    CMediaManager::Callback As(const std::string& name)
    {
        return [this, name](const CallbackDescriptor& d) {
            std::lock_guard<std::mutex> guard(lock);
            events.push_back(name + ":" + std::to_string(d.type));
        };
    }
};

TEST(CMediaManagerTest, OneManagerLivesWhileHeldAndTheNextStartsWithoutCallbacks)
{
    EXPECT_FALSE(CMediaManager::GetExistingInstance());
    Seen seen;
    auto old = std::make_unique<CMediaCallbackHandle>(CMediaManager::GetInstance());
    old->SetCallback(seen.As("old"));
    {
        auto manager = CMediaManager::GetInstance();
        EXPECT_EQ(CMediaManager::GetExistingInstance(), manager);
        EXPECT_EQ(manager->GetSenderValue(), 0);
    }
    EXPECT_TRUE(CMediaManager::GetExistingInstance()) << "the handle holds it";
    old.reset();
    EXPECT_FALSE(CMediaManager::GetExistingInstance());
    CMediaManager::GetInstance()->NotifyCallbacks(CallbackDescriptor::WithInt(CallbackDescriptor::kStatus, 1));
    EXPECT_TRUE(seen.events.empty());
}

TEST(CMediaManagerTest, CallbacksRunInOrderAndMayChangeTheListMeanwhile)
{
    auto manager = CMediaManager::GetInstance();
    Seen seen;
    CMediaCallbackHandle first(manager), empty(manager);
    auto second = std::make_unique<CMediaCallbackHandle>(manager);
    std::unique_ptr<CMediaCallbackHandle> added;
    first.SetCallback([&](const CallbackDescriptor& d) {
        seen.As("first")(d);
        second.reset(); // its function was not copied yet: it is skipped
        if (!added) {
            added = std::make_unique<CMediaCallbackHandle>(manager);
            added->SetCallback(seen.As("added"));
        }
    });
    second->SetCallback(seen.As("second"));
    manager->NotifyCallbacks(CallbackDescriptor::WithInt(CallbackDescriptor::kCameraFlags, 5));
    manager->NotifyCallbacks(CallbackDescriptor::WithInt(CallbackDescriptor::kSenderValue, 0));
    EXPECT_EQ(seen.events, (std::vector<std::string>{"first:260", "first:263", "added:263"}));
}

TEST(CMediaManagerTest, AThrowingCallbackEndsTheRoundAndReachesTheNotifier)
{
    auto manager = CMediaManager::GetInstance();
    Seen seen;
    CMediaCallbackHandle throwing(manager), after(manager);
    throwing.SetCallback([](const CallbackDescriptor&) { throw std::runtime_error("view gone"); });
    after.SetCallback(seen.As("after"));
    EXPECT_THROW(manager->NotifyCallbacks({}), std::runtime_error);
    EXPECT_TRUE(seen.events.empty());
    throwing.SetCallback(nullptr);
    manager->NotifyCallbacks({});
    EXPECT_EQ(seen.events, std::vector<std::string>{"after:0"});
}

TEST(CMediaManagerTest, AHandleGoneWhileAnotherThreadNotifiesIsSkippedAfterItsClear)
{
    auto manager = CMediaManager::GetInstance();
    Seen seen;
    std::mutex lock;
    std::condition_variable changed;
    bool inFirst = false, secondGone = false;
    CMediaCallbackHandle first(manager);
    auto second = std::make_unique<CMediaCallbackHandle>(manager);
    first.SetCallback([&](const CallbackDescriptor&) {
        std::unique_lock<std::mutex> guard(lock);
        inFirst = true;
        changed.notify_all();
        changed.wait(guard, [&] { return secondGone; });
    });
    second->SetCallback(seen.As("second"));
    std::thread notifier([&] { manager->NotifyCallbacks(CallbackDescriptor::WithInt(CallbackDescriptor::kStatus, 2)); });
    {
        std::unique_lock<std::mutex> guard(lock);
        changed.wait(guard, [&] { return inFirst; });
    }
    second.reset();
    {
        std::lock_guard<std::mutex> guard(lock);
        secondGone = true;
    }
    changed.notify_all();
    notifier.join();
    EXPECT_TRUE(seen.events.empty());
}

TEST(CMediaManagerTest, PostedEventsRunOnTheMainThreadWithTheManagerHeld)
{
    auto loop = std::make_shared<rdgui::MainThreadLoop>();
    rdgui::CMainThreadCall::SetLoop(loop);
    Seen seen;
    CMediaCallbackHandle handle(CMediaManager::GetInstance());
    handle.SetCallback([&seen](const CallbackDescriptor& d) {
        seen.As("level")(d);
        EXPECT_FLOAT_EQ(d.FloatValue(), 0.25f);
    });
    EXPECT_TRUE(CMediaManager::GetInstance()->PostNotifyCallbacks(
        CallbackDescriptor::WithFloat(CallbackDescriptor::kPlaybackLevel, 0.25f)));
    EXPECT_TRUE(seen.events.empty());
    EXPECT_EQ(loop->RunPending(), 1u);
    rdgui::CMainThreadCall::SetLoop(nullptr);
    EXPECT_EQ(seen.events, std::vector<std::string>{"level:261"});
}

TEST(CMediaManagerTest, NoSessionCarriesAChannelWithoutSessionManagers)
{
    EXPECT_FALSE(CMediaManager::GetInstance()->IsChannelActive(2));
}

TEST(VoiceSenderMonitorTest, TicksPostTheGatesLevelsAndZeroWhileThePipelineIsStopped)
{
    struct Levels : rdmultimedia::VoiceSenderMonitor::ILevels {
        bool running = false;
        bool IsRunning() const override { return running; }
        float GetThresholdMeterLevel() const override { return 0.5f; }
        float GetInputMeterLevel() const override { return 0.75f; }
    };
    auto loop = std::make_shared<rdgui::MainThreadLoop>();
    rdgui::CMainThreadCall::SetLoop(loop);
    auto monitor = rdmultimedia::VoiceSenderMonitor::Create();
    std::vector<std::pair<int32_t, float>> posted;
    CMediaCallbackHandle handle(CMediaManager::GetInstance());
    handle.SetCallback([&](const CallbackDescriptor& d) { posted.emplace_back(d.type, d.FloatValue()); });
    monitor->Tick(); // no pipeline: nothing
    auto levels = std::make_shared<Levels>();
    monitor->SetPipeline(levels);
    monitor->Tick();
    levels->running = true;
    monitor->Tick();
    loop->RunPending();
    rdgui::CMainThreadCall::SetLoop(nullptr);
    EXPECT_EQ(posted, (std::vector<std::pair<int32_t, float>>{{265, 0.0f}, {255, 0.0f}, {265, 0.5f}, {255, 0.75f}}));
}

} // namespace
} // namespace cmediamanagertest
