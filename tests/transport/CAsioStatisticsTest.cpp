#include "transport/CAsioStatistics.h"

#include "core/BCommand.h"
#include "platform/MonotonicClock.h"
#include "transport/RemoteSession.h"

#include <gtest/gtest.h>

#include <vector>

using rdasiolib::CAsioStatistics;
using S = rdasiolib::CAsioStatistics;

namespace {

// A fresh set whose load reports are collected.
struct Reporting {
    CAsioStatistics statistics;
    std::vector<rdhelper::BCommand> reports;
    Reporting()
    {
        statistics.SetLoadReportSender([this](const rdhelper::BCommand& report) { reports.push_back(report); });
    }
};

uint32_t U32(const rdhelper::BCommand& command, uint8_t id) { return command.GetParamU32(id).value; }

} // namespace

TEST(CAsioStatisticsTest, EntriesCarryTheirNamesAndLinkedGaugesBumpTheirTotals)
{
    CAsioStatistics s;
    EXPECT_EQ(s.GetTotalCount(), 43u);
    EXPECT_EQ(s.GetGaugeCount(), 47u);
    EXPECT_EQ(s.GetTotalName(S::Total_TransferRateI), L"TransferRateI [B]");
    EXPECT_EQ(s.GetTotalName(S::Total_WendrelMessages), L"Wendrel Messages");
    EXPECT_EQ(s.GetGaugeName(S::Gauge_ActiveKeepAlives), L"Active KeepAlives");
    EXPECT_EQ(s.GetGaugeName(S::Gauge_ConnectionPort5936), L"Connection Port 5936");
    EXPECT_EQ(s.GetGaugeName(S::Gauge_WendrelQueue), L"Wendrel Queue");

    EXPECT_EQ(s.IncrementGauge(1), 1);
    EXPECT_EQ(s.IncrementGauge(1), 2);
    EXPECT_EQ(s.DecrementGauge(1), 1);
    EXPECT_EQ(s.GetTotal(S::Total_RMAddClient), 2u);
    EXPECT_EQ(s.GetTotal(S::Total_RMRemoveClient), 1u);
    struct Link {
        uint32_t gauge;
        uint32_t up, down;
    };
    for (const Link& link : {Link{2, 28, 29}, Link{4, 31, 32}}) {
        s.IncrementGauge(link.gauge);
        s.DecrementGauge(link.gauge);
        EXPECT_EQ(s.GetTotal(link.up), 1u) << link.gauge;
        EXPECT_EQ(s.GetTotal(link.down), 1u) << link.gauge;
    }
    {
        CAsioStatistics::ScopedGauge reading(s, S::Gauge_RoutingMapConcurrentReaders, 1);
        EXPECT_EQ(s.GetGauge(S::Gauge_RoutingMapConcurrentReaders), 1);
    }
    EXPECT_EQ(s.GetGauge(S::Gauge_RoutingMapConcurrentReaders), 0);
    EXPECT_EQ(s.GetTotal(S::Total_RMReadClient), 1u) << "up-link only";

    EXPECT_EQ(s.DecrementGauge(S::Gauge_ConnectionCount), -1) << "unmatched decrements go below 0";
    EXPECT_EQ(s.GetTotal(S::Total_TransferRateO), 0u) << "unlinked gauges touch no total";
    s.AddToTotal(S::Total_TransferRateO, 0);
    s.AddToTotal(S::Total_TransferRateO, 1400);
    EXPECT_EQ(s.GetTotal(S::Total_TransferRateO), 1400u);
    s.IncrementGauge(S::kNoGauge);
    s.AddToTotal(S::kTotalCount, 5);
    EXPECT_EQ(s.GetGauge(S::kNoGauge), 0);
}

TEST(CAsioStatisticsTest, SessionTypesMoveTheGaugeOfTheirNameAndKeepAliveRequestsAlsoGaugeZero)
{
    using R = rdasiolib::RemoteSession;
    const std::pair<uint32_t, uint32_t> rows[] = {
        {R::SessionType_Unknown, 19},     {R::SessionType_MainKeepAliveConnection, 20},
        {R::SessionType_KeepAliveConnection, 20}, {R::SessionType_RoutingSession, 21},
        {R::SessionType_MasterConnect, 22}, {R::SessionType_Ping, 23},
        {R::SessionType_KeepAliveRequest, 24},
    };
    for (const auto& [type, gauge] : rows) {
        CAsioStatistics s;
        s.SessionTypeStarted(type);
        EXPECT_EQ(s.GetGauge(gauge), 1) << "type " << type;
        EXPECT_EQ(s.GetGauge(S::Gauge_ActiveKeepAlives), type == R::SessionType_KeepAliveRequest ? 1 : 0) << type;
        s.SessionTypeEnded(type);
        EXPECT_EQ(s.GetGauge(gauge), 0) << "type " << type;
        EXPECT_EQ(s.GetGauge(S::Gauge_ActiveKeepAlives), 0) << type;
    }
    EXPECT_EQ(S::SessionTypeGauge(7), S::kNoGauge);
    EXPECT_EQ(S::DirectionGauge(R::Dir_Outgoing), 27u);
    EXPECT_EQ(S::CarrierTypeGauge(3), 31u);
    EXPECT_EQ(S::CarrierTypeGauge(4), S::kNoGauge);
}

TEST(CAsioStatisticsTest, KeepAliveEndsReportFirstThenOnEveryThousandthOnceTheLastReportIsOlderThanNineSeconds)
{
    rdplatform::ScopedManualClock clock;
    Reporting r;
    r.statistics.AddToGauge(S::Gauge_ActiveKeepAlives, 5000);  // never the last one going
    r.statistics.KeepAliveConnectionEnded();
    ASSERT_EQ(r.reports.size(), 1u) << "the first end always reports";
    EXPECT_EQ(U32(r.reports[0], 3), 4999u);

    for (int i = 2; i <= 999; ++i)
        r.statistics.KeepAliveConnectionEnded();
    clock.Advance(10000);
    EXPECT_EQ(r.reports.size(), 1u);
    r.statistics.KeepAliveConnectionEnded();
    EXPECT_EQ(r.reports.size(), 1u) << "the 999th after a report does not";
    r.statistics.KeepAliveConnectionEnded();
    EXPECT_EQ(r.reports.size(), 2u) << "the 1000th does, 10 s on";

    for (int i = 1; i < 1000; ++i)
        r.statistics.KeepAliveConnectionEnded();
    clock.Advance(9000);
    r.statistics.KeepAliveConnectionEnded();
    EXPECT_EQ(r.reports.size(), 2u) << "not while the last report is 9 s old";
    clock.Advance(1000);
    r.statistics.KeepAliveConnectionEnded();
    EXPECT_EQ(r.reports.size(), 3u) << "the countdown stays expired until the report";
    clock.Advance(120000);
    r.statistics.KeepAliveConnectionEnded();
    EXPECT_EQ(r.reports.size(), 4u) << "any end more than 119 s after a report";
}

TEST(CAsioStatisticsTest, TheLastKeepAliveGoingReportsAtOnce)
{
    rdplatform::ScopedManualClock clock;
    Reporting r;
    r.statistics.IncrementGauge(S::Gauge_ActiveKeepAlives);
    r.statistics.IncrementGauge(S::Gauge_ActiveKeepAlives);
    r.statistics.IncrementGauge(S::Gauge_ActiveKeepAlives);
    r.statistics.KeepAliveConnectionEnded();
    clock.Advance(5000);
    r.statistics.KeepAliveConnectionEnded();
    EXPECT_EQ(r.reports.size(), 1u) << "one keep-alive is left";
    clock.Advance(1000);
    r.statistics.KeepAliveConnectionEnded();
    ASSERT_EQ(r.reports.size(), 2u) << "none is left";
    EXPECT_EQ(U32(r.reports[1], 3), 0u);
}

TEST(CAsioStatisticsTest, OtherKindsReportAsTheirTriggersSay)
{
    rdplatform::ScopedManualClock clock;
    Reporting r;
    r.statistics.ConsiderLoadReport(S::LoadReport_Always);
    r.statistics.ConsiderLoadReport(S::LoadReport_Always);
    EXPECT_EQ(r.reports.size(), 2u);
    r.statistics.IncrementGauge(S::Gauge_RoutingSessionActiveSessions);
    r.statistics.IncrementGauge(S::Gauge_RoutingSessionPassiveSessions);
    for (int i = 0; i < 9; ++i)
        r.statistics.ConsiderLoadReport(S::LoadReport_RoutingSessionChanged);
    clock.Advance(10000);
    r.statistics.ConsiderLoadReport(S::LoadReport_RoutingSessionChanged);
    EXPECT_EQ(r.reports.size(), 3u) << "the 10th routing change";
    r.statistics.DecrementGauge(S::Gauge_RoutingSessionPassiveSessions);
    r.statistics.ConsiderLoadReport(S::LoadReport_RoutingSessionEnded);
    EXPECT_EQ(r.reports.size(), 4u) << "no passive session is left";
    r.statistics.ConsiderLoadReport(99);
    EXPECT_EQ(r.reports.size(), 4u);
}

TEST(CAsioStatisticsTest, TheLoadReportCarriesTheClassTypeAndGaugesAsTheirLow32Bits)
{
    rdplatform::ScopedManualClock clock;
    Reporting r;
    const std::pair<uint32_t, uint8_t> gauges[] = {{34, 2}, {35, 5}, {36, 6}, {37, 7}, {39, 8}, {40, 9}};
    for (const auto& [gauge, param] : gauges)
        for (int i = 0; i < param; ++i)
            r.statistics.IncrementGauge(gauge);
    r.statistics.AddToTotal(S::Total_TransferRateI, 1 << 20);
    r.statistics.DecrementGauge(S::Gauge_ActiveKeepAlives);
    r.statistics.SendLoadReport();
    ASSERT_EQ(r.reports.size(), 1u);
    const rdhelper::BCommand& report = r.reports[0];
    EXPECT_EQ(report.GetType(), 27);
    EXPECT_EQ(report.GetParamU8(254).value, 3);
    for (const auto& [gauge, param] : gauges)
        EXPECT_EQ(U32(report, param), param) << "gauge " << gauge;
    EXPECT_EQ(U32(report, 3), 0xFFFFFFFFu) << "gauge 0 at -1";
    EXPECT_EQ(report.GetParamUInt64(4).value, 0u) << "nothing fills the per-period values";
    EXPECT_TRUE(report.HasParam(1));
}
