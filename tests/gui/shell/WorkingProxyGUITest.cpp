// The interface's working-proxy listener: one per process while handles exist, one request of
// type 47 to the service with a 10 s limit on the test clock, asked again when a proxy setting
// changes, and never more than one request waiting for its answer.
#include "gui/shell/WorkingProxyGUI.h"

#include "core/BCommand.h"
#include "ipc/InterProcessBase.h"
#include "platform/MonotonicClock.h"
#include "session/CTimedCallback.h"
#include "session/WorkingProxy.h"
#include "settings/Settings.h"
#include "settings/UserSettingsKeys.h"
#include "support/Eventually.h"
#include "support/FakeInterProcess.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/ScratchFolder.h"
#include "support/TestUserSettings.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

using rdclientbase::WorkingProxy;
using rdhelper::BCommand;
using rdinterprocessbase::InterProcessBase;

namespace {

// Keeps each reply callback under its request number with its time-out, as the real link does.
class ProxyLink : public rdtest::FakeInterProcess {
public:
    ProxyLink() : FakeInterProcess(ProcessTypeGUI, ProcessTypeService) {}
    ~ProxyLink() override { replies.Stop(); }

    uint32_t SendCommand(BCommand& command, uint32_t mask, ReplyCallback callback, uint32_t timeout,
                         bool onlyIfConnected) override
    {
        std::lock_guard held(lock);
        const uint32_t id = FakeInterProcess::SendCommand(command, mask, callback, timeout, onlyIfConnected);
        timeouts.push_back(timeout);
        if (callback)
            replies.Add(rdclientbase::CTimedCallback::GroupIpcReply, int32_t(id),
                        std::make_shared<rdclientbase::CBCommandCallback>(
                            [callback](const BCommand& answer, rdclientbase::ECallbackResult result) {
                                callback(std::make_shared<BCommand>(answer), result);
                            },
                            mask),
                        timeout);
        return id;
    }

    // The requests for the working proxy so far, and the number of the last.
    size_t Requests()
    {
        std::lock_guard held(lock);
        size_t count = 0;
        for (const auto& s : sent)
            if (s.command.GetType() == WorkingProxy::kCommandType)
                ++count;
        return count;
    }
    int32_t LastRequest()
    {
        std::lock_guard held(lock);
        for (size_t i = sent.size(); i > 0; --i)
            if (sent[i - 1].command.GetType() == WorkingProxy::kCommandType)
                return int32_t(i);
        return 0;
    }

    void Answer(int32_t id, const BCommand& answer)
    {
        const auto callback = replies.Take(rdclientbase::CTimedCallback::GroupIpcReply, id);
        ASSERT_TRUE(callback);
        std::static_pointer_cast<rdclientbase::CBCommandCallback>(callback)->Answer(answer);
    }

    std::mutex lock;
    std::vector<uint32_t> timeouts;
    rdclientbase::CTimedCallback replies;
};

BCommand ProxyAnswer(int32_t type, const std::wstring& address)
{
    BCommand answer(WorkingProxy::kCommandType, BCommand::ClassIpcControl);
    answer.SetParamU8(WorkingProxy::kParamRequest, 0);
    answer.SetParamInt32(WorkingProxy::kParamType, type);
    answer.SetParamString(WorkingProxy::kParamAddress, address);
    return answer;
}

class WorkingProxyGUITest : public testing::Test {
protected:
    void SetUp() override
    {
        rdshared::InterProcessSharedInstance.Set(link);
        rdshared::UserSettingsInstance.Set(settings);
    }
    void TearDown() override
    {
        rdshared::UserSettingsInstance.Reset();
        rdshared::InterProcessSharedInstance.Reset();
    }

    rdtest::ScopedConfigFolders folders;
    rdplatform::ScopedManualClock clock;
    std::shared_ptr<ProxyLink> link = std::make_shared<ProxyLink>();
    std::shared_ptr<rdtest::TestUserSettings> settings = std::make_shared<rdtest::TestUserSettings>();
};

} // namespace

TEST_F(WorkingProxyGUITest, HandlesShareOneListenerThatAsksTheServiceOnce)
{
    auto first = rdgui::WorkingProxyGUI::CreateWorkingProxy();
    auto second = rdgui::WorkingProxyGUI::CreateWorkingProxy();
    ASSERT_EQ(link->Requests(), 1u);
    const auto& request = link->sent.front();
    EXPECT_EQ(request.command.GetType(), WorkingProxy::kCommandType);
    EXPECT_EQ(request.command.GetParamU8(BCommand::ParamCommandClass).value, BCommand::ClassIpcControl);
    EXPECT_EQ(request.command.GetParamU8(WorkingProxy::kParamRequest).value, 1);
    EXPECT_EQ(request.destinationMask, InterProcessBase::ProcessTypeService);
    EXPECT_EQ(link->timeouts.front(), 10u);

    // A setting of the proxy changes: the listener asks again, but not while a request waits.
    link->Answer(link->LastRequest(), ProxyAnswer(0, L""));
    settings->SetValue(rdhelper::Settings::kProxyIP, std::wstring(L"10.0.0.1:3128"), true, rdhelper::ChangedByUser);
    EXPECT_EQ(link->Requests(), 2u);

    // Every handle gone: the listener goes with its subscriptions, and the next one asks anew.
    first.reset();
    second.reset();
    link->Answer(link->LastRequest(), ProxyAnswer(0, L""));
    settings->SetValue(rdhelper::Settings::kProxyIP, std::wstring(L"10.0.0.2:3128"), true, rdhelper::ChangedByUser);
    EXPECT_EQ(link->Requests(), 2u);
    const auto third = rdgui::WorkingProxyGUI::CreateWorkingProxy();
    EXPECT_EQ(link->Requests(), 3u);
}

TEST_F(WorkingProxyGUITest, QueriesWhileARequestWaitsShareTheNextAnswer)
{
    const auto proxy = rdgui::WorkingProxyGUI::CreateWorkingProxy();
    std::atomic<int> told{0};
    proxy->Query([&told] { ++told; });
    proxy->Query([&told] { ++told; });
    EXPECT_EQ(link->Requests(), 1u) << "one request in flight";
    link->Answer(link->LastRequest(), ProxyAnswer(1, L"proxy.example:8080"));
    EXPECT_EQ(link->Requests(), 2u) << "the queries made meanwhile go out once";
    link->Answer(link->LastRequest(), ProxyAnswer(1, L"proxy.example:8080"));
    EXPECT_EQ(link->Requests(), 2u);
    ASSERT_TRUE(proxy->GetProxyOptions());
    EXPECT_GE(told.load(), 1);
}

TEST_F(WorkingProxyGUITest, AnUnansweredRequestEndsAfterTenSecondsAndABareAnswerGivesNoProxy)
{
    const rdtest::LogCapture log;
    const auto proxy = rdgui::WorkingProxyGUI::CreateWorkingProxy();
    link->Answer(link->LastRequest(), ProxyAnswer(1, L"proxy.example:8080"));
    ASSERT_TRUE(proxy->GetProxyOptions());

    // An answer without its parameters is not taken as a proxy.
    proxy->Query([] {});
    link->Answer(link->LastRequest(), BCommand(WorkingProxy::kCommandType, BCommand::ClassIpcControl));
    EXPECT_FALSE(proxy->GetProxyOptions());
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "setting default value ProxyType::Undefined"), 1);

    proxy->Query([] {});
    clock.Advance(9999);
    EXPECT_EQ(link->replies.Size(), 1u);
    clock.Advance(1);
    ASSERT_TRUE(rdtest::Eventually([&] { return link->replies.Size() == 0; }));
    ASSERT_TRUE(rdtest::Eventually(
        [&] { return rdtest::CountContaining(log.Lines(), "WorkingProxyResultHandler failed: 1") == 1; }));
    // A new query goes out: the timed-out one no longer holds the place.
    proxy->Query([] {});
    EXPECT_EQ(link->Requests(), 4u);
}
