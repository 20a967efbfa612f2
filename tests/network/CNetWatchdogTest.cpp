/*
 * Drives the connectivity watchdog with scripted surroundings and checks which pings it asks for,
 * what it reports and when it starts or stops the keep-alive client. Rig gives it links that lead
 * back into the rig: CheckConnectivity queues a ping in FakePings, the test answers it, and the
 * watchdog then asks for the next one or calls the Outcome. Reachability and power notices enter
 * through callbacks the rig kept. Watchdog, proxy configuration and test share one settings
 * object, so protocols are written before a probe starts. One test swaps the script for real pings
 * to a loopback server.
 */
#include "network/CNetWatchdog.h"

#include "network/CProxyConfiguration.h"
#include "network/MachineSettings.h"
#include "platform/DisplayPower.h"
#include "platform/NetworkReachability.h"
#include "platform/PowerNotifications.h"
#include "session/ClientSettingsKeys.h"
#include "session/ProxyInfo.h"
#include "settings/Settings.h"
#include "core/TextConversion.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/Eventually.h"
#include "support/LoopbackPingServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using rdclientbase::ProxyInfo;
using rdclientbase::ProxyType;
using rdhelper::ProxyOptions;
using rdnetwork::CNetWatchdog;
using rdnetwork::CNetWatchdogLinux;
using rdnetwork::CProxyConfiguration;
using rdnetwork::MachineSettings;
namespace Keys = rdclientbase::ClientSettingsKeys;

// One ping the watchdog asked for; the test answers them in order.
struct AskedPing {
    std::string host;
    uint16_t port;
    // Empty for a direct connection; Describe leaves out the "@port" part then.
    std::optional<ProxyOptions> proxy;
    uint32_t expected;
    // True in the expected rows for ports 5938 and 443, false for port 80.
    bool sendPing;
    // Continues the probe. Calling it may ask for another ping before it returns.
    CNetWatchdog::PingResult result;
};

// Keeps two records of the same pings: pending shrinks as the test answers, while asked keeps the
// whole history for comparing order and count at the end.
struct FakePings {
    std::deque<AskedPing> pending;
    std::vector<AskedPing> asked;
    CNetWatchdog::PingFunction Function()
    {
        // The function holds a bare pointer to this object, so the object must stay where it is
        // and outlive whatever may still ping through it.
        return [this](const std::string& host, uint16_t port, const std::optional<ProxyOptions>& proxy,
                      uint32_t expected, bool sendPing, CNetWatchdog::PingResult result) {
            AskedPing ping{host, port, proxy, expected, sendPing, std::move(result)};
            // The copy for the history has to be made before the move below empties the ping.
            asked.push_back(ping);
            pending.push_back(std::move(ping));
        };
    }
    // False when no ping was waiting.
    bool Answer(bool success)
    {
        if (pending.empty())
            return false;
        // The ping is taken out of the queue before its result runs, because that result can queue
        // the next ping at once. The probe tests rely on this: after answering a failed 443 they
        // find the following ping already waiting.
        AskedPing ping = std::move(pending.front());
        pending.pop_front();
        ping.result(success);
        return true;
    }
};

struct FakeClient : rdnetwork::IWatchdogKeepAliveClient {
    int starts = 0;
    int stops = 0;
    void PostStart() override { ++starts; }
    void PostStop() override { ++stops; }
};

// Counts the reports as well as keeping the last one, so a test can tell a probe that reported
// once from one that reported twice or not at all.
struct Outcome {
    int calls = 0;
    bool reachable = false;
    std::optional<ProxyOptions> proxy;
    CNetWatchdog::Callback Callback()
    {
        // Writes into this object through its address; the Outcome must therefore live until the
        // probe has been answered to its end.
        return [this](bool ok, const std::optional<ProxyOptions>& used) {
            ++calls;
            reachable = ok;
            proxy = used;
        };
    }
};

// Returned as the watchdog's subscription but never delivers anything itself; the tests call the
// callback that Rig stored.
struct NoWatch : rdplatform::ReachabilityWatch {
    bool FollowsRoutingMessages() const override { return true; }
};
struct NoPower : rdplatform::PowerNotifications {};

// Counts only reported user activity. SwitchDisplayOn claims success without counting, so a count
// of 1 can come from ReportUserActivity alone.
struct RecordingDisplay : rdplatform::DisplayPower {
    std::atomic<int> activity{0};
    bool ReportUserActivity() override
    {
        ++activity;
        return true;
    }
    bool SwitchDisplayOn() override { return true; }
};

ProxyOptions Proxy(int n) { return ProxyOptions(L"10.0.0." + std::to_wstring(n), uint16_t(3128 + n), L"user", L"pw"); }

// A proxy configuration over the settings: the direct way as the explicit candidate, then the
// found proxies in their order, stored with their credentials.
std::shared_ptr<CProxyConfiguration> DirectThenFound(const std::shared_ptr<MachineSettings>& settings,
                                                     const std::vector<ProxyOptions>& found)
{
    settings->SetProperty(rdhelper::Settings::kProxyType, int32_t(ProxyType::NoProxy), false,
                          rdhelper::ChangedByLogic);
    settings->SetProperty(rdhelper::Settings::kProxyIP, std::wstring(), false, rdhelper::ChangedByLogic);
    std::vector<std::wstring> stored;
    for (const ProxyOptions& proxy : found) {
        ProxyInfo info(ProxyType::AutoDetected, proxy);
        // StoredForm drops user and password unless this flag is set. The candidates read back
        // would then lack them and no longer equal Proxy(n).
        info.storeCredentials = true;
        stored.push_back(CProxyConfiguration::StoredForm(info));
    }
    settings->SetProperty(CProxyConfiguration::kProxyAutoList, stored, false, rdhelper::ChangedByLogic);
    // Built last because the constructor reads the candidates from the settings; values written
    // afterwards do not change the list it already holds.
    return std::make_shared<CProxyConfiguration>(settings);
}

// A watchdog on fresh machine settings with fake pings, client and platform, and a proxy
// configuration over those settings.
struct Rig {
    // One object for watchdog, proxy configuration and test, which is how the tests see the
    // protocol and the LAN state the watchdog writes.
    std::shared_ptr<MachineSettings> settings = std::make_shared<MachineSettings>();
    FakePings pings;
    std::shared_ptr<FakeClient> client = std::make_shared<FakeClient>();
    // Looked up whenever the watchdog asks for its client, so a test can take the client away in
    // the middle of a run.
    bool clientExists = true;
    std::shared_ptr<CProxyConfiguration> proxies;
    // While false, the link hands out no proxy configuration, which the watchdog takes as being
    // offline. It can be switched while a ping is waiting.
    bool online = true;
    std::vector<uint32_t> endedSessions;
    // Filled when the watchdog subscribes. The tests call it with two flags: whether there is a
    // route, and whether that route needs a connection to be made first.
    CNetWatchdogLinux::ReachabilityCallback reachability;
    CNetWatchdogLinux::PowerCallback power;
    // Declared last and so destroyed first, while the pings, the client and the flags its links
    // point to still exist.
    std::shared_ptr<CNetWatchdogLinux> watchdog;

    // The links and hooks capture this rig's address, so a Rig is built in place and not copied or
    // moved. Without candidates the proxy list holds just the direct way.
    explicit Rig(std::vector<ProxyOptions> candidates = {})
    {
        proxies = DirectThenFound(settings, candidates);
        CNetWatchdog::Links links;
        links.keepAliveClient = [this]() -> std::shared_ptr<rdnetwork::IWatchdogKeepAliveClient> {
            return clientExists ? client : nullptr;
        };
        links.proxyConfiguration = [this]() -> std::shared_ptr<CProxyConfiguration> {
            return online ? proxies : nullptr;
        };
        links.endNetworkSessions = [this](uint32_t reason) { endedSessions.push_back(reason); };
        links.ping = pings.Function();
        CNetWatchdogLinux::Platform platform;
        platform.watchReachability = [this](CNetWatchdogLinux::ReachabilityCallback callback) {
            reachability = std::move(callback);
            return std::make_unique<NoWatch>();
        };
        platform.registerForSystemPower = [this](CNetWatchdogLinux::PowerCallback callback) {
            power = std::move(callback);
            return std::make_unique<NoPower>();
        };
        // The links and platform hooks must be complete here, since they are handed over with the
        // constructor.
        watchdog = std::make_shared<CNetWatchdogLinux>(settings, links, platform);
        // The watchdog is given its own shared pointer. When this returns, both notice callbacks
        // are expected to be set, and they must not keep the watchdog alive.
        watchdog->Start(watchdog);
    }
    // The first value is a set of bits, the second the protocol currently settled on. The rows
    // below tie 8 to port 5938, 4 to port 443, and 1 and 2 to port 80; so 5 allows 443 and 80, and
    // a current value of 0 leaves the choice to the probe.
    void Protocols(int32_t allowed, int32_t current)
    {
        settings->SetProperty(MachineSettings::kAllowedConnectionProtocols, allowed, false, rdhelper::ChangedByLogic);
        settings->SetProperty(MachineSettings::kConnectionProtocol, current, false, rdhelper::ChangedByLogic);
    }
    int32_t Protocol() const { return settings->GetInt(MachineSettings::kConnectionProtocol); }
    // The LAN state is read from the settings, where the watchdog keeps it, and is separate from
    // the result of the last ping.
    bool Lan() const { return settings->GetBool(Keys::kNetworkAvail); }
};

// Turns a ping history into one comparable text. Port 443 direct and then through Proxy(1), both
// with a ping command, gives "443p 443@3129p "; the space after the last entry belongs to the
// expected texts.
std::string Describe(const std::vector<AskedPing>& pings)
{
    std::string text;
    for (const AskedPing& ping : pings)
        text += std::to_string(ping.port) + (ping.proxy ? "@" + std::to_string(ping.proxy->port) : std::string()) +
                (ping.sendPing ? "p " : " ");
    return text;
}

// Each row runs on a fresh rig, since a successful probe changes the protocol and the order of the
// candidates. In the row with allowed 5, port 443 fails directly and through both proxies, then
// port 80 begins again at the direct way, fails there and works through 3129, so protocol 1 and
// Proxy(1) are expected.
TEST(CNetWatchdog, ProbesPortsAndCandidatesInOrderAndFixesTheProtocolThatWorked)
{
    // Pings as "port[@proxy port][p]": p when a ping command is sent. Candidates: direct, 3129, 3130.
    struct Case {
        const char* name;
        int32_t allowed;
        int32_t current;
        // One answer per expected ping. A probe that asks for fewer fails at Answer, one that asks
        // for more leaves a ping pending.
        std::vector<bool> answers;
        std::string pings;
        bool reachable;
        // The n of Proxy(n), empty for direct. After a failed walk it is the candidate tried last,
        // which is why two failing rows expect 2.
        std::optional<int> proxy;
        // A success on port 80 writes 1 when only bit 1 is allowed. With 3 allowed the port does
        // not tell the two HTTP kinds apart, and the value stays 0.
        int32_t protocolAfter;
    };
    const Case cases[] = {
        {"5938 first", 15, 8, {true}, "5938p ", true, std::nullopt, 8},
        {"5938 fails, 443 and 80 barred by the protocol", 15, 8, {false}, "5938p ", false, std::nullopt, 8},
        {"443 only, every candidate fails", 4, 4, {false, false, false}, "443p 443@3129p 443@3130p ", false, 2, 4},
        {"443 through the second candidate", 15, 0, {false, false, true}, "5938p 443p 443@3129p ", true, 1, 4},
        {"443 used up, then 80 from the first candidate", 5, 0, {false, false, false, false, true},
         "443p 443@3129p 443@3130p 80 80@3129 ", true, 1, 1},
        {"HTTP only writes HTTP", 1, 0, {true}, "80 ", true, std::nullopt, 1},
        {"fast HTTP allowed leaves the protocol", 3, 0, {true}, "80 ", true, std::nullopt, 0},
        {"80 walks every candidate once", 1, 1, {false, false, false}, "80 80@3129 80@3130 ", false, 2, 1},
        {"nothing allowed", 0, 0, {}, "", false, std::nullopt, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig({Proxy(1), Proxy(2)});
        rig.Protocols(c.allowed, c.current);
        Outcome outcome;
        rig.watchdog->CheckConnectivity(outcome.Callback());
        for (bool answer : c.answers) {
            // Checked ahead of each answer, so a report that comes while pings are still
            // outstanding is caught at the step where it happens.
            EXPECT_EQ(outcome.calls, 0) << "reported before the last ping";
            ASSERT_TRUE(rig.pings.Answer(answer));
        }
        EXPECT_TRUE(rig.pings.pending.empty()) << "more pings than expected: " << Describe(rig.pings.asked);
        EXPECT_EQ(Describe(rig.pings.asked), c.pings);
        EXPECT_EQ(outcome.calls, 1);
        EXPECT_EQ(outcome.reachable, c.reachable);
        EXPECT_EQ(outcome.proxy, c.proxy ? std::optional<ProxyOptions>(Proxy(*c.proxy)) : std::nullopt);
        EXPECT_EQ(rig.Protocol(), c.protocolAfter);
        for (const AskedPing& ping : rig.pings.asked) {
            EXPECT_EQ(ping.host, "ping.rondelmark.invalid");
            EXPECT_EQ(ping.expected, 0u) << "any non-zero answer counts";
        }
    }
}

// The second probe must begin with the proxy that ended the first one, not with the direct way:
// one ping through Proxy(2) is enough. The order survives between probes because both use the same
// proxy configuration.
TEST(CNetWatchdog, AWorkingProxyBecomesTheFirstCandidate)
{
    Rig rig({Proxy(1), Proxy(2)});
    rig.Protocols(4, 4);
    Outcome first;
    rig.watchdog->CheckConnectivity(first.Callback());
    for (bool answer : {false, false, true})
        ASSERT_TRUE(rig.pings.Answer(answer));
    ASSERT_EQ(first.proxy, Proxy(2));

    Outcome again;
    rig.watchdog->CheckConnectivity(again.Callback());
    // Has to hold before the next line, as front() on an empty deque is undefined.
    ASSERT_EQ(rig.pings.pending.size(), 1u);
    EXPECT_EQ(rig.pings.pending.front().proxy, Proxy(2));
    ASSERT_TRUE(rig.pings.Answer(true));
    EXPECT_TRUE(again.reachable);
}

// The probe's lines name the candidate's host and user, which the settings or the credentials
// dialog gave: a line end, an escape or 100 KB of text in them add no line and no escape to the log.
TEST(CNetWatchdog, TheProbesLinesHoldTheCandidatesTextsCleaned)
{
    rdtest::LogCapture log;
    Rig rig;
    // The text after the line end is shaped like a complete log line, so an unfiltered copy would
    // show up as a line starting with that date.
    const std::wstring hostile = L"evil\n2030-01-01 00:00:00.000 [1] Info: forged\x1b[2J" + std::wstring(100000, L'x');
    // Replaces the direct way as the explicit candidate. With no found proxies in this rig it is
    // the only one, so a single answer ends the probe.
    rig.proxies->SetExplicitProxy(2, hostile, 3128, hostile, L"pw");
    rig.Protocols(4, 4);
    Outcome outcome;
    rig.watchdog->CheckConnectivity(outcome.Callback());
    ASSERT_TRUE(rig.pings.Answer(true));
    ASSERT_TRUE(outcome.reachable);
    const std::vector<std::string> lines = log.Lines();
    // The blank after "evil" is where the line end stood.
    EXPECT_EQ(rdtest::CountContaining(lines, "NetWatchdog: Port 443 proxy connection type=2, ip='evil "), 1);
    EXPECT_EQ(rdtest::CountContaining(lines, "NetWatchdog: Start Port 443 Ping now with proxy type=2, IP='evil "), 1);
    for (const std::string& line : lines) {
        // rfind with position 0 matches only at the start of the line; the same digits further
        // along are allowed, since the text itself is still logged.
        EXPECT_EQ(line.rfind("2030-01-01", 0), std::string::npos) << "a line of the candidate's own";
        EXPECT_EQ(line.find('\x1b'), std::string::npos);
        // Far below the 100000 characters put in, so the text must have been cut, not merely
        // cleaned.
        EXPECT_LT(line.size(), 2000u);
    }
}

// Without the forced setting a failed 443 would go on to Proxy(1), giving 443@3129 as in the table
// above.
TEST(CNetWatchdog, AForcedManualProxyIsNotReplacedAndTheCustomServerIsPinged)
{
    Rig rig({Proxy(1)});
    rig.Protocols(7, 2);
    rig.settings->SetProperty(Keys::kForceManualProxy, true, false, rdhelper::ChangedByLogic);
    // Written after the rig built its proxy configuration, whose explicit candidate therefore
    // stays the direct way. That is why the expected pings name no proxy although type 2 is set.
    rig.settings->SetProperty(rdhelper::Settings::kProxyType, int32_t(2), false, rdhelper::ChangedByLogic);
    rig.settings->SetProperty(rdhelper::Settings::kGatewayname, std::wstring(L"ping.example.test"), false,
                              rdhelper::ChangedByLogic);
    // The gateway name becomes the ping host together with this flag; the table above, which sets
    // neither, expects the default host.
    rig.settings->SetProperty(MachineSettings::kUsesCustomServer, true, false, rdhelper::ChangedByLogic);
    Outcome outcome;
    rig.watchdog->CheckConnectivity(outcome.Callback());
    ASSERT_TRUE(rig.pings.Answer(false));
    ASSERT_TRUE(rig.pings.Answer(false));
    EXPECT_EQ(Describe(rig.pings.asked), "443p 80 ") << "the failed 443 goes straight to 80, 80 is not retried";
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_FALSE(outcome.reachable);
    for (const AskedPing& ping : rig.pings.asked)
        EXPECT_EQ(ping.host, "ping.example.test");
}

// The watchdog begins as not connected, so the first success is a change, the second is not, the
// first failure is one again and the last is not. Four probes thus leave one line of each kind,
// while IsPingOk follows the latest answer every time.
TEST(CNetWatchdog, SuccessAndFailureAreLoggedOnlyWhenTheOutcomeChanges)
{
    rdtest::LogCapture log;
    Rig rig;
    rig.Protocols(8, 8);
    for (bool answer : {true, true, false, false}) {
        Outcome outcome;
        rig.watchdog->CheckConnectivity(outcome.Callback());
        ASSERT_TRUE(rig.pings.Answer(answer));
        EXPECT_EQ(outcome.reachable, answer);
        EXPECT_EQ(rig.watchdog->IsPingOk(), answer);
    }
    const std::vector<std::string> lines = log.Lines();
    EXPECT_EQ(rdtest::CountContaining(lines, "NetWatchdog: Ping successful! Port: 5938"), 1);
    EXPECT_EQ(rdtest::CountContaining(lines, "NetWatchdog: Ping failed first time!"), 1);
    EXPECT_EQ(rdtest::CountContaining(lines, "NetWatchdog: Internet is now connected"), 1);
    EXPECT_EQ(rdtest::CountContaining(lines, "NetWatchdog: Internet is now disconnected"), 1);
}

// The configuration can be missing at two points, when the probe looks for a candidate and when an
// answer arrives. In both cases the caller must still get exactly one report, or it would wait for
// a probe that has already ended.
TEST(CNetWatchdog, WithoutAProxyConfigurationTheProbeReportsFalseOnce)
{
    rdtest::LogCapture log;
    {
        SCOPED_TRACE("offline from the start");
        Rig rig;
        rig.online = false;
        rig.Protocols(5, 0);
        Outcome outcome;
        rig.watchdog->CheckConnectivity(outcome.Callback());
        EXPECT_TRUE(rig.pings.asked.empty());
        EXPECT_EQ(outcome.calls, 1);
        EXPECT_FALSE(outcome.reachable);
    }
    {
        SCOPED_TRACE("gone offline while a ping ran");
        Rig rig;
        rig.Protocols(4, 4);
        Outcome outcome;
        rig.watchdog->CheckConnectivity(outcome.Callback());
        // The ping is already on its way, and its success below no longer counts: without a
        // configuration the result is reported as not reachable.
        rig.online = false;
        ASSERT_TRUE(rig.pings.Answer(true));
        EXPECT_EQ(outcome.calls, 1);
        EXPECT_FALSE(outcome.reachable);
    }
    const std::vector<std::string> lines = log.Lines();
    // Only a lower bound is held for this line; the one from the ping result must appear exactly
    // once.
    EXPECT_GE(rdtest::CountContaining(lines, "CNetWatchdog::CheckOutgoingPort80Or443: Rondelmark is offline"), 1);
    EXPECT_EQ(rdtest::CountContaining(lines, "CNetWatchdog::HandleHttpPingResult: Rondelmark is offline"), 1);
}

// Stops follow every notice of a lost route, starts only the first usable route after a complete
// disconnection. The notices run as follows: usable, nothing; needing a connection, stop 1; none,
// stop 2; usable, start 1; usable again, nothing.
TEST(CNetWatchdog, ALostRouteStopsTheClientAndOnlyARouteAfterACompleteDisconnectionStartsIt)
{
    rdtest::LogCapture log;
    Rig rig;
    // Calling an empty std::function throws, so the callbacks are checked before the first notice.
    ASSERT_TRUE(rig.reachability && rig.power);
    ASSERT_TRUE(rig.watchdog->WatchesReachability() && rig.watchdog->FollowsPower());
    rig.Protocols(8, 8);
    Outcome outcome;
    rig.watchdog->CheckConnectivity(outcome.Callback());
    ASSERT_TRUE(rig.pings.Answer(true));
    ASSERT_TRUE(rig.Lan());

    rig.reachability({true, false});
    EXPECT_EQ(rig.client->starts, 0) << "connected already";

    rig.reachability({true, true});
    EXPECT_EQ(rig.client->stops, 1) << "a route that needs a connection first counts as none";
    EXPECT_FALSE(rig.Lan());
    EXPECT_FALSE(rig.watchdog->IsPingOk());
    EXPECT_TRUE(rig.watchdog->IsCompletelyDisconnected());
    EXPECT_TRUE(rig.endedSessions.empty()) << "sessions end only before sleep";

    rig.reachability({false, false});
    // The client is told again although it was stopped before. The LAN line, by contrast, is
    // written only on a change, hence one LAN line and two of "Completely disconnected" below.
    EXPECT_EQ(rig.client->stops, 2);
    rig.reachability({true, false});
    EXPECT_TRUE(rig.Lan());
    EXPECT_EQ(rig.client->starts, 1);
    rig.reachability({true, false});
    EXPECT_EQ(rig.client->starts, 1) << "the LAN was back already";

    const std::vector<std::string> lines = log.Lines();
    EXPECT_EQ(rdtest::CountContaining(lines, "NetWatchdog: LAN is now disconnected"), 1);
    EXPECT_EQ(rdtest::CountContaining(lines, "NetWatchdog: LAN is now connected"), 1);
    EXPECT_EQ(rdtest::CountContaining(lines, "NetWatchdog: Completely disconnected. Going offline."), 2);

    // Without a keep-alive client the same notices change only the states.
    rig.clientExists = false;
    // A loss and a return without a client: the counters keep their values 2 and 1, yet the LAN
    // state still ends as connected.
    rig.reachability({false, false});
    rig.reachability({true, false});
    EXPECT_EQ(rig.client->stops, 2);
    EXPECT_EQ(rig.client->starts, 1);
    EXPECT_TRUE(rig.Lan());
}

// Sleep differs from a lost route: it ends the network sessions and clears the ping result but
// leaves the LAN and Internet states alone. Waking therefore has to start the client by itself,
// without waiting for a complete disconnection.
TEST(CNetWatchdog, SleepEndsSessionsAndStopsTheClientAndWakeStartsItWithoutTouchingTheLanState)
{
    rdtest::LogCapture log;
    auto display = std::make_shared<RecordingDisplay>();
    // Set through a static function and so not tied to this rig; the last line of the test takes
    // it out again.
    rdplatform::DisplayPower::SetForTesting(display);
    Rig rig;
    rig.Protocols(8, 8);
    Outcome outcome;
    rig.watchdog->CheckConnectivity(outcome.Callback());
    ASSERT_TRUE(rig.pings.Answer(true));

    rig.power(rdplatform::PowerEvent::WillSleep);
    // The braces make a vector with the single element 10, so exactly one call with that reason is
    // required.
    EXPECT_EQ(rig.endedSessions, std::vector<uint32_t>{10});
    EXPECT_EQ(rig.client->stops, 1);
    EXPECT_FALSE(rig.watchdog->IsPingOk());
    EXPECT_TRUE(rig.Lan());
    EXPECT_FALSE(rig.watchdog->IsCompletelyDisconnected()) << "the Internet state stays as it was";

    rig.power(rdplatform::PowerEvent::HasPoweredOn);
    EXPECT_EQ(rig.client->starts, 1);
    EXPECT_EQ(display->activity, 1) << "the display wakes";
    EXPECT_TRUE(rig.Lan());

    const std::vector<std::string> lines = log.Lines();
    EXPECT_EQ(rdtest::CountContaining(lines, "NetWatchdog: OnStandby going to sleep"), 1);
    EXPECT_EQ(rdtest::CountContaining(lines, "NetWatchdog: OnStandby woke up"), 1);
    rdplatform::DisplayPower::SetForTesting(nullptr);
}

// The callbacks outlive the watchdog, as with a platform notice that arrives late. If they held it
// by a strong reference, the two notices would still stop the client and end sessions.
TEST(CNetWatchdog, NoticesAfterTheWatchdogWentReachNothing)
{
    Rig rig;
    const auto reachability = rig.reachability;
    const auto power = rig.power;
    rig.watchdog.reset();
    reachability({false, false});
    power(rdplatform::PowerEvent::WillSleep);
    EXPECT_EQ(rig.client->stops, 0);
    EXPECT_TRUE(rig.endedSessions.empty());
}

// The real ping: nobody listens at 5938 of the server's address, its port 443 answers.
TEST(CNetWatchdog, RealPingsFindPort443WhenPort5938IsClosed)
{
    rdtest::LoopbackPingServer server;
    // Open returns the reason when it cannot listen, for instance where low ports need privileges;
    // the test is then skipped, not failed.
    if (const std::string why = server.Open({443}); !why.empty())
        GTEST_SKIP() << why;
    auto settings = std::make_shared<MachineSettings>();
    // 12 is 8 plus 4, so ports 5938 and 443 may be tried and port 80 may not.
    settings->SetProperty(MachineSettings::kAllowedConnectionProtocols, int32_t(12), false, rdhelper::ChangedByLogic);
    settings->SetProperty(MachineSettings::kConnectionProtocol, int32_t(0), false, rdhelper::ChangedByLogic);
    settings->SetProperty(rdhelper::Settings::kGatewayname, rdhelper::Utf8ToWString(server.Host()), false,
                          rdhelper::ChangedByLogic);
    settings->SetProperty(MachineSettings::kUsesCustomServer, true, false, rdhelper::ChangedByLogic);
    auto proxies = DirectThenFound(settings, {});
    CNetWatchdog::Links links;
    links.proxyConfiguration = [proxies]() -> std::shared_ptr<CProxyConfiguration> { return proxies; };
    // No ping link and no platform hooks are given, and Start is not called: a probe does not
    // depend on the notices.
    auto watchdog = std::make_shared<CNetWatchdogLinux>(settings, links);

    // The result may arrive on another thread, so the test takes this lock for each access to
    // results.
    std::mutex lock;
    std::vector<bool> results;
    watchdog->CheckConnectivity([&](bool ok, const std::optional<ProxyOptions>& proxy) {
        std::lock_guard held(lock);
        // Folds both conditions into one value: a success through a proxy would be recorded as
        // false.
        results.push_back(ok && !proxy);
    });
    ASSERT_TRUE(rdtest::Eventually([&] {
        std::lock_guard held(lock);
        return !results.empty();
    }));
    {
        std::lock_guard held(lock);
        EXPECT_EQ(results, std::vector<bool>{true}) << "reachable, directly";
    }
    // Read without further waiting, so the protocol must be stored before the callback is called.
    EXPECT_EQ(settings->GetInt(MachineSettings::kConnectionProtocol), 4);
    // The try at port 5938 reaches no listener, which leaves the one ping on port 443.
    EXPECT_EQ(server.Pings().size(), 1u);
}

// The candidates as the probe walks them.
TEST(CNetWatchdog, TheCandidatesWalkToTheEndStartAgainAndPutTheWorkingOneFirst)
{
    auto settings = std::make_shared<MachineSettings>();
    const std::shared_ptr<CProxyConfiguration> list = DirectThenFound(settings, {Proxy(1), Proxy(2)});
    EXPECT_EQ(list->GetCurrentProxy().type, ProxyType::NoProxy);
    EXPECT_EQ(list->GetCurrentProxy().GetProxyOptions(), std::nullopt);
    // The walk here is direct, Proxy(1), Proxy(2), the end, and direct again.
    list->NextProxy();
    const ProxyInfo second = list->GetCurrentProxy();
    EXPECT_EQ(second.GetProxyOptions(), Proxy(1));
    list->NextProxy();
    list->NextProxy();
    // The end is a position of its own with type Undefined. A probe can recognise there that the
    // candidates are used up, before the next step starts over.
    EXPECT_EQ(list->GetCurrentProxy().type, ProxyType::Undefined);
    list->NextProxy();
    EXPECT_EQ(list->GetCurrentProxy().type, ProxyType::NoProxy);

    list->NextProxy();
    list->NextProxy();
    // Moves Proxy(2) to the front and sets the position back to it, making the order Proxy(2),
    // direct, Proxy(1). The steps below check that the others kept their relative order.
    list->UpdateWorkingProxy(list->GetCurrentProxy());
    EXPECT_EQ(list->GetCurrentProxy().GetProxyOptions(), Proxy(2));
    list->NextProxy();
    EXPECT_EQ(list->GetCurrentProxy().type, ProxyType::NoProxy);
    list->NextProxy();
    EXPECT_EQ(list->GetCurrentProxy().GetProxyOptions(), Proxy(1));
}

} // namespace
