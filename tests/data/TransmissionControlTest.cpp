#include "data/TransmissionControl.h"

#include "core/Logging.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>

namespace transmissioncontroltest {
namespace {

using rddatatransceiver::TransmissionControl;

TEST(TransmissionControl, OnlyPrivateStreamsToVersionTwoLeaveTheDefaults)
{
    const TransmissionControl dynamic(TransmissionControl::kModePrivateStream, 2);
    EXPECT_TRUE(dynamic.IsBundlingEnabled());
    EXPECT_EQ(dynamic.GetPackageSize(), 32255u);
    EXPECT_EQ(dynamic.GetSendAhead(), 15u);
    EXPECT_EQ(TransmissionControl::GetWaitTimeout(), 60000u);
    EXPECT_EQ(TransmissionControl::GetWaitTimeoutMicroseconds(), 60000000u);

    const rdtest::LogCapture log(rdhelper::LogLevel::Info);
    for (const auto& [mode, version] : {std::pair{2, 1}, std::pair{1, 2}, std::pair{1, 0}}) {
        TransmissionControl fixed(mode, version);
        EXPECT_FALSE(fixed.IsBundlingEnabled());
        fixed.SetBundling(true);
        fixed.SetSendAhead(60);
        fixed.SetPackageSize(64510);
        fixed.SetDynamicChunksByTotalSize(1000000000);
        EXPECT_FALSE(fixed.IsBundlingEnabled());
        EXPECT_EQ(fixed.GetSendAhead(), 15u);
        EXPECT_EQ(fixed.GetPackageSize(), 32255u);
    }
    const auto lines = log.Lines();
    EXPECT_EQ(rdtest::CountContaining(lines, "no bundling of data supported"), 3);
    EXPECT_EQ(rdtest::CountContaining(lines, "no dynamic send ahead supported"), 3);
    EXPECT_EQ(rdtest::CountContaining(lines, "no dynamic package size supported"), 3);
    EXPECT_EQ(rdtest::CountContaining(lines, "no dynamic package size and send ahead supported"), 3);
}

TEST(TransmissionControl, DynamicSizesFollowTheTotal)
{
    struct Case {
        uint64_t total;
        uint32_t packageSize;
        uint32_t sendAhead;
    };
    const Case cases[] = {
        {0, 32255, 15},
        {3225500, 32255, 15},
        {10000000, 4 * 32255, 15},
        {100000000, 1032160, 15},
        {1000000000, 1032160, 120},
        {~uint64_t(0), 1032160, 120},
    };
    for (const Case& c : cases) {
        TransmissionControl control(TransmissionControl::kModePrivateStream, 2);
        control.SetDynamicChunksByTotalSize(c.total);
        EXPECT_EQ(control.GetPackageSize(), c.packageSize) << c.total;
        EXPECT_EQ(control.GetSendAhead(), c.sendAhead) << c.total;
    }

    // A smaller total shrinks the values again, never below the defaults.
    TransmissionControl control(TransmissionControl::kModePrivateStream, 3);
    control.SetDynamicChunksByTotalSize(1000000000);
    control.SetDynamicChunksByTotalSize(10000000);
    EXPECT_EQ(control.GetPackageSize(), 4 * 32255u);
    EXPECT_EQ(control.GetSendAhead(), 15u);
    control.SetDynamicChunksByTotalSize(1);
    EXPECT_EQ(control.GetPackageSize(), 32255u);
    EXPECT_EQ(control.GetSendAhead(), 15u);
}

TEST(TransmissionControl, AnUnchangedTotalLogsNothing)
{
    TransmissionControl control(TransmissionControl::kModePrivateStream, 2);
    const rdtest::LogCapture log(rdhelper::LogLevel::Info);
    control.SetDynamicChunksByTotalSize(0);
    control.SetDynamicChunksByTotalSize(1000000000);
    control.SetDynamicChunksByTotalSize(1000000000);
    const auto lines = log.Lines();
    EXPECT_EQ(rdtest::CountContaining(lines, "Using dynamic package size 1032160"), 1);
    EXPECT_EQ(rdtest::CountContaining(lines, "Using dynamic sent ahead 120"), 1);
    EXPECT_EQ(rdtest::CountContaining(lines, "SetDynamicChunksByTotalSize"), 2);
}

TEST(TransmissionControl, TheWaitTakesOnlyValuesFromOneMillisecondToTheDefault)
{
    struct Restore {
        ~Restore() { TransmissionControl::SetWaitTimeout(TransmissionControl::kDefaultWaitTimeout); }
    } restore;
    // Each value, and the wait that follows it.
    const std::pair<uint32_t, uint32_t> cases[] = {{2500, 2500}, {0, 2500}, {60001, 2500}, {1, 1}, {60000, 60000}};
    for (const auto& [value, wait] : cases) {
        TransmissionControl::SetWaitTimeout(value);
        EXPECT_EQ(TransmissionControl::GetWaitTimeout(), wait) << value;
        EXPECT_EQ(TransmissionControl::GetWaitTimeoutMicroseconds(), uint64_t(wait) * 1000) << value;
    }
}

} // namespace
} // namespace transmissioncontroltest
