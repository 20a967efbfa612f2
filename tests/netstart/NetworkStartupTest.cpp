// The network side's start-up, online and offline switching and shut-down in this process. The
// shut-down is final for the process, so every test runs in a process of its own; a test that
// finds the network side already used skips.
#include "core/BCommand.h"
#include "core/PropertyValue.h"
#include "core/TextConversion.h"
#include "network/CKeepAliveClientClient.h"
#include "network/CInterProcessNetwork.h"
#include "network/IRDNetwork.h"
#include "network/MachineSettings.h"
#include "network/NetworkSingletons.h"
#include "network/NetworkStartup.h"
#include "session/ProxyInfo.h"
#include "settings/Settings.h"
#include "support/FreshProcess.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using rdnetwork::EOnlineState;
using rdnetwork::MachineSettings;

// The hooks object handed to InitializeNetwork. Each hook adds its name to one list, so a test can
// compare the whole order of steps. Hooks arrive on the calling thread and on the transition
// thread, hence the lock around the list. The function members are not under that lock and may be
// changed only while no hook that reads them can run.
class RecordingNetwork : public rdnetwork::IRDNetwork {
public:
    // Run inside the hook of that name when set.
    std::function<void()> beforeStart;
    std::function<void()> goingOnline;
    std::function<void()> wentOnline;
    std::function<void()> shutdownStarted;

    // Hands over the calls so far and empties the list in one step under the lock, so each phase
    // of a test is compared on its own and no call is lost or seen twice.
    std::vector<std::string> Take()
    {
        std::lock_guard held(m_Lock);
        return std::exchange(m_Calls, {});
    }

    void SecureNetworkMade(const std::shared_ptr<rdnetwork::SecureNetwork>& secure, const Settings& settings,
                           const InterProcessNetwork& ipc) override
    {
        // A null argument changes the recorded text, which makes the comparison of the sequence
        // fail.
        Record(secure && settings && ipc ? "SecureNetworkMade" : "SecureNetworkMade without arguments");
    }
    void NetworkInitialized() override { Record("NetworkInitialized"); }
    void InterProcessNetworkReleased() override { Record("InterProcessNetworkReleased"); }
    void InterProcessNetworkMade(const InterProcessNetwork&) override { Record("InterProcessNetworkMade"); }
    void StartupFinished(const Settings&, const CommandForwarder& forward) override
    {
        Record("StartupFinished");
        // With no process connected the forwarder has nobody to give a record to; an empty one is
        // dropped before that.
        forward(nullptr);
        // Nothing is expected of either call except that it returns.
        forward(std::make_shared<rdhelper::BCommand>(uint8_t(1), uint8_t(2)));
    }
    void ShutdownOfflineDone() override { Record("ShutdownOfflineDone"); }
    void BeforeInterProcessNetworkStart(const Settings&, const InterProcessNetwork&) override
    {
        Record("BeforeInterProcessNetworkStart");
        // The name is recorded before the function runs, so calls that the function causes appear
        // after it.
        if (beforeStart)
            beforeStart();
    }
    void ShutdownOfflineReached() override { Record("ShutdownOfflineReached"); }
    void SettingsConnected(const Settings&, const InterProcessNetwork&) override { Record("SettingsConnected"); }
    void SettingsReadyForStart(const Settings&) override { Record("SettingsReadyForStart"); }
    void MasterEncryptionMade() override { Record("MasterEncryptionMade"); }
    void ShutdownReleasedStatistics() override { Record("ShutdownReleasedStatistics"); }
    void InterProcessNetworkPrepared(const InterProcessNetwork&) override { Record("InterProcessNetworkPrepared"); }
    void GoingOnline() override
    {
        Record("GoingOnline");
        if (goingOnline)
            goingOnline();
    }
    void ShutdownReleasedLinks() override { Record("ShutdownReleasedLinks"); }
    void StartupAfterFirstTransition() override { Record("StartupAfterFirstTransition"); }
    void StartupSettingsAfterFirstTransition(const Settings&) override
    {
        Record("StartupSettingsAfterFirstTransition");
    }
    void Reserved18() override { Record("Reserved18"); }
    void WentOnline(const Settings&) override
    {
        Record("WentOnline");
        if (wentOnline)
            wentOnline();
    }
    void InterProcessNetworkConnected(const InterProcessNetwork&) override { Record("InterProcessNetworkConnected"); }
    void StatisticsReleased() override { Record("StatisticsReleased"); }
    void SettingsAndInterProcessNetwork(const Settings&, const InterProcessNetwork&) override
    {
        Record("SettingsAndInterProcessNetwork");
    }
    void MachineSettingsMade(const Settings& settings) override
    {
        // Before the load: the stored values are not there yet.
        Record("MachineSettingsMade");
        m_MadeBeforeLoad = settings != nullptr;
    }
    void Reserved24() override { Record("Reserved24"); }
    void FirstTransitionFinished() override
    {
        // The state at the moment of the hook goes into the name: the suffix shows that the switch
        // to online was complete before the hook was called.
        Record(rdnetwork::GetOnlineState() == EOnlineState::Online ? "FirstTransitionFinished online"
                                                                   : "FirstTransitionFinished");
    }
    void ShutdownStarted() override
    {
        Record("ShutdownStarted");
        if (shutdownStarted)
            shutdownStarted();
    }

private:
    // The lock is released on return, before a hook runs its function, so a function that waits
    // for a hook on another thread does not block that thread here.
    void Record(const std::string& call)
    {
        std::lock_guard held(m_Lock);
        m_Calls.push_back(call);
    }

    std::mutex m_Lock;
    std::vector<std::string> m_Calls;
    bool m_MadeBeforeLoad = false;
};

class NetworkStartupTest : public ::testing::Test {
protected:
    // Both conditions are needed: after InitializeNetwork alone the state is still NotStarted, and
    // only the inter-process network shows that this process was used.
    void SetUp() override
    {
        if (rdnetwork::GetOnlineState() != EOnlineState::NotStarted || rdnetwork::InterProcessNetworkInstance.Get())
            GTEST_SKIP() << "the network side of this process was used before; run each test in a process of its own";
    }

    // Null until InitializeNetwork has made the settings. Set and Int use the result without a
    // test, so they may be called only after that.
    std::shared_ptr<MachineSettings> Settings() const
    {
        return std::dynamic_pointer_cast<MachineSettings>(rdnetwork::MachineSettingsInstance.Get());
    }
    void Set(const wchar_t* key, const rdhelper::PropertyValue& value) const
    {
        Settings()->SetProperty(key, value, false, rdhelper::ChangedByLogic);
    }
    int32_t Int(const wchar_t* key) const { return Settings()->GetInt(key); }
    // Counts over the whole life of the fixture, so an expectation late in a test includes the
    // lines of its earlier steps.
    int Logged(const std::string& text) const { return rdtest::CountContaining(log.Lines(), text); }
    // The log line's position, or -1.
    long LineOf(const std::string& text) const
    {
        const auto lines = log.Lines();
        const auto found = std::find_if(lines.begin(), lines.end(),
                                        [&](const std::string& line) { return line.find(text) != std::string::npos; });
        return found == lines.end() ? -1 : long(found - lines.begin());
    }

    // Made with the fixture and therefore before the network side writes its first line. Its
    // folder also holds the machine store, which the demo machine test searches.
    rdtest::LogCapture log{0};
};

TEST_F(NetworkStartupTest, InitialisationStartUpAndShutDownRunTheirStepsAndHooksInOrder)
{
    rdtest::RunInFreshProcess([this] {
        const auto hooks = std::make_shared<RecordingNetwork>();
        rdnetwork::InitializeNetwork(hooks);
        // Initialisation makes and connects the parts without going online: none of these hooks
        // belongs to a transition, and the state checked below is still NotStarted.
        EXPECT_EQ(hooks->Take(), (std::vector<std::string>{"InterProcessNetworkMade", "MachineSettingsMade",
                                                            "InterProcessNetworkPrepared", "InterProcessNetworkConnected",
                                                            "SettingsAndInterProcessNetwork", "SettingsConnected",
                                                            "SecureNetworkMade", "NetworkInitialized"}));
        ASSERT_TRUE(Settings());
        EXPECT_EQ(rdnetwork::ClientSettingsInstance.Get().get(), static_cast<void*>(Settings().get()))
            << "one object is both the machine and the client settings";
        EXPECT_EQ(rdnetwork::GetOnlineState(), EOnlineState::NotStarted);

        // The stand-alone mode goes online before the start-up returns.
        ASSERT_TRUE(rdnetwork::StartupHalvorn(L"de", rdnetwork::kNetworkModeStandAlone, nullptr));
        EXPECT_EQ(rdnetwork::GetOnlineState(), EOnlineState::Online);
        EXPECT_EQ(Logged("Rondelmark is going online!"), 1);
        EXPECT_EQ(Logged("UpdateOnlineState newOnlineValue 1"), 1);
        EXPECT_EQ(rdnetwork::GetNetworkLanguage(), L"de");
        EXPECT_TRUE(rdnetwork::KeepAliveClientInstance.Get());
        EXPECT_TRUE(rdnetwork::ProxyConfigurationInstance.Get());
        EXPECT_TRUE(rdnetwork::SessionKeyInstance.Get());
        // GoingOnline to FirstTransitionFinished belong to the transition, the rest to the
        // start-up itself. The order is fixed only because the start-up waits for the first
        // transition before it goes on.
        EXPECT_EQ(hooks->Take(),
                  (std::vector<std::string>{"BeforeInterProcessNetworkStart", "SettingsReadyForStart",
                                            "MasterEncryptionMade", "GoingOnline", "WentOnline",
                                            "FirstTransitionFinished online", "StartupAfterFirstTransition",
                                            "StartupSettingsAfterFirstTransition", "StartupFinished"}));

        // A second start-up finds it started and does nothing.
        EXPECT_TRUE(rdnetwork::StartupHalvorn(L"fr", rdnetwork::kNetworkModeStandAlone, nullptr));
        // The repeated call reports success, but it runs no hook and does not take over the new
        // language.
        EXPECT_TRUE(hooks->Take().empty());
        EXPECT_EQ(rdnetwork::GetNetworkLanguage(), L"de");

        rdnetwork::ShutdownHalvorn();
        EXPECT_EQ(rdnetwork::GetOnlineState(), EOnlineState::ShutDown);
        // The way offline is completed first; only then are the inter-process network, the links
        // and the statistics let go.
        EXPECT_EQ(hooks->Take(), (std::vector<std::string>{"ShutdownStarted", "ShutdownOfflineReached",
                                                            "ShutdownOfflineDone", "InterProcessNetworkReleased",
                                                            "ShutdownReleasedLinks", "ShutdownReleasedStatistics",
                                                            "StatisticsReleased"}));
        EXPECT_EQ(Logged("Rondelmark is going offline!"), 1);
        // Singleton holders are emptied rather than left with stopped objects, so code that asks
        // for one after the shut-down gets null.
        EXPECT_FALSE(rdnetwork::KeepAliveClientInstance.Get());
        EXPECT_FALSE(rdnetwork::KeepAliveProxyClientInstance.Get());
        EXPECT_FALSE(rdnetwork::InterProcessNetworkInstance.Get());
        EXPECT_FALSE(rdnetwork::ProxyConfigurationInstance.Get());
        EXPECT_FALSE(rdnetwork::StatisticsInstance.Get());
        EXPECT_FALSE(rdnetwork::StatisticManagerInstance.Get());

        // Shut down for good: no start, no transition, no second shut-down.
        EXPECT_FALSE(rdnetwork::StartupHalvorn(L"de", rdnetwork::kNetworkModeStandAlone, nullptr));
        // The request is dropped without an error, and the wait after it has to return although no
        // transition will run any more.
        rdnetwork::Online();
        rdnetwork::WaitForTransitions();
        rdnetwork::ShutdownHalvorn();
        EXPECT_EQ(rdnetwork::GetOnlineState(), EOnlineState::ShutDown);
        EXPECT_TRUE(hooks->Take().empty());
        EXPECT_EQ(Logged("Rondelmark is going online!"), 1);
    });
}

// Going online applies "ForceUseHttp" to the allowed protocols; going offline resets the protocol
// of the next connection to the most preferred allowed one, whatever was chosen meanwhile.
TEST_F(NetworkStartupTest, GoingOnlineForcesTheHttpProtocolsAndGoingOfflineResetsTheProtocol)
{
    rdtest::RunInFreshProcess([this] {
        rdnetwork::InitializeNetwork(std::make_shared<rdconfig::RDNetwork>());
        ASSERT_TRUE(rdnetwork::StartupHalvorn(L"en", rdnetwork::kNetworkModeStandAlone, nullptr));
        struct Row {
            // The setting is applied on the way online, so each row writes it while offline.
            int32_t force;
            int32_t allowedBefore;
            int32_t allowedOnline;
            // The preference does not follow the numbers: 2 wins over 1 in the mask 3 and over 4
            // and 8 in 15, while 12 gives 4.
            int32_t protocolOffline;
        };
        // Allowed protocols are bits of a mask. With 1, 2 and 3 the setting puts 3, 1 and 7 in its
        // place, even where the old mask shares no bit with the new one, as 8 and 7. With 0 and 5
        // the mask stays as it was.
        const Row rows[] = {
            {1, 15, 3, 2}, {2, 15, 1, 1}, {2, 4, 1, 1}, {3, 8, 7, 2}, {0, 15, 15, 2}, {0, 12, 12, 4}, {5, 8, 8, 8},
        };
        for (const Row& row : rows) {
            SCOPED_TRACE("ForceUseHttp " + std::to_string(row.force) + ", allowed " + std::to_string(row.allowedBefore));
            // The first row starts online, as the start-up left it; later rows are already offline
            // and this request then does nothing.
            rdnetwork::Offline(EOnlineState::Offline);
            // Offline and Online only queue a request. Without the wait, the state and the
            // settings could still be those from before the transition.
            rdnetwork::WaitForTransitions();
            ASSERT_EQ(rdnetwork::GetOnlineState(), EOnlineState::Offline);
            Set(MachineSettings::kForceUseHttp, row.force);
            Set(MachineSettings::kAllowedConnectionProtocols, row.allowedBefore);
            rdnetwork::Online();
            rdnetwork::WaitForTransitions();
            ASSERT_EQ(rdnetwork::GetOnlineState(), EOnlineState::Online);
            EXPECT_EQ(Int(MachineSettings::kAllowedConnectionProtocols), row.allowedOnline);
            // As the watchdog would have chosen it.
            Set(MachineSettings::kConnectionProtocol, int32_t(8));
            rdnetwork::Offline(EOnlineState::Offline);
            rdnetwork::WaitForTransitions();
            // The 8 written above is the expected value in the last row only, where it is the
            // single allowed protocol, so in the other rows a reset that did not happen would
            // show.
            EXPECT_EQ(Int(MachineSettings::kConnectionProtocol), row.protocolOffline);
            // The proxy configuration lives only while online; the start-up test finds it present
            // there.
            EXPECT_FALSE(rdnetwork::ProxyConfigurationInstance.Get());
        }
        rdnetwork::ShutdownHalvorn();
    });
}

// Transitions run one after the other in the order asked for, each testing the state when it runs.
TEST_F(NetworkStartupTest, TransitionsRunInOrderAndTestTheStateWhenTheyRun)
{
    rdtest::RunInFreshProcess([this] {
        rdnetwork::InitializeNetwork(std::make_shared<rdconfig::RDNetwork>());
        ASSERT_TRUE(rdnetwork::StartupHalvorn(L"en", rdnetwork::kNetworkModeStandAlone, nullptr));
        // Nothing waits between these six requests. Tested at the time of the call, the first
        // Online could be dropped because the machine had not gone offline yet. Tested when they
        // run, the fourth and the sixth find their state already reached and do nothing.
        rdnetwork::Offline(EOnlineState::Offline);
        rdnetwork::Online();
        rdnetwork::Offline(EOnlineState::Offline);
        rdnetwork::Offline(EOnlineState::Offline);
        rdnetwork::Online();
        rdnetwork::Online();
        rdnetwork::WaitForTransitions();
        EXPECT_EQ(rdnetwork::GetOnlineState(), EOnlineState::Online);
        // Three times online (the start-up's and two of the four asked for), twice offline.
        EXPECT_EQ(Logged("Rondelmark is going online!"), 3);
        EXPECT_EQ(Logged("Rondelmark is going offline!"), 2);
        const auto lines = log.Lines();
        // The counts alone would also fit two online lines in a row, so the order is read from the
        // log as well.
        std::vector<char> order;
        for (const auto& line : lines) {
            if (line.find("Rondelmark is going online!") != std::string::npos)
                order.push_back('+');
            if (line.find("Rondelmark is going offline!") != std::string::npos)
                order.push_back('-');
        }
        EXPECT_EQ(std::string(order.begin(), order.end()), "+-+-+");

        // A LAN-only machine goes online without saying so.
        rdnetwork::Offline(EOnlineState::Offline);
        // The offline request may still be waiting at this point. What matters is that the value
        // is written before Online is asked for, so that transition finds it.
        Set(L"LanOnly", true);
        rdnetwork::Online();
        rdnetwork::WaitForTransitions();
        EXPECT_EQ(rdnetwork::GetOnlineState(), EOnlineState::Online);
        // Still the three from before, although the state is Online again.
        EXPECT_EQ(Logged("Rondelmark is going online!"), 3);
        rdnetwork::ShutdownHalvorn();
        // Two from the sequence above, one before the LAN-only change and one from the shut-down.
        EXPECT_EQ(Logged("Rondelmark is going offline!"), 4);
    });
}

// Runs the call on a thread of its own; a call that does not come back ends the process, since
// it holds the start-up's locks.
template <class Call>
auto WithinLimit(Call call)
{
    // The launch policy forces a real thread. A deferred call would not run until get, and
    // wait_for would not measure it.
    auto result = std::async(std::launch::async, std::move(call));
    if (result.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        ADD_FAILURE() << "the call did not come back";
        // The future from std::async waits for its thread when destroyed, so returning after a
        // timeout would hang too. _Exit ends the process without destructors or exit handlers,
        // which might want the locks that the stuck call holds.
        std::_Exit(1);
    }
    // Passes on the call's result, or rethrows what it threw.
    return result.get();
}

// Hooks that call back into the start-up, requests for states that are not ways offline and a
// shut-down asked for twice at once: none deadlocks, none runs a step twice.
TEST_F(NetworkStartupTest, CallsBackFromHooksAndDoubledCallsNeitherDeadlockNorRepeatSteps)
{
    rdtest::RunInFreshProcess([this] {
        const auto hooks = std::make_shared<RecordingNetwork>();
        int nested = 0;
        // Runs inside the start-up. The nested call has to be refused at once, because waiting for
        // the outer one would block both for good.
        hooks->beforeStart = [&] {
            ++nested;
            EXPECT_FALSE(rdnetwork::StartupHalvorn(L"en", rdnetwork::kNetworkModeStandAlone, nullptr));
        };
        // On the transition thread while the start-up waits for it.
        hooks->goingOnline = [] { rdnetwork::WaitForTransitions(); };
        // Asked for in the middle of the way online: the request queues behind the running
        // transition, so the start-up still succeeds and the machine goes offline afterwards.
        hooks->wentOnline = [] { rdnetwork::Offline(EOnlineState::Offline); };
        rdnetwork::InitializeNetwork(hooks);
        ASSERT_TRUE(WithinLimit([] { return rdnetwork::StartupHalvorn(L"en", rdnetwork::kNetworkModeStandAlone, nullptr); }));
        // Shows that the hook ran at all; otherwise the expectation inside it would prove nothing.
        EXPECT_EQ(nested, 1);
        EXPECT_EQ(Logged("StartupHalvorn: called again while it starts"), 1);
        // A wait from within a transition would wait for itself, so it is refused with a line
        // instead.
        EXPECT_EQ(Logged("NetworkStartup: a transition cannot wait for the transitions"), 1);
        // Online is asked for again further down, and the old functions would send the machine
        // offline once more.
        hooks->goingOnline = nullptr;
        hooks->wentOnline = nullptr;
        rdnetwork::WaitForTransitions();
        EXPECT_EQ(rdnetwork::GetOnlineState(), EOnlineState::Offline) << "the hook's request ran after the start";

        // Kept to show that a second InitializeNetwork leaves the existing object in place instead
        // of making a new one.
        const auto ipc = rdnetwork::InterProcessNetworkInstance.Get();
        rdnetwork::InitializeNetwork(std::make_shared<rdconfig::RDNetwork>());
        EXPECT_EQ(rdnetwork::InterProcessNetworkInstance.Get(), ipc);
        EXPECT_EQ(Logged("InitializeNetwork: the network side is already started"), 1);

        // The argument names the state to end in, and only Offline is accepted. The machine is
        // offline already, so a wrong request that got through to Online or ShutDown would change
        // the state.
        for (const EOnlineState wrong : {EOnlineState::NotStarted, EOnlineState::Online, EOnlineState::ShutDown}) {
            rdnetwork::Offline(wrong);
            rdnetwork::WaitForTransitions();
            EXPECT_EQ(rdnetwork::GetOnlineState(), EOnlineState::Offline);
        }
        EXPECT_EQ(Logged("only the state 2 can be asked for"), 3);

        // There is no wait after this, so the shut-down may meet the transition while it is queued
        // or running.
        rdnetwork::Online();
        hooks->Take();
        // Three calls compete: one from the other thread, one from this thread and one from inside
        // the shut-down itself. Whichever comes first does the work, and the others have to return
        // without repeating a step.
        hooks->shutdownStarted = [] { rdnetwork::ShutdownHalvorn(); };
        std::thread other([] { rdnetwork::ShutdownHalvorn(); });
        WithinLimit([] { rdnetwork::ShutdownHalvorn(); });
        other.join();
        const auto calls = hooks->Take();
        // A second pass through the shut-down would record these names twice.
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "ShutdownStarted"), 1);
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "InterProcessNetworkReleased"), 1);
        EXPECT_EQ(rdnetwork::GetOnlineState(), EOnlineState::ShutDown);
    });
}

// Works on Linux, where the kernel lists the count in this file. The number follows the 8
// characters of "Threads:", and stoi skips the blank space before it. Gives -1 when the file or
// the line cannot be found.
int ThreadsOfThisProcess()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("Threads:", 0) == 0)
            return std::stoi(line.substr(8));
    return -1;
}

// Requests faster than the transitions run wait in order; they do not each hold a thread.
TEST_F(NetworkStartupTest, ABurstOfRequestsFromSeveralThreadsQueuesWithoutAThreadEach)
{
    rdtest::RunInFreshProcess([this] {
        rdnetwork::InitializeNetwork(std::make_shared<rdconfig::RDNetwork>());
        ASSERT_TRUE(rdnetwork::StartupHalvorn(L"en", rdnetwork::kNetworkModeStandAlone, nullptr));
        // Taken after the start-up, so the threads that the network side keeps for itself are part
        // of the base.
        const int before = ThreadsOfThisProcess();
        // The most threads seen while the burst runs: a thread per waiting request would show as
        // hundreds; the four askers, the sampler and a transition or two in flight are all there may be.
        std::atomic<bool> bursting{true};
        std::atomic<int> most{before};
        std::thread sampler([&] {
            while (bursting) {
                // Only the sampler writes this value while the burst runs, so reading and storing
                // in two steps loses nothing.
                most = std::max(most.load(), ThreadsOfThisProcess());
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        std::vector<std::thread> askers;
        for (int t = 0; t < 4; ++t)
            askers.emplace_back([] {
                // Four threads with 250 pairs each make 2000 requests.
                for (int i = 0; i < 250; ++i) {
                    rdnetwork::Offline(EOnlineState::Offline);
                    rdnetwork::Online();
                }
            });
        for (auto& asker : askers)
            asker.join();
        // Has to be cleared before the join, or the sampler would run on and the join would not
        // return.
        bursting = false;
        sampler.join();
        // Four askers, the sampler, and 8 threads of leeway for transitions in flight.
        EXPECT_LE(most.load(), before + 4 + 1 + 8);
        rdnetwork::WaitForTransitions();
        // Each asker ends with Online, so the last request in the queue is an Online whatever the
        // order among the threads.
        EXPECT_EQ(rdnetwork::GetOnlineState(), EOnlineState::Online);
        const int online = Logged("Rondelmark is going online!");
        // How many transitions really run depends on how the threads mix, since a request for the
        // present state does nothing. The state alternates and both starts and ends online, so
        // there is one offline fewer. This is read before the shut-down, which adds an offline
        // line.
        EXPECT_EQ(Logged("Rondelmark is going offline!"), online - 1) << "each offline follows an online";
        rdnetwork::ShutdownHalvorn();
        EXPECT_EQ(rdnetwork::GetOnlineState(), EOnlineState::ShutDown);
    });
}

// A proxy given to the start-up takes TCP out of the allowed protocols, unless TCP is all there is.
class StartupProxyTest : public NetworkStartupTest, public ::testing::WithParamInterface<std::pair<int32_t, int32_t>> {};

TEST_P(StartupProxyTest, TakesTcpOutOfTheAllowedProtocols)
{
    rdtest::RunInFreshProcess([this] {
        rdnetwork::InitializeNetwork(std::make_shared<rdconfig::RDNetwork>());
        // Written between initialisation and start-up: the settings exist by then, and the
        // start-up is what changes the mask.
        Set(MachineSettings::kAllowedConnectionProtocols, GetParam().first);
        auto proxy = std::make_shared<rdclientbase::ProxyInfo>();
        // The proxy is left as constructed; being given one is enough for the protocols to change.
        ASSERT_TRUE(rdnetwork::StartupHalvorn(L"en", rdnetwork::kNetworkModeStandAlone, proxy));
        EXPECT_EQ(Int(MachineSettings::kAllowedConnectionProtocols), GetParam().second);
        // The very object passed in is kept, not a copy of it.
        EXPECT_EQ(rdnetwork::PreferredProxyInstance.Get(), proxy);
        rdnetwork::ShutdownHalvorn();
    });
}

// TCP is the bit 8: 15 becomes 7 and 9 becomes 1, while 8 alone stays, because taking it out would
// leave no protocol at all.
INSTANTIATE_TEST_SUITE_P(Protocols, StartupProxyTest,
                         ::testing::Values(std::pair<int32_t, int32_t>{15, 7}, std::pair<int32_t, int32_t>{8, 8},
                                           std::pair<int32_t, int32_t>{9, 1}));

// A demo machine gets a new four-digit password at the start; the store keeps it enciphered.
TEST_F(NetworkStartupTest, ADemoMachineDrawsAFourDigitPasswordKeptEnciphered)
{
    rdtest::RunInFreshProcess([this] {
        rdnetwork::InitializeNetwork(std::make_shared<rdconfig::RDNetwork>());
        const auto settings = std::dynamic_pointer_cast<rdhelper::Settings>(rdnetwork::MachineSettingsInstance.Get());
        ASSERT_TRUE(settings);
        // Has to be in place before the start-up, which is when the password is drawn.
        settings->AddProperty(L"IsDemoMachine", true, 0x40000009, 16);
        ASSERT_TRUE(rdnetwork::StartupHalvorn(L"en", rdnetwork::kNetworkModeStandAlone, nullptr));
        const std::wstring password = settings->GetString(L"Demo_Password");
        ASSERT_EQ(password.size(), 4u);
        EXPECT_TRUE(std::all_of(password.begin(), password.end(), [](wchar_t c) { return c >= L'0' && c <= L'9'; }));
        // Without a leading zero the password lies between 1000 and 9999 and keeps its four digits
        // as a number too.
        EXPECT_NE(password.front(), L'0');

        // The property's name stands in clear in the store, so it serves to find the file; only
        // the value is enciphered.
        const std::string clear = "Demo_Password";
        bool stored = false;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(log.Root())) {
            // The log lies under the same root. A mention of the property there must not pass for
            // the stored entry.
            if (!entry.is_regular_file() || entry.path().filename() == "Rondelmark10_Logfile.log")
                continue;
            const std::string text = rdtest::LogFolder::ReadFile(entry.path());
            if (text.find(clear) == std::string::npos)
                continue;
            stored = true;
            // Looks for the digits as the whole text of an element. Four digits alone could turn
            // up by chance inside some other value.
            EXPECT_EQ(text.find(rdhelper::WStringToUtf8(L">" + password + L"<")), std::string::npos) << entry.path();
        }
        // Without this check the test would also pass if no file held the property, since the
        // comparison above would then not run.
        EXPECT_TRUE(stored) << "the password is in the machine store";
        rdnetwork::ShutdownHalvorn();
    });
}

} // namespace
