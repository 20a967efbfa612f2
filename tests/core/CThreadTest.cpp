#include "core/CEvent.h"
#include "core/CThread.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

using namespace rdhelper;

TEST(CThread, RunsUntilAskedToStopAndJoinsOnce)
{
    auto started = std::make_shared<CEvent>(false);
    std::shared_ptr<CThread> thread;
    thread.reset(new CThread([&] {
        started->Set(CEvent::Signalled, true);
        while (!thread->IsStopRequested())
            std::this_thread::yield();
    }));
    EXPECT_FALSE(thread->Join()) << "nothing started yet";
    thread->Start();
    EXPECT_EQ(started->Wait(CEvent::NoTimeout), CEvent::Signalled);
    EXPECT_FALSE(thread->IsStopRequested());
    thread->RequestStop();
    EXPECT_TRUE(thread->IsStopRequested());
    EXPECT_TRUE(thread->Join());
    EXPECT_FALSE(thread->Join());
}

TEST(CThread, JoinOnItsOwnThreadReturnsFalse)
{
    std::shared_ptr<CThread> thread;
    auto done = std::make_shared<CEvent>(false);
    bool selfJoin = true;
    thread.reset(new CThread([&] {
        selfJoin = thread->Join();
        done->Set(CEvent::Signalled, true);
    }));
    thread->Start();
    done->Wait(CEvent::NoTimeout);
    EXPECT_TRUE(thread->Join());
    EXPECT_FALSE(selfJoin);
}

TEST(CThread, WorkThatDropsTheLastOwnerDetachesItsThread)
{
    auto go = std::make_shared<CEvent>(false);
    auto done = std::make_shared<CEvent>(false);
    auto holder = std::make_shared<std::shared_ptr<CThread>>();
    std::weak_ptr<CThread> watch;
    {
        auto thread = std::shared_ptr<CThread>(new CThread([holder, go, done] {
            go->Wait(CEvent::NoTimeout);
            holder->reset(); // the last owner: the destructor runs here, on the thread itself
            done->Set(CEvent::Signalled, true);
        }));
        *holder = thread;
        watch = thread;
        thread->Start();
    }
    go->Set(CEvent::Signalled, true);
    EXPECT_EQ(done->Wait(CEvent::NoTimeout), CEvent::Signalled);
    EXPECT_TRUE(watch.expired());
}

TEST(CThread, DestructorJoinsAFinishedThread)
{
    bool ran = false;
    {
        CThread thread([&] { ran = true; });
        thread.Start();
    }
    EXPECT_TRUE(ran);
}
