// The session statistics: a snapshot to the session's local processes every second of the test
// clock while the session runs, the count of active sessions, and the end-of-session usage report
// with its transforms of the bandwidth figures and carrier kinds.
#include "network/SessionStatistics.h"

#include "core/BCommand.h"
#include "core/RecurringTimer.h"
#include "ipc/CIOService.h"
#include "network/BandwidthTest.h"
#include "network/CStatistics.h"
#include "network/IPCHandler.h"
#include "network/MachineSettings.h"
#include "network/NetworkSingletons.h"
#include "network/RDSessionInformation.h"
#include "network/RDSessionInformationManager.h"
#include "platform/MonotonicClock.h"
#include "session/ClientSettingsKeys.h"
#include "support/DueTimers.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/RecordingInterProcessNetwork.h"
#include "support/SilentRemoteSession.h"

#include <gtest/gtest.h>

#include <vector>

namespace sessionstatisticstest {
namespace {

using rdhelper::BCommand;
using rdnetwork::SessionStatistics;

constexpr int kOSSession = 1000;

// The platform's statistics, with the usage report kept instead of sent.
class ReportingStatistics : public rdnetwork::SessionStatisticsLinux {
public:
    using SessionStatisticsLinux::SessionStatisticsLinux;
    // Each entry pairs a copy of the report with the client ID it was addressed to, so tests can
    // read it after SendToMaster() has returned.
    std::vector<std::pair<BCommand, uint32_t>> reports;

protected:
    void SendToMaster(BCommand& command, uint32_t clientId) override { reports.emplace_back(command, clientId); }
};

// Parameter 1 carries the key; a number goes into parameter 2, a text into parameter 3. The text
// is ignored when a number is given: UsageValue(40, 1) sets parameter 1 to 40 and parameter 2 to
// 1.
BCommand UsageValue(uint32_t key, std::optional<int64_t> value, const std::wstring& text = {})
{
    BCommand command(SessionStatistics::kTypeUsageValue, BCommand::ClassSessionControl);
    command.SetParamU32(1, key);
    if (value)
        command.SetParamInt64(2, *value);
    else
        command.SetParamString(3, text);
    return command;
}

// Copies the raw bytes out so that they compare with a plain vector; null data gives an empty one.
std::vector<uint8_t> Bytes(const BCommand& command, uint8_t id)
{
    const rdhelper::ByteArrayTuple bytes = command.GetParam(id);
    return bytes.data ? std::vector<uint8_t>(bytes.data.get(), bytes.data.get() + bytes.length) : std::vector<uint8_t>();
}

class SessionStatisticsTest : public ::testing::Test {
protected:
    // The globals are set before a test body creates its first session, so statistics started by
    // CreateSession() find them.
    SessionStatisticsTest()
    {
        rdnetwork::MachineSettingsInstance.Set(settings);
        rdnetwork::InterProcessNetworkInstance.Set(ipc);
        rdnetwork::StatisticsInstance.Set(counters);
    }
    ~SessionStatisticsTest() override
    {
        // The order matters: sessions are shut down and timers stopped first, then the handlers
        // still queued are drained while the globals they may use are set. Only after that are the
        // globals cleared, in reverse order of their setting.
        registry.Shutdown();
        rdhelper::RecurringTimer::StopAll();
        rdtest::DrainService(*rdhelper::CIOService::GetIOService());
        rdnetwork::StatisticsInstance.Reset();
        rdnetwork::InterProcessNetworkInstance.Reset();
        rdnetwork::MachineSettingsInstance.Reset();
    }

    // The clock moves in one step before any handler runs. Tests that want two ticks therefore
    // advance twice by 1000 instead of once by 2000.
    void Advance(uint64_t milliseconds)
    {
        clock.Advance(milliseconds);
        rdtest::RunDueTimers(*rdhelper::CIOService::GetIOService());
    }

    std::vector<rdtest::RecordingInterProcessNetwork::Sent> Snapshots() const
    {
        std::vector<rdtest::RecordingInterProcessNetwork::Sent> found;
        for (auto& one : ipc->SentCommands())
            if (one.command.GetType() == SessionStatistics::kTypeSnapshot)
                found.push_back(one);
        return found;
    }

    // Replaces the statistics the record was created with. The object stays where it is when its
    // owning pointer moves into the record, so the reference holds until the member is replaced
    // again or the record dies. Tests call this before sending usage values, so that those reach
    // the new object.
    ReportingStatistics& Reporting(rdnetwork::RDSessionInformation& record)
    {
        auto made = std::make_unique<ReportingStatistics>(record);
        ReportingStatistics& statistics = *made;
        record.SessionStatisticsMember = std::move(made);
        return statistics;
    }

    // Members are built in this order and destroyed in reverse: the manual clock is there before
    // everything that may read the time, and the registry below goes first.
    rdplatform::ScopedManualClock clock;
    rdtest::LogCapture log;
    std::shared_ptr<rdnetwork::MachineSettings> settings = std::make_shared<rdnetwork::MachineSettings>();
    std::shared_ptr<rdtest::RecordingInterProcessNetwork> ipc = std::make_shared<rdtest::RecordingInterProcessNetwork>();
    // Needs the settings above to be built already and shares them, which lets a test read the
    // active count from either object. The callback accepts each command and drops it.
    std::shared_ptr<rdnetwork::CStatistics> counters =
        std::make_shared<rdnetwork::CStatistics>(settings, [](const BCommand&, uint32_t) { return true; });
    rdnetwork::RDSessionInformationManager registry;
};

TEST_F(SessionStatisticsTest, ARunningSessionSendsASnapshotEverySecondUntilItsShutdown)
{
    const auto record = registry.CreateSession(0);
    record->OSSessionID = kOSSession;
    record->RouteWord1 = 11;
    record->RouteWord2 = 22;
    record->SessionMode.Byte17 = 17;
    record->SessionMode.Word0 = 70;
    record->IsLanSession = true;
    record->PartnerTexts[0] = L"partner text";

    // No transport session, no snapshot.
    Advance(1000);
    EXPECT_TRUE(Snapshots().empty());

    const auto transport = std::make_shared<rdtest::SilentRemoteSession>();
    record->RemoteSession = transport;
    // The timer kept its rhythm while there was no transport: the tick at 1000 sent nothing, 1999
    // is still too early, and the next tick at 2000 sends the first snapshot.
    Advance(999);
    EXPECT_TRUE(Snapshots().empty());
    Advance(1);
    ASSERT_EQ(Snapshots().size(), 1u);
    Advance(1000);
    Advance(1000);
    // Snapshots() returns by value, so the list is kept in a local for the reference taken from it
    // below.
    const auto sent = Snapshots();
    ASSERT_EQ(sent.size(), 3u);

    const auto& first = sent.front();
    EXPECT_EQ(first.processTypeMask, rdnetwork::IPCHandler::kBothProcesses);
    EXPECT_EQ(first.session, kOSSession);
    EXPECT_TRUE(first.noQueue);
    const BCommand& snapshot = first.command;
    EXPECT_EQ(snapshot.GetParamU8(BCommand::ParamCommandClass).value, 2);
    EXPECT_EQ(snapshot.GetParamU32(252).value, record->RDSessionID);
    // The route words cross over: RouteWord2 (22) travels in parameter 4 and RouteWord1 (11) in
    // parameter 5.
    EXPECT_EQ(snapshot.GetParamU32(4).value, 22u);
    EXPECT_EQ(snapshot.GetParamU32(5).value, 11u);
    EXPECT_EQ(snapshot.GetParamU32(10).value, 17u);
    EXPECT_EQ(snapshot.GetParamU8(6).value, 1);
    EXPECT_TRUE(snapshot.HasParam(3));
    EXPECT_EQ(snapshot.GetParamU32(7).value, 70u);
    EXPECT_EQ(snapshot.GetParamString(8).value, record->SessionGuid);
    EXPECT_EQ(snapshot.GetParamString(9).value, L"partner text");
    // For these two only the width of eight bytes is checked, not the figures.
    EXPECT_EQ(snapshot.GetParamUInt64(2).length, 8u);
    EXPECT_EQ(snapshot.GetParamUInt64(1).length, 8u);
    // A LAN session tells whether its partner's address is a private one (none known: no).
    EXPECT_EQ(snapshot.GetParamU8(11).length, 1u);
    EXPECT_EQ(snapshot.GetParamU8(11).value, 0);

    // The transport is still attached, so it is the shutdown that stops the snapshots and not a
    // missing transport.
    record->SessionStatisticsMember->Shutdown();
    Advance(1000);
    Advance(1000);
    EXPECT_EQ(Snapshots().size(), 3u);
}

TEST_F(SessionStatisticsTest, ActiveSessionsAreCountedFromInitialiseToShutdown)
{
    const auto first = registry.CreateSession(0);
    const auto second = registry.CreateSession(0);
    // Creating a session is enough to count it; no transport is needed.
    EXPECT_EQ(counters->GetActiveSessions(), 2);
    first->SessionStatisticsMember->Shutdown();
    EXPECT_EQ(counters->GetActiveSessions(), 1);
    // The count is also written to the settings, and must follow the decrease too.
    EXPECT_EQ(settings->GetInt(rdclientbase::ClientSettingsKeys::kActiveSessionCount), 1);
}

TEST_F(SessionStatisticsTest, FiguresAndCarrierKindsAsTheUsageReportGivesThem)
{
    // Capacities of zero or below become -1; positive ones pass unchanged, from 1 upwards.
    for (const auto& [capacity, reported] : {std::pair{0, -1}, {-5, -1}, {1, 1}, {800, 800}})
        EXPECT_EQ(SessionStatistics::ReportedBandWidth(capacity), reported) << capacity;
    // The latency is divided by 1000 and the rest dropped, so 25999 gives 25. A result of zero
    // becomes -1, which is why 999 is reported as -1 and 1000 as 1.
    for (const auto& [latency, reported] : {std::pair{0u, -1}, {999u, -1}, {1000u, 1}, {25000u, 25}, {25999u, 25}})
        EXPECT_EQ(SessionStatistics::ReportedLatency(latency), reported) << latency;
    // Tcp, Http, HttpFast, UDP, Port443, unknown.
    for (const auto& [kind, code] : {std::pair{0u, 1}, {1u, 3}, {2u, 0}, {3u, 7}, {4u, 8}, {9u, 0}})
        EXPECT_EQ(SessionStatistics::TransportKindCode(kind), code) << kind;
}

TEST_F(SessionStatisticsTest, TheUsageReportGoesToTheMasterWithTheSessionsValues)
{
    const auto record = registry.CreateSession(0);
    // The IDs all differ, so a value that ends up in the wrong place of the report or the log line
    // shows at once.
    record->RemoteSessionID = 77;
    record->TargetID = 1234;
    record->DialledPartnerID = 5678;
    record->SessionMode.ActionID = 4711;
    record->RouteAnswerFlag = 1;
    ReportingStatistics& statistics = Reporting(*record);
    record->BandwidthTestMember->SetEstimatedCapacity(0);
    record->BandwidthTestMember->SetLatency(999);
    // Values of the interface, through the session's IPC handler.
    BCommand flag = UsageValue(40, 1);
    BCommand tooLong = UsageValue(115, std::nullopt, std::wstring(1001, L'x'));
    record->IPCHandlerMember->HandleSessionControlCommand(flag);
    record->IPCHandlerMember->HandleSessionControlCommand(tooLong);
    // The only time that passes between making the statistics and their shutdown, so it must come
    // back exactly as the duration in parameter 35.
    Advance(1234);

    statistics.Shutdown();
    ASSERT_EQ(statistics.reports.size(), 1u);
    const auto& [report, clientId] = statistics.reports[0];
    EXPECT_EQ(clientId, 1234u);
    EXPECT_EQ(report.GetType(), 37);
    EXPECT_EQ(report.GetParamU8(BCommand::ParamCommandClass).value, 3);
    EXPECT_EQ(report.GetParamInt32(35).value, 1234);
    EXPECT_EQ(report.GetParamInt32(0).value, 4711);
    EXPECT_EQ(report.GetParamInt32(107).value, -1);
    // The latency is a 16-bit value with the low byte first; 999 is reported as -1, hence two
    // bytes of 0xFF.
    EXPECT_EQ(Bytes(report, 108), (std::vector<uint8_t>{0xFF, 0xFF}));
    EXPECT_TRUE(report.HasParam(40));
    EXPECT_FALSE(report.HasParam(115)) << "a text over its limit is dropped";
    // The log line does not use the report's -1: it shows the capacity as 0 and the latency of 999
    // as 0 ms.
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "CGatewaySession[77]::EndSession(): Session to 5678 ended. "
                                                   "Estimated capacity=0kBit/s, Latency=0ms"),
              1);
}

TEST_F(SessionStatisticsTest, TheInterfaceCanSwitchTheReportOffAndALongSessionLosesItsDuration)
{
    const auto quiet = registry.CreateSession(0);
    // Set just as in the tests that do get a report, so that the switch below is what explains its
    // absence.
    quiet->RouteAnswerFlag = 1;
    ReportingStatistics& off = Reporting(*quiet);
    BCommand switchOff(SessionStatistics::kTypeUsageValue, BCommand::ClassSessionControl);
    // Here parameter 4 takes the place of a key and value; false turns off both the report and the
    // log line about the session's end.
    switchOff.SetParamBool(4, false);
    quiet->IPCHandlerMember->HandleSessionControlCommand(switchOff);
    off.Shutdown();
    EXPECT_TRUE(off.reports.empty());
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "::EndSession(): Session to"), 0);

    const auto longOne = registry.CreateSession(0);
    longOne->RouteAnswerFlag = 1;
    longOne->BandwidthTestMember->SetEstimatedCapacity(5000);
    longOne->BandwidthTestMember->SetLatency(25000);
    ReportingStatistics& statistics = Reporting(*longOne);
    // One more than a signed 32-bit duration can hold; the cast comes before the addition so that
    // the sum is made in 64 bits. The clock is moved directly, without running the timers that
    // become due.
    clock.Advance(uint64_t(INT32_MAX) + 1);
    statistics.Shutdown();
    ASSERT_EQ(statistics.reports.size(), 1u);
    const BCommand& report = statistics.reports[0].first;
    // The duration is left out entirely instead of being sent wrapped or capped, while the other
    // figures are still reported.
    EXPECT_FALSE(report.HasParam(35));
    EXPECT_EQ(report.GetParamInt32(107).value, 5000);
    // 25000 / 1000 = 25, low byte first.
    EXPECT_EQ(Bytes(report, 108), (std::vector<uint8_t>{25, 0}));
}

} // namespace

} // namespace sessionstatisticstest
