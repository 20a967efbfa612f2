#include "network/MeetingControl.h"

#include "core/BCommand.h"
#include "core/CCommand.h"
#include "network/ParticipantRouter.h"
#include "support/RecordingRemoteSender.h"
#include "support/TestMeetingControl.h"

#include <gtest/gtest.h>

namespace {

using rdasiolib::CMeetingControl;
using rdhelper::BCommand;
using rdhelper::ParticipantIdentifier;

TEST(MeetingControlTest, InstanceNumbersFollowEachOther)
{
    const auto first = rdtest::TestMeetingControl::Make();
    const auto second = rdtest::TestMeetingControl::Make();
    EXPECT_EQ(second->GetInstanceNumber(), first->GetInstanceNumber() + 1);
    EXPECT_EQ(second->LogName(), L"CMeetingControl[" + std::to_wstring(first->GetInstanceNumber() + 1) + L"]");
}

} // namespace
