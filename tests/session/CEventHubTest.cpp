#include "session/CEventHub.h"

#include "support/LogCapture.h"
#include "support/LogLines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace ceventhubtest {
namespace {

using namespace rdshared;

// Every call any handler or function got, as "<name>:<type>", in call order.
struct Journal {
    std::vector<std::string> calls;
    std::vector<std::thread::id> threads;
    void Note(const std::string& name, eEventType type)
    {
        calls.push_back(name + ":" + std::to_string(int(type)));
        threads.push_back(std::this_thread::get_id());
    }
};

class Recorder : public IEventHandler {
public:
    Recorder(Journal& journal, std::string name) : m_journal(journal), m_name(std::move(name)) {}
    ~Recorder() override { Hub()->TryUnregisterEvent(EVENT_RD_SESSION_START, this); }

    void HandleEvent(eEventType type, const std::shared_ptr<CEventProperties>& properties) override
    {
        m_journal.Note(m_name, type);
        lastProperties = std::move(properties);
        if (onEvent)
            onEvent(type);
    }

    std::function<void(eEventType)> onEvent;
    std::shared_ptr<CEventProperties> lastProperties;

private:
    Journal& m_journal;
    const std::string m_name;
};

// Counts its events; safe to call from several threads.
class Counter : public IEventHandler {
public:
    void HandleEvent(eEventType, const std::shared_ptr<CEventProperties>&) override { ++calls; }
    std::atomic<int> calls{0};
};

using Calls = std::vector<std::string>;

TEST(CEventHubTest, SlotsRunInRegistrationOrderOnTheRaisingThreadAndOnceEach)
{
    const auto hub = CEventHub::GetInstance();
    EXPECT_EQ(hub, CEventHub::GetInstance());
    Journal journal;
    auto first = std::make_shared<Recorder>(journal, "first");
    auto second = std::make_shared<Recorder>(journal, "second");
    EXPECT_TRUE(hub->RegisterEvent(EVENT_RD_SESSION_END, first));
    const auto function = hub->Connect(EVENT_RD_SESSION_END,
                                       [&](eEventType type, const std::shared_ptr<CEventProperties>&) {
                                           journal.Note("function", type);
                                       });
    EXPECT_TRUE(hub->RegisterEvent(EVENT_RD_SESSION_END, second));
    EXPECT_FALSE(hub->RegisterEvent(EVENT_RD_SESSION_END, first));
    EXPECT_TRUE(hub->IsEventRegistered(EVENT_RD_SESSION_END, first));
    EXPECT_FALSE(hub->IsEventRegistered(EVENT_RD_SESSION_START, first));

    auto properties = std::make_shared<CEventProperties>();
    properties->SetInt(EventParam::SessionID, 7);
    hub->RaiseEvent(EVENT_RD_SESSION_END, properties);
    hub->RaiseEvent(EVENT_RD_SESSION_START, properties); // nobody listens
    EXPECT_EQ(journal.calls, (Calls{"first:1015", "function:1015", "second:1015"}));
    for (const auto& thread : journal.threads)
        EXPECT_EQ(thread, std::this_thread::get_id());
    EXPECT_EQ(first->lastProperties, properties); // the same bag for every handler
    EXPECT_EQ(second->lastProperties, properties);

    // Connected twice is called twice, until disconnected; an empty bag is passed as it is.
    journal.calls.clear();
    const auto again = hub->Connect(EVENT_RD_SESSION_END,
                                    [&](eEventType type, const std::shared_ptr<CEventProperties>&) {
                                        journal.Note("function", type);
                                    });
    hub->RaiseEvent(EVENT_RD_SESSION_END, nullptr);
    hub->Disconnect(EVENT_RD_SESSION_END, function);
    hub->Disconnect(EVENT_RD_SESSION_END, again);
    hub->RaiseEvent(EVENT_RD_SESSION_END, nullptr);
    EXPECT_EQ(journal.calls, (Calls{"first:1015", "function:1015", "second:1015", "function:1015", "first:1015",
                                    "second:1015"}));
    EXPECT_FALSE(second->lastProperties);
}

TEST(CEventHubTest, AHandlerMayUnregisterRegisterAndRaiseFromInsideHandleEvent)
{
    const auto hub = CEventHub::GetInstance();
    Journal journal;
    auto self = std::make_shared<Recorder>(journal, "self");
    auto late = std::make_shared<Recorder>(journal, "late");
    auto other = std::make_shared<Recorder>(journal, "other");
    ASSERT_TRUE(hub->RegisterEvent(EVENT_SESSION_TERMINATE, self));
    ASSERT_TRUE(hub->RegisterEvent(EVENT_SESSION_TERMINATE, other));
    ASSERT_TRUE(hub->RegisterEvent(EVENT_SESSION_RECONNECTED, other));
    self->onEvent = [&](eEventType) {
        hub->UnregisterEvent(EVENT_SESSION_TERMINATE, self);
        hub->RegisterEvent(EVENT_SESSION_TERMINATE, late);
        hub->RaiseEvent(EVENT_SESSION_RECONNECTED, nullptr);
    };
    hub->RaiseEvent(EVENT_SESSION_TERMINATE, nullptr);
    EXPECT_FALSE(hub->IsEventRegistered(EVENT_SESSION_TERMINATE, self));
    hub->RaiseEvent(EVENT_SESSION_TERMINATE, nullptr);
    // The slot connected during the first raise may or may not see that raise; after it, it does.
    ASSERT_GE(journal.calls.size(), 5u);
    EXPECT_EQ((Calls(journal.calls.begin(), journal.calls.begin() + 2)), (Calls{"self:1010", "other:1048"}));
    EXPECT_EQ((Calls(journal.calls.end() - 2, journal.calls.end())), (Calls{"other:1010", "late:1010"}));
    EXPECT_EQ(std::count(journal.calls.begin(), journal.calls.end(), "self:1010"), 1);
}

TEST(CEventHubTest, AGoneHandlerIsNeitherCalledNorRegistered)
{
    const auto hub = CEventHub::GetInstance();
    Journal journal;
    auto destroyed = std::make_shared<Recorder>(journal, "destroyed");
    Recorder* const address = destroyed.get();
    ASSERT_TRUE(hub->RegisterEvent(EVENT_RD_SESSION_END, destroyed));
    ASSERT_TRUE(hub->RegisterEvent(EVENT_CLIENT_INFO_RECEIVED, destroyed));
    destroyed.reset();
    hub->RaiseEvent(EVENT_RD_SESSION_END, nullptr);
    hub->RaiseEvent(EVENT_CLIENT_INFO_RECEIVED, nullptr);
    EXPECT_FALSE(hub->TryUnregisterEvent(EVENT_CLIENT_INFO_RECEIVED, address));

    // Its last owner gone, its destructor not yet run: the weak registration calls nothing.
    {
        Recorder lingering(journal, "lingering");
        std::shared_ptr<Recorder> owner(&lingering, [](Recorder*) {});
        ASSERT_TRUE(hub->RegisterEvent(EVENT_RD_SESSION_END, owner));
        owner.reset();
        hub->RaiseEvent(EVENT_RD_SESSION_END, nullptr);
    }
    EXPECT_TRUE(journal.calls.empty());
}

TEST(CEventHubTest, UnregisteringWhatWasNeverRegisteredIsLoggedAndHarmless)
{
    rdtest::LogCapture log;
    const auto hub = CEventHub::GetInstance();
    Journal journal;
    auto handler = std::make_shared<Recorder>(journal, "kept");
    ASSERT_TRUE(hub->RegisterEvent(EVENT_RD_SESSION_END, handler));
    hub->UnregisterEvent(EVENT_SESSION_RECONNECTING, handler);
    EXPECT_FALSE(hub->TryUnregisterEvent(EVENT_SESSION_RECONNECTING, handler.get()));
    hub->RaiseEvent(EVENT_RD_SESSION_END, nullptr);
    EXPECT_EQ(journal.calls, (Calls{"kept:1015"}));
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "CEventHub::UnregisterEvent: failed, type=1047"), 1);
}

// Raising on two threads while a third registers, unregisters and destroys handlers: a raise never
// reaches a destroyed handler and nothing deadlocks.
TEST(CEventHubTest, RaisesOnOtherThreadsMeetHandlersComingAndGoing)
{
    const auto hub = CEventHub::GetInstance();
    std::atomic<bool> done{false};
    std::atomic<int> raised{0};
    const auto raise = [&] {
        while (!done) {
            hub->RaiseEvent(EVENT_SERVER_INFO_RECEIVED, nullptr);
            ++raised;
        }
    };
    std::thread first(raise);
    std::thread second(raise);
    for (int i = 0; i < 2000; ++i) {
        auto handler = std::make_shared<Counter>();
        hub->RegisterEvent(EVENT_SERVER_INFO_RECEIVED, handler);
        if (i % 2)
            hub->UnregisterEvent(EVENT_SERVER_INFO_RECEIVED, handler);
    }
    done = true;
    first.join();
    second.join();
    EXPECT_GT(raised.load(), 0);
}

TEST(CEventHubTest, PropertiesReadOnlyTheKindStored)
{
    CEventProperties properties;
    EXPECT_TRUE(properties.SetBool(1, true));
    EXPECT_TRUE(properties.SetInt(2, -5));
    EXPECT_TRUE(properties.SetInt64(3, -(int64_t(1) << 40)));
    EXPECT_TRUE(properties.SetString(4, L"text"));
    EXPECT_TRUE(properties.SetUInt(5, 0xFFFFFFFFu));
    EXPECT_EQ(properties.GetBool(1), true);
    EXPECT_EQ(properties.GetInt(2), -5);
    EXPECT_EQ(properties.GetInt64(3), -(int64_t(1) << 40));
    EXPECT_EQ(properties.GetString(4), L"text");
    EXPECT_EQ(properties.GetUInt(5), 0xFFFFFFFFu);
    EXPECT_EQ(properties.GetValue(5)->GetKind(), IEventValue::UInt);

    // No kind converts to another; a missing key reads as the default.
    EXPECT_EQ(properties.GetInt(1), 0);
    EXPECT_EQ(properties.GetInt64(2), 0);
    EXPECT_EQ(properties.GetUInt(2), 0u);
    EXPECT_EQ(properties.GetBool(2), false);
    EXPECT_EQ(properties.GetFloat(2), 0.0f);
    EXPECT_EQ(properties.GetByteArray(4).first, 0u);
    EXPECT_FALSE(properties.GetByteArray(4).second);
    EXPECT_EQ(properties.GetString(9), L"");
    EXPECT_FALSE(properties.GetBool(9));
    EXPECT_FALSE(properties.HasValue(9));
    EXPECT_FALSE(properties.GetValue(9));

    // A second value under a key replaces the first, also of another kind.
    properties.SetString(2, L"now text");
    EXPECT_EQ(properties.GetInt(2), 0);
    EXPECT_EQ(properties.GetString(2), L"now text");
}

// Raisers store the session ID signed or unsigned; every reader must get the same number, also
// for IDs past the signed range, and none for an absent or other-kind value.
TEST(CEventHubTest, TheSessionIdReadsTheSameWhicheverIntegerKindHoldsIt)
{
    struct Case {
        const char* name;
        std::function<void(CEventProperties&)> store;
        uint32_t expected;
    };
    const Case cases[] = {
        {"unsigned", [](CEventProperties& p) { p.SetUInt(EventParam::SessionID, 10000001u); }, 10000001u},
        {"signed", [](CEventProperties& p) { p.SetInt(EventParam::SessionID, 10000001); }, 10000001u},
        {"unsigned high", [](CEventProperties& p) { p.SetUInt(EventParam::SessionID, 0xfffffff0u); }, 0xfffffff0u},
        {"signed negative", [](CEventProperties& p) { p.SetInt(EventParam::SessionID, -16); }, 0xfffffff0u},
        {"absent", [](CEventProperties&) {}, 0u},
        {"64 bits", [](CEventProperties& p) { p.SetInt64(EventParam::SessionID, 10000001); }, 0u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CEventProperties properties;
        c.store(properties);
        EXPECT_EQ(EventSessionId(properties), c.expected);
    }
}

} // namespace
} // namespace ceventhubtest
