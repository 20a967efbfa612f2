#include "session/MeetingAccessControlWriter.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace meetingaccesscontrolwritertest {
namespace {

using Written = std::vector<std::pair<std::wstring, rdhelper::PropertyValue>>;

Written Write(const MeetingAccessControl& record)
{
    Written written;
    WriteMeetingAccessControlType(record, [&](const std::wstring& key, int32_t type) { written.emplace_back(key, type); });
    WriteMeetingAccessControlValues(
        record, [&](const std::wstring& key, const rdhelper::PropertyValue& value) { written.emplace_back(key, value); });
    return written;
}

} // namespace
} // namespace meetingaccesscontrolwritertest

using namespace meetingaccesscontrolwritertest;

TEST(MeetingAccessControlWriter, PresetZeroWritesItsTypeAndSevenIntegerZerosInKeyOrder)
{
    MeetingAccessControl record = MakeMeetingAccessControl(MeetingAccessControl::MeetingFullAccess);
    // The eighth value has no key: changing it changes nothing that is written.
    record.SetValue(7, 1);
    EXPECT_EQ(Write(record), (Written{
                                 {L"AccessControl\\Meeting_AC_AccessControlType", int32_t(0)},
                                 {L"AccessControl\\Meeting_AC_Custom_HostAMeetingAccess", int32_t(0)},
                                 {L"AccessControl\\Meeting_AC_Custom_JoinAMeetingAccess", int32_t(0)},
                                 {L"AccessControl\\Meeting_AC_Custom_ControlRemoteComputersAccess", int32_t(0)},
                                 {L"AccessControl\\Meeting_AC_Custom_ControlThisComputersAccess", int32_t(0)},
                                 {L"AccessControl\\Meeting_AC_Custom_RecordMeetingAccess", int32_t(0)},
                                 {L"AccessControl\\Meeting_AC_Custom_ShareMyFilesAccess", int32_t(0)},
                                 {L"AccessControl\\Meeting_AC_Custom_ShareFilesWithMeAccess", int32_t(0)},
                             }));
}
