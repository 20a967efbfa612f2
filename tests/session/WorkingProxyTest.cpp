#include "session/WorkingProxy.h"

#include "core/BCommand.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace workingproxytest {
namespace {

using rdclientbase::ProxyType;
using rdclientbase::WorkingProxy;
using rdhelper::BCommand;

// Keeps each query's reply function for the test to answer.
class FakeListener : public WorkingProxy::Listener {
public:
    void RequestWorkingProxy(ReplyFunction reply) override { replies.push_back(std::move(reply)); }
    void AnswerLast(const BCommand& answer) { replies.back()(answer, rdclientbase::CallbackAnswered); }
    void FailLast(rdclientbase::ECallbackResult result) { replies.back()(BCommand(), result); }

    std::vector<ReplyFunction> replies;
};

BCommand Answer(std::optional<int32_t> type, const std::wstring& address, const std::wstring& user = L"",
                const std::wstring& password = L"", bool flag = false)
{
    BCommand answer(47, BCommand::ClassIpcControl);
    answer.SetParamU8(1, 0);
    if (type)
        answer.SetParamInt32(2, *type);
    answer.SetParamString(3, address);
    if (!user.empty())
        answer.SetParamString(4, user);
    if (!password.empty())
        answer.SetParamString(5, password);
    answer.SetParamBool(6, flag);
    return answer;
}

class WorkingProxyTest : public ::testing::Test {
protected:
    WorkingProxyTest() { listener->changed.connect([this] { ++changes; }); }

    const std::shared_ptr<FakeListener> listener = std::make_shared<FakeListener>();
    int changes = 0;
};

TEST_F(WorkingProxyTest, AnswersBecomeProxyOptions)
{
    struct Case {
        std::optional<int32_t> type;
        std::wstring address;
        std::optional<rdhelper::ProxyOptions> options;
    };
    const rdhelper::ProxyOptions proxy(L"proxy.example", 8080, L"user", L"secret");
    const Case cases[] = {
        {3, L"proxy.example:8080", proxy},
        {3, L"proxy.example", std::nullopt},        // no colon: no host
        {3, L"proxy.example:80x", std::nullopt},    // no port after the colon
        {3, L"proxy.example:70000", std::nullopt},
        {3, L"", std::nullopt},
        {0, L"proxy.example:8080", std::nullopt},   // a direct connection
        {std::nullopt, L"proxy.example:8080", std::nullopt},
        {3, L"[::1]:3128", rdhelper::ProxyOptions(L"[::1]", 3128, L"user", L"secret")},
    };
    for (const Case& c : cases) {
        listener->Refresh();
        listener->AnswerLast(Answer(c.type, c.address, L"user", L"secret"));
        EXPECT_EQ(listener->GetProxyOptions(), c.options) << c.address;
    }
    // Missing texts give a present, empty user and password.
    listener->Refresh();
    listener->AnswerLast(Answer(2, L"host:1"));
    EXPECT_EQ(listener->GetProxyOptions(), rdhelper::ProxyOptions(L"host", 1, L"", L""));
    // A missing type is the undetermined one, which falls back to no proxy.
    listener->Refresh();
    listener->AnswerLast(Answer(std::nullopt, L"host:1"));
    EXPECT_EQ(listener->GetWorkingProxy().type, ProxyType::NoProxy);
}

TEST_F(WorkingProxyTest, OnlyChangesRaiseTheSignal)
{
    EXPECT_EQ(listener->GetWorkingProxy().type, ProxyType::Undefined);
    EXPECT_FALSE(listener->GetProxyOptions());
    EXPECT_TRUE(listener->WorkingProxyResultHandler(Answer(3, L"h:8080", L"u", L"p"), rdclientbase::CallbackAnswered));
    EXPECT_FALSE(listener->WorkingProxyResultHandler(Answer(3, L"h:8080", L"u", L"p"), rdclientbase::CallbackAnswered));
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(
        listener->WorkingProxyResultHandler(Answer(3, L"h:8080", L"u", L"p", true), rdclientbase::CallbackAnswered));
    EXPECT_TRUE(listener->GetWorkingProxyFlag());
    EXPECT_EQ(changes, 2);

    // A query that times out after a proxy was known falls back to a direct connection.
    rdtest::LogCapture log;
    EXPECT_TRUE(listener->WorkingProxyResultHandler(BCommand(), rdclientbase::CallbackTimedOut));
    EXPECT_EQ(changes, 3);
    EXPECT_EQ(listener->GetWorkingProxy(), rdclientbase::NoProxyInfo);
    EXPECT_FALSE(listener->GetWorkingProxyFlag());
    const auto lines = log.Lines();
    EXPECT_EQ(rdtest::CountContaining(lines, "WorkingProxy::Listener::WorkingProxyResultHandler failed: 1"), 1);
    EXPECT_EQ(rdtest::CountContaining(lines, "WorkingProxyResultHandler: setting default value ProxyType::Undefined"), 1);
}

TEST_F(WorkingProxyTest, QueryRunsItsFunctionOnceAndThenOnEveryChange)
{
    auto handle = std::make_shared<WorkingProxy>(listener);
    int calls = 0;
    handle->Query([&] { ++calls; });
    listener->AnswerLast(Answer(3, L"h:8080"));
    EXPECT_EQ(calls, 1) << "through the signal";
    EXPECT_EQ(handle->GetProxyOptions(), rdhelper::ProxyOptions(L"h", 8080, L"", L""));

    handle->Query([&] { ++calls; });
    listener->AnswerLast(Answer(3, L"h:8080"));
    EXPECT_EQ(calls, 2) << "directly, and only the newer connection";

    listener->Refresh();
    listener->AnswerLast(Answer(3, L"other:8080"));
    EXPECT_EQ(calls, 3);

    // A reply after its handle went is dropped; the handle's connection went with it.
    handle->Query([&] { ++calls; });
    handle.reset();
    listener->AnswerLast(Answer(3, L"third:8080"));
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(listener->GetProxyOptions()->host, L"other");

    WorkingProxy unshared(listener);
    EXPECT_THROW(unshared.Query([] {}), std::bad_weak_ptr);
    FakeListener unsharedListener;
    EXPECT_THROW(unsharedListener.Refresh(), std::bad_weak_ptr);
}

} // namespace
} // namespace workingproxytest
