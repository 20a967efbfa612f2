#include "ipc/InterProcessBase.h"

#include "core/BCommand.h"
#include "support/FakeInterProcess.h"

#include <gtest/gtest.h>

namespace {

using rdinterprocessbase::InterProcessBase;

TEST(InterProcessBaseTest, ValueForTheServiceIsAControlCommandToTheServiceOnly)
{
    rdtest::FakeInterProcess link(InterProcessBase::ProcessTypeGUI, 0xfff);
    link.SendValueToService(119, -5);
    ASSERT_EQ(link.sent.size(), 1u);
    const auto& sent = link.sent[0];
    EXPECT_EQ(sent.destinationMask, InterProcessBase::ProcessTypeService);
    EXPECT_FALSE(sent.hadCallback);
    EXPECT_EQ(sent.command.GetType(), 23);
    EXPECT_EQ(sent.command.GetParamU8(rdhelper::BCommand::ParamCommandClass).value, 1);
    EXPECT_EQ(sent.command.GetParamU32(1).value, 119u);
    EXPECT_EQ(sent.command.GetParamInt64(2).length, 8u);
    EXPECT_EQ(sent.command.GetParamInt64(2).value, -5);
}

TEST(InterProcessBaseTest, TextForTheServiceTravelsInParameterThree)
{
    rdtest::FakeInterProcess link(InterProcessBase::ProcessTypeGUI, 0xfff);
    link.SendTextToService(7, L"Ünïcode");
    ASSERT_EQ(link.sent.size(), 1u);
    EXPECT_EQ(link.sent[0].destinationMask, InterProcessBase::ProcessTypeService);
    EXPECT_EQ(link.sent[0].command.GetType(), 23);
    EXPECT_EQ(link.sent[0].command.GetParamU32(1).value, 7u);
    EXPECT_EQ(link.sent[0].command.GetParamString(3).value, L"Ünïcode");
    EXPECT_FALSE(link.sent[0].command.HasParam(2));
}

TEST(InterProcessBaseTest, ProcessWideLinkIsEmptyUntilSet)
{
    EXPECT_FALSE(rdshared::InterProcessSharedInstance.Get());
    auto link = std::make_shared<rdtest::FakeInterProcess>(InterProcessBase::ProcessTypeGUI);
    rdshared::InterProcessSharedInstance.Set(link);
    EXPECT_EQ(rdshared::InterProcessSharedInstance.Get(), link);
    EXPECT_EQ(rdshared::InterProcessSharedInstance.Get()->GetOwnProcessType(), 2u);
    rdshared::InterProcessSharedInstance.Reset();
    EXPECT_FALSE(rdshared::InterProcessSharedInstance.Get());
}

} // namespace
