// One process activity across the running sessions, and the once-per-pass call of the main loop.
#include "ui/qt/kit/EventNotificationNames.h"
#include "ui/qt/kit/NamedNotificationCenter.h"
#include "ui/qt/kit/ProcessActivityManager.h"
#include "ui/qt/kit/RDRunLoopObserver.h"

#include "ui/qt/TestApplication.h"

#include <gtest/gtest.h>

#include <QDialog>
#include <QEventLoop>
#include <QTimer>

#include <string>
#include <thread>

namespace processschedulingtest {
namespace {

using rdgui::NamedNotificationCenter;
using rdgui::ProcessActivityManager;

struct Activities {
    int begun = 0;
    int open = 0;
    std::string reason;
    ProcessActivityManager::BeginActivity Begin()
    {
        return [this](const char* why) {
            ++begun;
            ++open;
            reason = why;
            return std::shared_ptr<void>(new char(0), [this](char* token) {
                --open;
                delete token;
            });
        };
    }
};

void Post(NamedNotificationCenter& center, const char* name, const QVariant& session)
{
    center.postNotification(QString::fromLatin1(name), {{QString::fromLatin1(rdgui::kUserInfoRDSessionID), session}});
}

TEST(ProcessActivityManager, OneActivityFromTheFirstSessionToTheLast)
{
    NamedNotificationCenter center;
    Activities activities;
    {
        ProcessActivityManager manager(&center, activities.Begin());
        // An end with nothing running ends nothing.
        Post(center, rdgui::kRDEventRDSessionEndNotification, 9);
        EXPECT_EQ(activities.begun, 0);
        // A repeated start of one session opens one activity, and one end closes it.
        Post(center, rdgui::kRDEventRDSessionStartNotification, 1);
        Post(center, rdgui::kRDEventRDSessionStartNotification, 1);
        EXPECT_EQ(activities.begun, 1);
        EXPECT_EQ(activities.reason, ProcessActivityManager::kActivityReason);
        Post(center, rdgui::kRDEventRDSessionEndNotification, 1);
        EXPECT_EQ(activities.open, 0);
        // A and B, A ends: still open; B ends: closed. An unknown end changes nothing meanwhile.
        Post(center, rdgui::kRDEventRDSessionStartNotification, 2);
        Post(center, rdgui::kRDEventRDSessionStartNotification, 3);
        Post(center, rdgui::kRDEventRDSessionEndNotification, 2);
        Post(center, rdgui::kRDEventRDSessionEndNotification, 77);
        EXPECT_EQ(activities.open, 1);
        EXPECT_EQ(manager.activeSessionCount(), 1u);
        Post(center, rdgui::kRDEventRDSessionEndNotification, 3);
        EXPECT_EQ(activities.open, 0);
        EXPECT_EQ(activities.begun, 2);
        // A notification without a session number is no session's.
        center.postNotification(QString::fromLatin1(rdgui::kRDEventRDSessionStartNotification), {});
        Post(center, rdgui::kRDEventRDSessionStartNotification, QStringLiteral("x"));
        EXPECT_EQ(activities.begun, 2);
        // Starts from several threads at once still open a single activity.
        std::vector<std::thread> posters;
        for (int i = 0; i < 4; ++i)
            posters.emplace_back([&center, i] { Post(center, rdgui::kRDEventRDSessionStartNotification, 10 + i); });
        for (std::thread& poster : posters)
            poster.join();
        EXPECT_EQ(activities.begun, 3);
        EXPECT_EQ(activities.open, 1);
    }
    EXPECT_EQ(activities.open, 0) << "the manager's end ends its activity";
    Post(center, rdgui::kRDEventRDSessionStartNotification, 20);
    EXPECT_EQ(activities.begun, 3) << "nothing is observed after the manager has gone";
}

struct CountingDelegate : rdgui::RDRunLoopObserverDelegate {
    int calls = 0;
    void runLoopDidCall(rdgui::RDRunLoopObserver&) override { ++calls; }
};

// Spins the application's own loop once: level 1, as the program's.
void OnePassOfTheLoop()
{
    QEventLoop loop;
    QTimer::singleShot(20, &loop, &QEventLoop::quit);
    loop.exec();
}

TEST(RDRunLoopObserver, CallsItsDelegateWhileStartedAndOnlyInTheOwnLoop)
{
    rdtest::QtTestApplication::Ensure();
    CountingDelegate delegate;
    rdgui::RDRunLoopObserver observer;
    observer.setDelegate(&delegate);
    OnePassOfTheLoop();
    EXPECT_EQ(delegate.calls, 0) << "created stopped";

    // Started from another thread: the start waits for the main thread, which runs a loop meanwhile.
    std::thread starter([&] { observer.start(); });
    while (!observer.isObserving())
        QCoreApplication::processEvents();
    starter.join();
    OnePassOfTheLoop();
    EXPECT_GT(delegate.calls, 0);

    // A modal dialog's loop lies above the application's: no calls while it runs.
    QEventLoop outer;
    int duringModal = -1;
    QTimer::singleShot(0, &outer, [&] {
        QDialog dialog;
        QTimer::singleShot(0, &dialog, [&] {
            const int before = delegate.calls;
            QTimer::singleShot(30, &dialog, [&, before] {
                duringModal = delegate.calls - before;
                dialog.reject();
            });
        });
        dialog.exec();
        outer.quit();
    });
    outer.exec();
    EXPECT_EQ(duringModal, 0);

    observer.stop();
    const int stopped = delegate.calls;
    OnePassOfTheLoop();
    EXPECT_EQ(delegate.calls, stopped);

    // A delegate that keeps the default does nothing, and none at all is fine too.
    rdgui::RDRunLoopObserverDelegate quiet;
    observer.setDelegate(&quiet);
    observer.start();
    OnePassOfTheLoop();
    observer.setDelegate(nullptr);
    OnePassOfTheLoop();
}

} // namespace
} // namespace processschedulingtest
