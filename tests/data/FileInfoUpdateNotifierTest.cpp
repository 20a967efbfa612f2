// The file-share controllers' notifier and their common file limit.
#include "data/FileInfoUpdateNotifier.h"
#include "data/IFileInfoUpdateObserver.h"
#include "data/IFileShareController.h"

#include "data/FSFileInfo.h"
#include "ui/kit/CMainThreadCall.h"

#include <gtest/gtest.h>

#include <thread>

namespace fileinfoupdatenotifiertest {
namespace {

using namespace rddatatransceiver::FileSharing;

// Keeps what it is told in one list per callback, so a test can check counts and order separately.
// `handles` is its fixed answer to file events and decides whether the notifier goes on to the
// next observer.
class RecordingObserver : public IFileInfoUpdateObserver {
public:
    explicit RecordingObserver(bool handles = false) : handles(handles) {}

    void OnUpdate(std::weak_ptr<IFileShareController>, FSUpdateEvent event) override { updates.push_back(event); }
    bool OnFileInfoEvent(FSFileInfoEvent event, uint32_t fileId) override
    {
        fileEvents.emplace_back(event, fileId);
        return handles;
    }
    void OnFileAdded(std::weak_ptr<IFileShareController>, uint32_t fileId) override { added.push_back(fileId); }
    void OnRegistered() override { ++registered; }

    const bool handles;
    std::vector<FSUpdateEvent> updates;
    std::vector<std::pair<FSFileInfoEvent, uint32_t>> fileEvents;
    std::vector<uint32_t> added;
    int registered = 0;
};

// A controller that holds `files` files of its session and counts them into the common signal.
class CountingController : public IFileShareController, public FileInfoUpdateNotifier {
public:
    // The slot copies both numbers and holds no pointer to the controller. For a session other
    // than its own it answers 0, so it can stay connected without disturbing that session's sum.
    CountingController(int sessionId, int files)
        : m_connection(GetFileCountSignal().connect([sessionId, files](int asked) { return asked == sessionId ? files : 0; }))
    {
    }

    std::vector<std::shared_ptr<FSFileInfo>> GetFileInfos() override { return {}; }
    std::shared_ptr<FSFileInfo> GetFileInfo(uint32_t) override { return {}; }
    int32_t GetProgress(uint32_t) override { return 0; }
    std::wstring GetParticipantName(const rdhelper::ParticipantIdentifier&) override { return {}; }
    FileInfoOptions GetFileOptions(uint32_t fileId) override { return {fileId, 0}; }
    void StopSharing(uint32_t) override {}
    void DoStartDownload(uint32_t, const std::filesystem::path&, bool) override {}
    void CancelDownload(uint32_t) override {}

private:
    // A scoped connection cuts the slot when the controller is destroyed, so its files stop
    // counting at that moment.
    const boost::signals2::scoped_connection m_connection;
};

TEST(FileInfoUpdateNotifier, RegisteringTwiceConnectsOnceButGreetsTwice)
{
    FileInfoUpdateNotifier notifier;
    const auto observer = std::make_shared<RecordingObserver>();
    notifier.RegisterObserver(observer);
    notifier.RegisterObserver(observer);
    // Registration itself sends Initialize and OnRegistered, before the call returns here, and
    // does so again for an observer already known.
    EXPECT_EQ(observer->updates, (std::vector<FSUpdateEvent>{FSUpdateEvent::Initialize, FSUpdateEvent::Initialize}));
    EXPECT_EQ(observer->registered, 2);

    notifier.NotifyUpdate({}, FSUpdateEvent::RightsChanged);
    notifier.NotifyFileAdded({}, 5);
    EXPECT_FALSE(notifier.NotifyFileInfoEvent(FSFileInfoEvent::ProgressChanged, 5));
    // Two greetings and one RightsChanged make 3; a second connection would have delivered
    // RightsChanged twice and made 4.
    EXPECT_EQ(observer->updates.size(), 3u);
    EXPECT_EQ(observer->added, std::vector<uint32_t>{5});
    EXPECT_EQ(observer->fileEvents.size(), 1u);

    // One call undoes both registrations, as there is a single connection to remove.
    notifier.UnregisterObserver(observer);
    notifier.NotifyUpdate({}, FSUpdateEvent::RightsChanged);
    notifier.NotifyFileAdded({}, 6);
    notifier.NotifyFileInfoEvent(FSFileInfoEvent::FileChanged, 6);
    EXPECT_EQ(observer->updates.size(), 3u);
    EXPECT_EQ(observer->added.size(), 1u);
    EXPECT_EQ(observer->fileEvents.size(), 1u);
}

// File events are offered in the order of registration until an observer returns true, and that
// answer becomes the notifier's result. With no observer, or when each one declines, the result is
// false.
TEST(FileInfoUpdateNotifier, AFileEventTheFirstObserverHandlesGoesNoFurther)
{
    FileInfoUpdateNotifier notifier;
    EXPECT_FALSE(notifier.NotifyFileInfoEvent(FSFileInfoEvent::FileExists, 1)) << "no observer";

    const auto first = std::make_shared<RecordingObserver>(true);
    const auto second = std::make_shared<RecordingObserver>(false);
    notifier.RegisterObserver(first);
    notifier.RegisterObserver(second);
    EXPECT_TRUE(notifier.NotifyFileInfoEvent(FSFileInfoEvent::FileExists, 1));
    EXPECT_EQ(first->fileEvents.size(), 1u);
    EXPECT_TRUE(second->fileEvents.empty());

    // Registering the first again puts it last: now both are asked.
    notifier.RegisterObserver(first);
    // `second` is now asked first and declines, so event 2 travels on to `first`, which takes it.
    // The counts become 1 and 2.
    EXPECT_TRUE(notifier.NotifyFileInfoEvent(FSFileInfoEvent::FileExists, 2));
    EXPECT_EQ(second->fileEvents.size(), 1u);
    EXPECT_EQ(first->fileEvents.size(), 2u);

    notifier.UnregisterObserver(first);
    // Only `second` is left, and its refusal is the result.
    EXPECT_FALSE(notifier.NotifyFileInfoEvent(FSFileInfoEvent::FileExists, 3));
}

// The notifier shares ownership of its observers. An observer that in turn owns the notifier would
// keep both alive until it is unregistered.
TEST(FileInfoUpdateNotifier, ARegisteredObserverLivesAsLongAsTheNotifier)
{
    std::weak_ptr<RecordingObserver> watched;
    {
        FileInfoUpdateNotifier notifier;
        auto observer = std::make_shared<RecordingObserver>();
        watched = observer;
        notifier.RegisterObserver(observer);
        // After this the notifier holds the only strong reference, so the weak one shows whether
        // it really owns the observer.
        observer.reset();
        EXPECT_FALSE(watched.expired());
    }
    EXPECT_TRUE(watched.expired());
}

TEST(FileInfoUpdateNotifier, TheGreetingOfARegistrationFromAnotherThreadRunsOnTheMainThread)
{
    const auto loop = std::make_shared<rdgui::MainThreadLoop>();
    // The loop is shared by the whole process. It has to be set before the registration, so that
    // the greeting has a queue to wait in.
    rdgui::CMainThreadCall::SetLoop(loop);
    FileInfoUpdateNotifier notifier;
    const auto observer = std::make_shared<RecordingObserver>();
    // Joining first means the thread has finished with the observer before its fields are read.
    // Nothing has run the queue yet, so a greeting handed over to the main thread is still
    // pending.
    std::thread([&] { notifier.RegisterObserver(observer); }).join();
    EXPECT_EQ(observer->registered, 1) << "on the registering thread";
    EXPECT_TRUE(observer->updates.empty());
    loop->RunPending();
    EXPECT_EQ(observer->updates, std::vector<FSUpdateEvent>{FSUpdateEvent::Initialize});
    // Takes the local loop out again, so that calls made by later tests are not queued where
    // nobody runs them.
    rdgui::CMainThreadCall::SetLoop(nullptr);
}

TEST(FileShareController, TheSharedFileCountIsTheSumOverTheSessionsControllers)
{
    {
        const CountingController meeting(1, 0);
        EXPECT_EQ(meeting.GetFileCountSignal()(1), 0);
    }
    // The first controller's slot went with its scope. With no slot left the signal still yields a
    // plain 0 rather than an empty result.
    EXPECT_EQ(IFileShareController::GetFileCountSignal()(1), 0) << "no controller";
    CountingController meeting(1, 6);
    CountingController cloud(1, 2);
    CountingController elsewhere(2, 5);
    EXPECT_EQ(meeting.GetSharedFileCount(1), 8);
    // The session asked for decides, not the controller that is asked: `cloud` belongs to session
    // 1 but reports the 5 files of `elsewhere`.
    EXPECT_EQ(cloud.GetSharedFileCount(2), 5);
    EXPECT_EQ(cloud.GetSharedFileCount(3), 0);
    EXPECT_EQ(meeting.GetMaxFileCount(), 10);
}

TEST(FileShareController, ASessionSharesAtMostTenFiles)
{
    CountingController meeting(1, 6);
    CountingController cloud(1, 2);
    EXPECT_TRUE(meeting.MayShareMore(1, 2)) << "8 + 2";
    EXPECT_FALSE(meeting.MayShareMore(1, 3)) << "8 + 3";
    // Session 2 has no files here, so the limit is met exactly by 0 + 10 and passed by 0 + 11.
    EXPECT_TRUE(meeting.MayShareMore(2, 10));
    EXPECT_FALSE(meeting.MayShareMore(2, 11));
    // Brings session 1 to 6 + 2 + 2 = 10. At the limit a request for no further files still
    // passes, because the bound includes 10 itself.
    CountingController more(1, 2);
    EXPECT_TRUE(cloud.MayShareMore(1, 0)) << "10 shared";
    EXPECT_FALSE(cloud.MayShareMore(1, 1));
}

} // namespace
} // namespace fileinfoupdatenotifiertest
