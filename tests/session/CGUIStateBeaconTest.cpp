#include "session/CGUIStateBeaconCommon.h"

#include "core/BCommand.h"
#include "support/FakeInterProcess.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace cguistatebeacontest {
namespace {

using rdclientbase::CGUIStateBeacon;
using rdshared::CGUIStateBeaconCommon;

class CGUIStateBeaconTest : public ::testing::Test {
protected:
    CGUIStateBeaconTest() { rdshared::InterProcessSharedInstance.Set(link); }
    ~CGUIStateBeaconTest() override { rdshared::InterProcessSharedInstance.Reset(); }

    std::vector<int> States() const
    {
        std::vector<int> states;
        for (const auto& sent : link->sent)
            states.push_back(sent.command.GetParamU8(2).value);
        return states;
    }

    const std::shared_ptr<rdtest::FakeInterProcess> link = std::make_shared<rdtest::FakeInterProcess>();
};

TEST_F(CGUIStateBeaconTest, ActiveBeaconSendsItsStartAndItsEnd)
{
    { CGUIStateBeaconCommon beacon(9, 7, true); }
    ASSERT_EQ(link->sent.size(), 2u);
    EXPECT_EQ(States(), (std::vector<int>{1, 0}));
    for (const auto& sent : link->sent) {
        EXPECT_EQ(sent.destinationMask, 2u);
        EXPECT_FALSE(sent.hadCallback);
        EXPECT_EQ(sent.command.GetType(), 54);
        EXPECT_EQ(sent.command.GetParamU8(254).value, 1);
        EXPECT_EQ(sent.command.GetParamInt32(1).value, 9);
        EXPECT_EQ(sent.command.GetParamInt32(3).value, 7);
        EXPECT_EQ(sent.command.GetParamU8(2).length, 1u);
    }
}

TEST_F(CGUIStateBeaconTest, OnlyChangesAreSent)
{
    { CGUIStateBeaconCommon idle(8, 0, false); }
    EXPECT_TRUE(link->sent.empty());
    {
        CGUIStateBeaconCommon beacon(8, 0, false);
        beacon.SetState(true);
        beacon.SetState(true);
        EXPECT_TRUE(beacon.IsActive());
        beacon.SetState(false);
        beacon.SetState(true);
    }
    EXPECT_EQ(States(), (std::vector<int>{1, 0, 1, 0}));

    rdshared::InterProcessSharedInstance.Reset();
    link->sent.clear();
    { CGUIStateBeaconCommon unlinked(9, 1, true); }
    EXPECT_TRUE(link->sent.empty());
}

TEST(CGUIStateBeaconDetailTest, ConnectingDetailPerConnectionMode)
{
    rdtest::LogCapture log;
    const std::pair<int32_t, int32_t> table[] = {{0, 0}, {1, 1}, {5, 2}, {6, 3}, {7, 4}, {8, 0}, {9, 5}, {10, 7}};
    for (const auto& [mode, detail] : table)
        EXPECT_EQ(CGUIStateBeacon::GetSBPConnectingDetail(mode), detail) << mode;
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "not known"), 0);
    EXPECT_EQ(CGUIStateBeacon::GetSBPConnectingDetail(2), 0);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "CGUIStateBeacon::GetSBPConnectingDetail: ConnectionMode 2 not known."),
              1);
}

} // namespace
} // namespace cguistatebeacontest
