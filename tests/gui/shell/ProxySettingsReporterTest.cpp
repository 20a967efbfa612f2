// The report of the system's proxies to the service: what is sent for which variables, once per
// initialisation of the link, never with a proxy forced by hand, and never after the link stopped.
#include "gui/shell/ProxySettingsReporter.h"

#include "core/BCommand.h"
#include "session/ClientSettingsKeys.h"
#include "settings/Settings.h"
#include "settings/UserSettingsKeys.h"
#include "support/FakeInterProcess.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/TestUserSettings.h"
#include "GuiLinkFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace proxyreportertest {
namespace {

using rdgui::ProxySettingsReporter;
using rdhelper::BCommand;
using rdinterprocessbase::InterProcessBase;
using Variables = std::map<std::string, std::string>;

// The lambda takes the map by value, so the reader stays usable after the caller's temporary is
// gone.
rdplatform::EnvironmentReader Reader(Variables variables)
{
    return [variables](const std::string& name) -> std::optional<std::string> {
        const auto found = variables.find(name);
        // An unset variable gives nullopt, which stays distinct from one set to an empty string.
        if (found == variables.end())
            return std::nullopt;
        return found->second;
    };
}

TEST(ProxySettingsReporter, CollectsEachProxyOnceInOrder)
{
    struct Case {
        Variables variables;
        std::vector<std::wstring> proxies;
    };
    // The cases fix three rules: no variables give an empty list, one address named by both
    // variables is listed once, and the https address comes before the http one. The last shows in
    // the third case, where http_proxy holds b.example and https_proxy a.example, yet a.example
    // leads.
    const Case cases[] = {
        {{}, {}},
        {{{"http_proxy", "http://proxy.example:3128"}, {"https_proxy", "http://proxy.example:3128"}},
         {L"proxy.example:3128"}},
        {{{"http_proxy", "http://b.example:8080"}, {"https_proxy", "http://a.example:3128"}},
         {L"a.example:3128", L"b.example:8080"}},
        // Without a port the scheme's is meant.
        {{{"http_proxy", "proxy.example"}}, {L"proxy.example:80"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ProxySettingsReporter::CollectProxies(Reader(c.variables)), c.proxies) << c.variables.size();
}

TEST(ProxySettingsReporter, SendsTheListAndTheAutoConfigurationValueOnlyForProxies)
{
    // An empty list sends neither command, so the service is not told of an automatic
    // configuration value on its own.
    rdtest::FakeInterProcess link;
    ProxySettingsReporter::Report(link, {});
    EXPECT_TRUE(link.sent.empty());

    // Two proxies still make two commands, not one for each proxy: both travel in one list
    // parameter, and the value follows the list.
    ProxySettingsReporter::Report(link, {L"a.example:3128", L"b.example:8080"});
    ASSERT_EQ(link.sent.size(), 2u);
    const BCommand& list = link.sent[0].command;
    EXPECT_EQ(list.GetType(), ProxySettingsReporter::kControlProxyList);
    EXPECT_EQ(list.GetParamVectorOfString(1).value, (std::vector<std::wstring>{L"a.example:3128", L"b.example:8080"}));
    EXPECT_EQ(link.sent[0].destinationMask, InterProcessBase::ProcessTypeService);
    const BCommand& value = link.sent[1].command;
    EXPECT_EQ(value.GetType(), InterProcessBase::ControlSendValueToService);
    EXPECT_EQ(value.GetParamU32(InterProcessBase::ParamValueId).value, ProxySettingsReporter::kValueProxyFoundInPac);
    EXPECT_EQ(value.GetParamInt64(InterProcessBase::ParamValue).value, 0);
    EXPECT_EQ(link.sent[1].destinationMask, InterProcessBase::ProcessTypeService);
}

// Through the link: one report per initialisation with the service.
class LinkProxyReportTest : public testing::Test {
protected:
    LinkProxyReportTest()
    {
        rdshared::UserSettingsInstance.Set(settings);
        // A fixed environment with one https proxy replaces the machine's own variables, which
        // would otherwise decide the counts these tests compare.
        service.link->SetSystemActions(
            {.proxyEnvironment = Reader({{"https_proxy", "http://proxy.example:3128"}})});
    }
    // The global instance is cleared in the destructor's body, before the members are destroyed,
    // so it is emptied while the service and the settings still exist.
    ~LinkProxyReportTest() override { rdshared::UserSettingsInstance.Reset(); }

    void SetProxy(bool forceManual, int32_t type)
    {
        settings->SetProperty(rdclientbase::ClientSettingsKeys::kForceManualProxy, forceManual, true,
                              rdhelper::ChangedByLogic);
        settings->SetProperty(rdhelper::Settings::kProxyType, type, true, rdhelper::ChangedByLogic);
    }
    // The lists and the values 88 sent, once the report that runs has ended.
    std::pair<int, int> Reports()
    {
        // Reports run beside the test, so the link is stopped before the sent commands are taken;
        // counting earlier could miss a report still under way. As this ends the communication,
        // call it last in a test.
        service.link->StopCommunication(rdinterprocessbase::DisconnectReason::UserEnd);
        std::pair<int, int> reports;
        for (const BCommand& command : service.connector->TakeSent()) {
            // Type numbers are compared only within the control class, so a command of another
            // class with the same number is not counted.
            if (command.GetParamU8(BCommand::ParamCommandClass).value != BCommand::ClassIpcControl)
                continue;
            // Each comparison adds 0 or 1, so a command raises at most one of the two counts.
            reports.first += command.GetType() == ProxySettingsReporter::kControlProxyList;
            reports.second += command.GetType() == InterProcessBase::ControlSendValueToService &&
                              command.GetParamU32(InterProcessBase::ParamValueId).value ==
                                  ProxySettingsReporter::kValueProxyFoundInPac;
        }
        return reports;
    }

    std::shared_ptr<rdtest::TestUserSettings> settings = std::make_shared<rdtest::TestUserSettings>();
    rdtest::ScriptedGuiService service;
};

TEST_F(LinkProxyReportTest, EveryInitialisationReportsOnce)
{
    // The force flag alone does not hold the report back: with type 1 it is still sent, while the
    // next test sets the same flag with types 0 and 2 and expects nothing.
    SetProxy(true, 1);
    service.Initialize();
    // The service's answer again, as after a rebuilt link.
    service.DeliverInitIpcResponse();
    // Two initialisations with one list and one value each make (2, 2).
    EXPECT_EQ(Reports(), std::make_pair(2, 2));
}

TEST_F(LinkProxyReportTest, AProxyForcedByHandIsNeverReported)
{
    // Type 0 is in force for the first initialisation and type 2 for the second, so the single
    // count at the end covers both.
    SetProxy(true, 0);
    service.Initialize();
    SetProxy(true, 2);
    service.DeliverInitIpcResponse();
    EXPECT_EQ(Reports(), std::make_pair(0, 0));
}

// The report holds the link weakly and is joined when the link stops: nothing of it runs later.
TEST(ProxySettingsReporter, TheStopWaitsForARunningReport)
{
    rdtest::LogCapture log{0};
    // One condition variable serves both directions, and the mutex guards both flags. These locals
    // are declared before the reporter because its reader refers to them: they are destroyed after
    // it.
    std::mutex mutex;
    std::condition_variable changed;
    bool reading = false;
    bool released = false;
    auto link = std::make_shared<rdtest::FakeInterProcess>();
    ProxySettingsReporter reporter(link, [&](const std::string& name) -> std::optional<std::string> {
        std::unique_lock lock(mutex);
        reading = true;
        changed.notify_all();
        // The first variable read blocks here until the test lets go. The flag then stays true, so
        // later reads pass at once and the report runs to its end.
        changed.wait(lock, [&] { return released; });
        return name == "http_proxy" ? std::optional<std::string>("http://proxy.example:3128") : std::nullopt;
    });
    reporter.Restart();
    {
        // Waiting for the first read makes sure the report is in progress before Join is called.
        // The predicate also covers a notification that came before this wait began.
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return reading; });
    }
    // Join gets a thread of its own, since this one has to release the reader that Join waits for.
    // A future from std::async blocks in its destructor, so leaving the test before the release
    // would hang; the check below is therefore an EXPECT and not an ASSERT.
    std::future<void> joined = std::async(std::launch::async, [&] { reporter.Join(); });
    EXPECT_EQ(joined.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    {
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }
    joined.get();
    // Sent before the join returned, never after.
    EXPECT_EQ(link->sent.size(), 2u);
    // The link is dropped before the log is read, so that lines written during its destruction are
    // counted too.
    link.reset();
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "thread or timer still alive"), 0);
}

} // namespace
} // namespace proxyreportertest
