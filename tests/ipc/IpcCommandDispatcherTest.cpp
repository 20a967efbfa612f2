#include "ipc/IpcCommandDispatcher.h"

#include "core/BCommand.h"
#include "core/Logging.h"
#include "ipc/DefaultIpcCommandHandler.h"
#include "ipc/InterProcessBase.h"
#include "ipc/IpcCommandHandlerBase.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace rdinterprocessbase;
using rdhelper::BCommand;

namespace {

// A GUI link as far as registration goes: one dispatcher per class it serves.
class RegistrarLink : public InterProcessBase, public IIpcCommandRegistrar {
public:
    RegistrarLink() : InterProcessBase(ProcessTypeGUI, {})
    {
        dispatchers[BCommand::ClassIpcControl];
        dispatchers[BCommand::ClassSessionControl];
    }
    uint32_t SendCommand(BCommand&, uint32_t, ReplyCallback, uint32_t, bool) override { return 0; }
    uint32_t GetDestinationMask(bool) const override { return 0; }
    void EventConnectFailed() override {}
    void EventReadFailed() override {}
    void TerminateProcess() override {}
    void RegisterCommandHandler(uint8_t commandClass, const std::set<uint8_t>& types,
                                const IpcHandlerRegistration& registration) override
    {
        const auto it = dispatchers.find(commandClass);
        if (it != dispatchers.end())
            it->second.RegisterHandlerForCommand(types, registration);
    }
    bool Dispatch(uint8_t commandClass, uint8_t type)
    {
        return dispatchers.at(commandClass).DispatchCommandInternal(std::make_shared<BCommand>(type, commandClass));
    }

    std::map<uint8_t, IpcCommandDispatcher> dispatchers;
};

class RecordingHandler : public IpcCommandHandlerBase {
public:
    RecordingHandler(std::string name, std::vector<std::string>& calls, bool consumes = true)
        : name(std::move(name)), calls(calls), consumes(consumes)
    {
    }
    bool HandleIpcCommand(const std::shared_ptr<BCommand>&) override
    {
        calls.push_back(name);
        if (onCall)
            onCall();
        return consumes;
    }
    void GetCommandsToRegister(IpcCommandTable& table) override { table = wanted; }

    std::string name;
    std::vector<std::string>& calls;
    bool consumes;
    IpcCommandTable wanted;
    std::function<void()> onCall;
};

class IpcCommandDispatcherTest : public testing::Test {
protected:
    std::shared_ptr<RecordingHandler> Handler(const std::string& name, int32_t priority, std::set<uint8_t> types,
                                              bool consumes = true)
    {
        auto handler = std::make_shared<RecordingHandler>(name, calls, consumes);
        handler->wanted[BCommand::ClassIpcControl][priority] = std::move(types);
        IpcCommandHandlerBase::RegisterForCommands(handler, link);
        return handler;
    }
    std::vector<std::string> DispatchCalls(uint8_t type, bool expected = true)
    {
        calls.clear();
        EXPECT_EQ(link->Dispatch(BCommand::ClassIpcControl, type), expected) << unsigned(type);
        return calls;
    }

    std::shared_ptr<RegistrarLink> link = std::make_shared<RegistrarLink>();
    std::vector<std::string> calls;
};

using Calls = std::vector<std::string>;

} // namespace

TEST_F(IpcCommandDispatcherTest, LowerPriorityGroupRunsFirstAndConsumes)
{
    auto late = Handler("p4", 4, {10, 11});
    auto early = Handler("p3", 3, {10});
    auto passes = Handler("p3 passes", 3, {11}, false);
    EXPECT_EQ(DispatchCalls(10), (Calls{"p3"}));
    EXPECT_EQ(DispatchCalls(11), (Calls{"p3 passes", "p4"}));
}

TEST_F(IpcCommandDispatcherTest, WholeGroupRunsEvenAfterOneConsumed)
{
    auto a = Handler("a", 4, {10});
    auto b = Handler("b", 4, {10});
    auto after = Handler("p5", 5, {10});
    const Calls calls = DispatchCalls(10);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_NE(calls[0], calls[1]);
    EXPECT_NE(calls[0], "p5");
    EXPECT_NE(calls[1], "p5");
    // Nobody consumes: every group runs.
    a->consumes = b->consumes = false;
    EXPECT_EQ(DispatchCalls(10).size(), 3u);
}

TEST_F(IpcCommandDispatcherTest, UnknownTypeAndDeadHandlersGiveFalse)
{
    rdtest::LogCapture log;
    EXPECT_EQ(DispatchCalls(99, false), Calls{});
    auto gone = Handler("gone", 4, {10, 12});
    auto stays = Handler("stays", 4, {12});
    gone.reset();
    EXPECT_EQ(DispatchCalls(10, false), Calls{});
    EXPECT_EQ(DispatchCalls(10, false), Calls{});
    EXPECT_EQ(DispatchCalls(12), (Calls{"stays"}));
    EXPECT_EQ(DispatchCalls(12), (Calls{"stays"}));
    const auto lines = log.Lines();
    EXPECT_EQ(rdtest::CountContaining(lines, "IpcCommandDispatcher::DispatchCommandInternal: Command 10 handler is null, "
                                             "command will be ignored"),
              1);
    EXPECT_EQ(rdtest::CountContaining(lines, "Command 12 handler is null"), 1);
}

TEST_F(IpcCommandDispatcherTest, SecondRegistrationOfAHandlerIsLoggedAndKeepsTheFirst)
{
    rdtest::LogCapture log;
    auto handler = Handler("h", 4, {10, 11});
    handler->wanted[BCommand::ClassIpcControl] = {{2, {10, 11, 12}}};
    IpcCommandHandlerBase::RegisterForCommands(handler, link);
    auto other = Handler("p3", 3, {10}, false);
    // The first priority stays: 4, after the priority-3 handler.
    EXPECT_EQ(DispatchCalls(10), (Calls{"p3", "h"}));
    EXPECT_EQ(DispatchCalls(11), (Calls{"h"}));
    EXPECT_EQ(DispatchCalls(12), (Calls{"h"}));
    const auto lines = log.Lines();
    EXPECT_EQ(rdtest::CountContaining(lines, "!! IpcCommandDispatcher::RegisterHandlerForCommand: This Handler for "
                                             "CommandType: 10 was already registered"),
              1);
    EXPECT_EQ(rdtest::CountContaining(lines, "CommandType: 11 was already registered"), 1);
    EXPECT_EQ(rdtest::CountContaining(lines, "was already registered"), 2);
}

TEST_F(IpcCommandDispatcherTest, RegistrationFromInsideAHandlerTakesEffectWithTheNextCommand)
{
    std::shared_ptr<RecordingHandler> added;
    auto first = Handler("first", 4, {10});
    first->onCall = [&] {
        if (!added)
            added = Handler("added", 3, {10, 11});
    };
    EXPECT_EQ(DispatchCalls(10), (Calls{"first"}));
    EXPECT_EQ(DispatchCalls(11), (Calls{"added"}));
    EXPECT_EQ(DispatchCalls(10), (Calls{"added"}));
}

TEST_F(IpcCommandDispatcherTest, HandlerMayDispatchToItsOwnDispatcher)
{
    // A command the process sends to itself is dispatched on the sending thread.
    auto outer = Handler("outer", 4, {10});
    auto inner = Handler("inner", 4, {11});
    outer->onCall = [&] { link->Dispatch(BCommand::ClassIpcControl, 11); };
    EXPECT_EQ(DispatchCalls(10), (Calls{"outer", "inner"}));
}

TEST_F(IpcCommandDispatcherTest, RegistrationNeedsALinkAndALiveHandler)
{
    rdtest::LogCapture log;
    auto handler = std::make_shared<RecordingHandler>("h", calls);
    handler->wanted[BCommand::ClassIpcControl][4] = {10};
    IpcCommandHandlerBase::RegisterForCommands(handler, nullptr);
    IpcCommandHandlerBase::RegisterForCommands(std::weak_ptr<RecordingHandler>(), link);
    EXPECT_EQ(DispatchCalls(10, false), Calls{});
    EXPECT_EQ(rdtest::CountContaining(log.Lines(),
                                      "!! IpcCommandHandlerBase::RegisterForCommands: IPC was not initalized"),
              2);
    // A class the link has no dispatcher for is left out without a message.
    handler->wanted[7][4] = {10};
    IpcCommandHandlerBase::RegisterForCommands(handler, link);
    EXPECT_EQ(DispatchCalls(10), (Calls{"h"}));
}

TEST_F(IpcCommandDispatcherTest, DefaultHandlerAbsorbsItsFourCommands)
{
    const auto handler = CreateDefaultIpcCommandHandler(link);
    for (uint8_t type : {16, 57, 73})
        EXPECT_TRUE(link->Dispatch(BCommand::ClassIpcControl, type)) << unsigned(type);
    EXPECT_TRUE(link->Dispatch(BCommand::ClassSessionControl, 28));
    EXPECT_FALSE(link->Dispatch(BCommand::ClassIpcControl, 28));
    EXPECT_FALSE(link->Dispatch(BCommand::ClassSessionControl, 16));
    // A consumer at priority 4 beside it still runs; one at 5 does not.
    auto beside = Handler("beside", 4, {16});
    auto later = Handler("later", 5, {16});
    EXPECT_EQ(DispatchCalls(16), (Calls{"beside"}));
}

TEST_F(IpcCommandDispatcherTest, OverlappingDispatchesAndRegistrationsLoseNothing)
{
    rdtest::LogCapture log(rdhelper::LogLevel::Verbose);
    IpcCommandDispatcher& dispatcher = link->dispatchers.at(BCommand::ClassIpcControl);
    std::atomic<int> liveCalls{0};
    class Counter : public IpcCommandHandlerBase {
    public:
        explicit Counter(std::atomic<int>& count) : count(count) {}
        bool HandleIpcCommand(const std::shared_ptr<BCommand>&) override { return ++count, true; }
        void GetCommandsToRegister(IpcCommandTable&) override {}
        std::atomic<int>& count;
    };
    constexpr int kHandlers = 200;
    std::vector<std::shared_ptr<Counter>> kept;
    std::atomic<bool> done{false};
    std::vector<std::thread> dispatchers;
    for (int t = 0; t < 2; ++t)
        dispatchers.emplace_back([&] {
            while (!done)
                dispatcher.DispatchCommandInternal(std::make_shared<BCommand>(10, BCommand::ClassIpcControl));
        });
    for (int i = 0; i < kHandlers; ++i) {
        kept.push_back(std::make_shared<Counter>(liveCalls));
        dispatcher.RegisterHandlerForCommand({10}, {4, kept.back()});
        // Every other one dies at once and is found dead by one of the two dispatches.
        auto dying = std::make_shared<Counter>(liveCalls);
        dispatcher.RegisterHandlerForCommand({10}, {4, dying});
    }
    done = true;
    for (std::thread& thread : dispatchers)
        thread.join();

    liveCalls = 0;
    EXPECT_FALSE(dispatcher.DispatchCommandInternal(std::make_shared<BCommand>(11, BCommand::ClassIpcControl)));
    EXPECT_TRUE(dispatcher.DispatchCommandInternal(std::make_shared<BCommand>(10, BCommand::ClassIpcControl)));
    EXPECT_EQ(liveCalls, kHandlers);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "Command 10 handler is null"), kHandlers);
}

TEST_F(IpcCommandDispatcherTest, ADispatchFromInsideAHandlerLeavesTheOuterWalkItsTable)
{
    // The outer walk goes on over the group it started with while the nested dispatch, after a
    // change to that very group, sees the new one.
    std::shared_ptr<RecordingHandler> added;
    auto first = Handler("first", 4, {10}, false);
    auto second = Handler("second", 4, {10}, false);
    const auto nest = [&] {
        if (added)
            return;
        added = Handler("added", 3, {10, 11}, false);
        link->Dispatch(BCommand::ClassIpcControl, 11);
        link->Dispatch(BCommand::ClassSessionControl, 11);  // another dispatcher on this thread
    };
    first->onCall = nest;
    second->onCall = nest;
    Calls calls = DispatchCalls(10);
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[1], "added");
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "first") + std::count(calls.begin(), calls.end(), "second"), 2);
    EXPECT_EQ(DispatchCalls(10).front(), "added");
}

TEST_F(IpcCommandDispatcherTest, EachDispatcherAndEachChangeIsSeenByTheNextDispatchOnAThread)
{
    auto handler = std::make_shared<RecordingHandler>("h", calls);
    std::optional<IpcCommandDispatcher> dispatcher(std::in_place);
    dispatcher->RegisterHandlerForCommand({10}, {4, handler});
    EXPECT_TRUE(dispatcher->DispatchCommandInternal(std::make_shared<BCommand>(10, BCommand::ClassIpcControl)));
    // A new dispatcher, quite likely where the old one was and after as many changes, has only
    // its own handlers.
    dispatcher.emplace();
    dispatcher->RegisterHandlerForCommand({12}, {4, handler});
    EXPECT_FALSE(dispatcher->DispatchCommandInternal(std::make_shared<BCommand>(10, BCommand::ClassIpcControl)));
    // A registration made on another thread counts for this thread's next dispatch.
    std::thread([&] { dispatcher->RegisterHandlerForCommand({10}, {4, handler}); }).join();
    EXPECT_TRUE(dispatcher->DispatchCommandInternal(std::make_shared<BCommand>(10, BCommand::ClassIpcControl)));
    // More dispatchers than a thread keeps tables of, in turns.
    std::vector<std::unique_ptr<IpcCommandDispatcher>> many;
    for (uint8_t type = 0; type < 20; ++type) {
        many.push_back(std::make_unique<IpcCommandDispatcher>());
        many.back()->RegisterHandlerForCommand({type}, {4, handler});
    }
    for (int round = 0; round < 2; ++round)
        for (uint8_t type = 0; type < 20; ++type) {
            EXPECT_TRUE(many[type]->DispatchCommandInternal(std::make_shared<BCommand>(type, BCommand::ClassIpcControl)));
            EXPECT_FALSE(many[type]->DispatchCommandInternal(
                std::make_shared<BCommand>(uint8_t(type + 1), BCommand::ClassIpcControl)));
        }
}

TEST_F(IpcCommandDispatcherTest, HandlersComeAndGoWhileOtherThreadsDispatch)
{
    IpcCommandDispatcher& dispatcher = link->dispatchers.at(BCommand::ClassIpcControl);
    // A handler called after its destruction began shows it here (and to the address sanitizer).
    class Guarded : public IpcCommandHandlerBase {
    public:
        Guarded(IpcCommandDispatcher& dispatcher, std::atomic<int>& wrongCalls, std::atomic<int>& calls)
            : dispatcher(dispatcher), wrongCalls(wrongCalls), calls(calls)
        {
        }
        ~Guarded() override { alive.store(false); }
        bool HandleIpcCommand(const std::shared_ptr<BCommand>& command) override
        {
            // Long enough a call for the owner's release to fall into it now and then.
            for (int i = 0; i < 500 && alive.load(); ++i)
                busy.fetch_add(1, std::memory_order_relaxed);
            if (!alive.load())
                ++wrongCalls;
            ++ownCalls;
            if (command->GetType() == 10 && ++calls % 64 == 0)
                dispatcher.DispatchCommandInternal(std::make_shared<BCommand>(11, BCommand::ClassIpcControl));
            return false;
        }
        void GetCommandsToRegister(IpcCommandTable&) override {}
        IpcCommandDispatcher& dispatcher;
        std::atomic<int>& wrongCalls;
        std::atomic<int>& calls;
        std::atomic<bool> alive{true};
        std::atomic<int> busy{0};
        std::atomic<int> ownCalls{0};
    };
    std::atomic<int> wrongCalls{0};
    std::atomic<int> calls{0};
    std::atomic<bool> done{false};
    std::vector<std::thread> dispatching;
    for (int t = 0; t < 2; ++t)
        dispatching.emplace_back([&] {
            while (!done)
                dispatcher.DispatchCommandInternal(std::make_shared<BCommand>(10, BCommand::ClassIpcControl));
        });
    // A few live at a time, each dropped on this thread once the others are calling it.
    std::deque<std::shared_ptr<Guarded>> live;
    for (int i = 0; i < 2000; ++i) {
        live.push_back(std::make_shared<Guarded>(dispatcher, wrongCalls, calls));
        dispatcher.RegisterHandlerForCommand({10, 11}, {int32_t(i % 3), live.back()});
        if (live.size() <= 4)
            continue;
        while (live.front()->ownCalls == 0)
            std::this_thread::yield();
        live.pop_front();
    }
    live.clear();
    done = true;
    for (std::thread& thread : dispatching)
        thread.join();

    EXPECT_EQ(wrongCalls, 0);
    EXPECT_GT(calls, 0);
    // Every registration is dead now and is dropped on the way.
    EXPECT_FALSE(dispatcher.DispatchCommandInternal(std::make_shared<BCommand>(10, BCommand::ClassIpcControl)));
    EXPECT_FALSE(dispatcher.DispatchCommandInternal(std::make_shared<BCommand>(11, BCommand::ClassIpcControl)));
    auto last = std::make_shared<Guarded>(dispatcher, wrongCalls, calls);
    dispatcher.RegisterHandlerForCommand({10}, {0, last});
    const int before = calls;
    EXPECT_TRUE(dispatcher.DispatchCommandInternal(std::make_shared<BCommand>(10, BCommand::ClassIpcControl)));
    EXPECT_EQ(calls, before + 1);
}

namespace {

// Dispatches once more when its thread ends, after the thread's other thread-local state may have gone.
struct DispatchAtThreadEnd {
    ~DispatchAtThreadEnd()
    {
        if (dispatcher != nullptr)
            *result = dispatcher->DispatchCommandInternal(std::make_shared<BCommand>(10, BCommand::ClassIpcControl));
    }
    IpcCommandDispatcher* dispatcher = nullptr;
    bool* result = nullptr;
};
thread_local DispatchAtThreadEnd t_dispatchAtThreadEnd;

} // namespace

TEST_F(IpcCommandDispatcherTest, ADispatchAsItsThreadEndsStillReachesTheHandlers)
{
    auto handler = Handler("h", 4, {10});
    IpcCommandDispatcher& dispatcher = link->dispatchers.at(BCommand::ClassIpcControl);
    bool atEnd = false;
    std::shared_ptr<RecordingHandler> later;
    std::thread([&] {
        t_dispatchAtThreadEnd.dispatcher = &dispatcher;  // set up before the thread's first dispatch
        t_dispatchAtThreadEnd.result = &atEnd;
        EXPECT_TRUE(dispatcher.DispatchCommandInternal(std::make_shared<BCommand>(10, BCommand::ClassIpcControl)));
        later = Handler("later", 5, {10});  // the table this thread read is out of date now
    }).join();
    EXPECT_TRUE(atEnd);
    EXPECT_EQ(calls, (Calls{"h", "h"}));
}

namespace {

// How a handler comes under shared ownership: the dispatch keeps it alive through a call either
// way, by a strong reference or, for the factory's handlers, without one.
enum class HandlerMaking { Factory, MakeShared, MemberOfFactoryOwner };

std::string MakingName(const testing::TestParamInfo<HandlerMaking>& info)
{
    switch (info.param) {
    case HandlerMaking::Factory:
        return "Factory";
    case HandlerMaking::MakeShared:
        return "MakeShared";
    case HandlerMaking::MemberOfFactoryOwner:
        return "MemberOfFactoryOwner";
    }
    return "Unknown";
}

struct LifetimeReport {
    std::atomic<bool> destroyed{false};
    std::thread::id destroyedOn;
    std::atomic<int> callsWhileDead{0};
};

// Reports when and on which thread it is destroyed; a call during or after its destruction is
// counted (and the address sanitizer sees it).
class LifetimeReportingHandler : public IpcCommandHandlerBase {
public:
    ~LifetimeReportingHandler() override
    {
        alive = false;
        if (report) {
            report->destroyedOn = std::this_thread::get_id();
            report->destroyed = true;
        }
    }
    bool HandleIpcCommand(const std::shared_ptr<BCommand>&) override
    {
        if (!alive)
            ++report->callsWhileDead;
        if (onCall)
            onCall();
        // Still in its call after whatever onCall let go.
        if (!alive)
            ++report->callsWhileDead;
        return true;
    }
    void GetCommandsToRegister(IpcCommandTable&) override {}

    std::atomic<bool> alive{true};
    std::function<void()> onCall;
    LifetimeReport* report = nullptr;
};

// Lets go of the handler it holds when it is called.
class ReleasingHandler : public IpcCommandHandlerBase {
public:
    explicit ReleasingHandler(std::shared_ptr<IIpcCommandHandler> held) : held(std::move(held)) {}
    bool HandleIpcCommand(const std::shared_ptr<BCommand>&) override
    {
        held.reset();
        return true;
    }
    void GetCommandsToRegister(IpcCommandTable&) override {}
    std::shared_ptr<IIpcCommandHandler> held;
};

// A handler of the factory's that holds another one, which registers apart.
class LifetimeReportingOwner : public IpcCommandHandlerBase {
public:
    bool HandleIpcCommand(const std::shared_ptr<BCommand>&) override { return false; }
    void GetCommandsToRegister(IpcCommandTable&) override {}
    LifetimeReportingHandler handler;
};

// The handler in the way the case makes it; the returned pointer is its only owner.
std::shared_ptr<LifetimeReportingHandler> MakeReportingHandler(HandlerMaking making)
{
    switch (making) {
    case HandlerMaking::Factory:
        return MakeIpcCommandHandler<LifetimeReportingHandler>();
    case HandlerMaking::MakeShared:
        return std::make_shared<LifetimeReportingHandler>();
    case HandlerMaking::MemberOfFactoryOwner: {
        // The dispatcher's deleter is found through the owner; its handler sits inside it.
        auto owner = MakeIpcCommandHandler<LifetimeReportingOwner>();
        return std::shared_ptr<LifetimeReportingHandler>(owner, &owner->handler);
    }
    }
    return nullptr;
}

class IpcHandlerLifetimeTest : public testing::TestWithParam<HandlerMaking> {
protected:
    IpcCommandDispatcher dispatcher;
    std::shared_ptr<BCommand> command = std::make_shared<BCommand>(10, BCommand::ClassIpcControl);
};

} // namespace

INSTANTIATE_TEST_SUITE_P(Makings, IpcHandlerLifetimeTest,
                         testing::Values(HandlerMaking::Factory, HandlerMaking::MakeShared,
                                         HandlerMaking::MemberOfFactoryOwner),
                         MakingName);

TEST_P(IpcHandlerLifetimeTest, ReleasedOnAnotherThreadDuringItsCallItIsDestroyedAfterTheCallOnTheDispatchingThread)
{
    rdtest::LogCapture log;
    std::shared_ptr<LifetimeReportingHandler> owner = MakeReportingHandler(GetParam());
    LifetimeReport report;
    owner->report = &report;
    dispatcher.RegisterHandlerForCommand({10}, {4, owner});

    std::promise<void> inside;
    std::promise<void> released;
    std::shared_future<void> releasedSeen = released.get_future().share();
    owner->onCall = [&] {
        inside.set_value();
        releasedSeen.wait();
        // Let go meanwhile, yet not destroyed while this call runs.
        EXPECT_FALSE(report.destroyed);
    };
    std::thread::id dispatchingThread;
    bool dispatched = false;
    std::thread dispatching([&] {
        dispatchingThread = std::this_thread::get_id();
        dispatched = dispatcher.DispatchCommandInternal(command);
    });
    inside.get_future().wait();
    owner.reset();  // never waits for the call
    EXPECT_FALSE(report.destroyed);
    released.set_value();
    dispatching.join();

    EXPECT_TRUE(dispatched);
    EXPECT_TRUE(report.destroyed);
    EXPECT_EQ(report.destroyedOn, dispatchingThread);
    EXPECT_EQ(report.callsWhileDead, 0);
    // The next dispatch finds it gone, once.
    EXPECT_FALSE(dispatcher.DispatchCommandInternal(command));
    EXPECT_FALSE(dispatcher.DispatchCommandInternal(command));
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "Command 10 handler is null, command will be ignored"), 1);
}

TEST_P(IpcHandlerLifetimeTest, ReleasedFromInsideItsOwnCallItIsDestroyedOnceTheCallReturns)
{
    rdtest::LogCapture log;
    // Directly inside the call, and from a dispatch nested in it, whose own handler lets the
    // outer one go.
    for (const bool nested : {false, true}) {
        SCOPED_TRACE(nested ? "from a nested dispatch" : "directly");
        std::shared_ptr<LifetimeReportingHandler> owner = MakeReportingHandler(GetParam());
        LifetimeReport report;
        owner->report = &report;
        dispatcher.RegisterHandlerForCommand({10}, {4, owner});
        std::shared_ptr<ReleasingHandler> releaser;
        if (nested) {
            releaser = MakeIpcCommandHandler<ReleasingHandler>(owner);
            dispatcher.RegisterHandlerForCommand({11}, {4, releaser});
        }
        owner->onCall = [&, nested] {
            if (nested)
                EXPECT_TRUE(dispatcher.DispatchCommandInternal(std::make_shared<BCommand>(11, BCommand::ClassIpcControl)));
            else
                owner.reset();
            EXPECT_FALSE(report.destroyed);
        };
        if (nested)
            owner.reset();  // the releaser holds the only owner now
        EXPECT_TRUE(dispatcher.DispatchCommandInternal(command));
        EXPECT_TRUE(report.destroyed);
        EXPECT_EQ(report.destroyedOn, std::this_thread::get_id());
        EXPECT_EQ(report.callsWhileDead, 0);
        EXPECT_FALSE(dispatcher.DispatchCommandInternal(command));
    }
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "Command 10 handler is null, command will be ignored"), 2);
}

TEST(IpcHandlerReleaseTest, FactoryHandlersComeAndGoWhileFourThreadsDispatch)
{
    IpcCommandDispatcher dispatcher;
    std::atomic<int> made{0};
    std::atomic<int> destroyed{0};
    std::atomic<int> wrongCalls{0};
    class Counted : public IpcCommandHandlerBase {
    public:
        Counted(IpcCommandDispatcher& dispatcher, std::atomic<int>& destroyed, std::atomic<int>& wrongCalls)
            : dispatcher(dispatcher), destroyed(destroyed), wrongCalls(wrongCalls)
        {
        }
        ~Counted() override
        {
            alive = false;
            ++destroyed;
        }
        bool HandleIpcCommand(const std::shared_ptr<BCommand>& command) override
        {
            // Long enough a call for a release to fall into it now and then.
            for (int i = 0; i < 200 && alive.load(); ++i)
                spins.fetch_add(1, std::memory_order_relaxed);
            if (!alive.load())
                ++wrongCalls;
            if (!releasedItself.exchange(true))
                self.reset();  // the only owner of some of them
            if (command->GetType() == 10 && ++calls % 32 == 0)
                dispatcher.DispatchCommandInternal(std::make_shared<BCommand>(11, BCommand::ClassIpcControl));
            if (!alive.load())
                ++wrongCalls;
            return false;
        }
        void GetCommandsToRegister(IpcCommandTable&) override {}
        IpcCommandDispatcher& dispatcher;
        std::atomic<int>& destroyed;
        std::atomic<int>& wrongCalls;
        std::atomic<bool> alive{true};
        std::atomic<bool> releasedItself{false};
        std::shared_ptr<Counted> self;
        std::atomic<int> spins{0};
        std::atomic<int> calls{0};
    };
    std::atomic<bool> done{false};
    std::vector<std::thread> dispatching;
    for (int t = 0; t < 4; ++t)
        dispatching.emplace_back([&] {
            while (!done)
                dispatcher.DispatchCommandInternal(std::make_shared<BCommand>(10, BCommand::ClassIpcControl));
        });
    // A few live at a time; every third lets itself go in its first call, the others are let go
    // here once the dispatching threads are calling them.
    std::deque<std::shared_ptr<Counted>> live;
    for (int i = 0; i < 1500; ++i) {
        auto handler = MakeIpcCommandHandler<Counted>(dispatcher, destroyed, wrongCalls);
        ++made;
        if (i % 3 == 0)
            handler->self = handler;
        else
            handler->releasedItself = true;
        dispatcher.RegisterHandlerForCommand({10, 11}, {int32_t(i % 3), handler});
        if (i % 3 == 0)
            continue;
        live.push_back(std::move(handler));
        if (live.size() <= 4)
            continue;
        while (live.front()->spins == 0)
            std::this_thread::yield();
        live.pop_front();
    }
    live.clear();
    done = true;
    for (std::thread& thread : dispatching)
        thread.join();
    // Those that never came to their first call let themselves go now.
    dispatcher.DispatchCommandInternal(std::make_shared<BCommand>(10, BCommand::ClassIpcControl));

    EXPECT_EQ(wrongCalls, 0);
    EXPECT_EQ(destroyed, made);
    EXPECT_FALSE(dispatcher.DispatchCommandInternal(std::make_shared<BCommand>(10, BCommand::ClassIpcControl)));
    EXPECT_FALSE(dispatcher.DispatchCommandInternal(std::make_shared<BCommand>(11, BCommand::ClassIpcControl)));
}

TEST(IpcHandlerReleaseTest, AHandlerAskingForItsOwnerAfterItWasLetGoCountsAsGone)
{
    rdtest::LogCapture log;
    class AsksForItsOwner : public IpcCommandHandlerBase, public std::enable_shared_from_this<AsksForItsOwner> {
    public:
        bool HandleIpcCommand(const std::shared_ptr<BCommand>&) override
        {
            onCall();
            return shared_from_this() != nullptr;
        }
        void GetCommandsToRegister(IpcCommandTable&) override {}
        std::function<void()> onCall;
    };
    IpcCommandDispatcher dispatcher;
    auto owner = MakeIpcCommandHandler<AsksForItsOwner>();
    dispatcher.RegisterHandlerForCommand({10}, {4, owner});
    owner->onCall = [&] { std::thread([&] { owner.reset(); }).join(); };
    const auto command = std::make_shared<BCommand>(10, BCommand::ClassIpcControl);
    EXPECT_FALSE(dispatcher.DispatchCommandInternal(command));
    EXPECT_FALSE(dispatcher.DispatchCommandInternal(command));
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "Command 10 handler is null, command will be ignored"), 1);
}
