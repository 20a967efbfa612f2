#include "session/RCAccessControl.h"

#include "gui/shell/LocalizedStrings.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace rcaccesscontroltextstest {
namespace {

using rdclientbase::RCAccessControl;
using AV = RCAccessControl::AccessValue;

class RCAccessControlTextsTest : public testing::Test {
protected:
    void SetUp() override { RCAccessControl::InitTexts(); }
};

// A Custom record with the values in ToString's order: remote control, file transfer, control
// remote RD, switch sides, disable remote input, VPN, view desktop, share my files, share files
// with me, print on my printers, print on remote printers.
RCAccessControl Custom(const std::array<int32_t, 11>& v)
{
    RCAccessControl record(RCAccessControl::Custom);
    record.setRemoteControl(AV(v[0]));
    record.setFileTransfer(AV(v[1]));
    record.setControlRemoteRD(AV(v[2]));
    record.setSwitchSides(AV(v[3]));
    record.setAllowDisableRemoteInput(AV(v[4]));
    record.setAllowVPN(AV(v[5]));
    record.setAllowPartnerViewDesktop(AV(v[6]));
    record.setShareMyFiles(AV(v[7]));
    record.setShareFilesWithMe(AV(v[8]));
    record.setPrintOnMyPrinters(AV(v[9]));
    record.setPrintOnRemotePrinters(AV(v[10]));
    return record;
}

TEST_F(RCAccessControlTextsTest, ToStringNamesEveryValueInItsPlace)
{
    struct Case {
        RCAccessControl record;
        std::wstring text;
    };
    RCAccessControl withFlag = Custom({2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2});
    withFlag.setDisableRemoteInputAtStart(true);
    const Case cases[] = {
        {Custom({0, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2}),
         L"RCAccessControl: RemoteControl='Allowed', FileTransfer='After confirmation', ControlRemoteRD='Denied', "
         L"SwitchSides='Denied', AllowDisableRemoteInput='Denied', AllowVPN='Denied', AllowPartnerViewDesktop='Denied', "
         L"ShareMyFiles='Denied', ShareFilesWithMe='Denied', PrintOnMyPrinters='Denied', "
         L"PrintOnRemotePrinters='Denied'"},
        // Each place its own value: a swapped pair of fields shows.
        {Custom({2, 2, 0, 2, 1, 2, 2, 0, 2, 1, 0}),
         L"RCAccessControl: RemoteControl='Denied', FileTransfer='Denied', ControlRemoteRD='Allowed', "
         L"SwitchSides='Denied', AllowDisableRemoteInput='After confirmation', AllowVPN='Denied', "
         L"AllowPartnerViewDesktop='Denied', ShareMyFiles='Allowed', ShareFilesWithMe='Denied', "
         L"PrintOnMyPrinters='After confirmation', PrintOnRemotePrinters='Allowed'"},
        {Custom({5, 0, 0, 0, 0, 0, 0, 0, 0, 0, -1}),
         L"RCAccessControl: RemoteControl='Invalid access value', FileTransfer='Allowed', ControlRemoteRD='Allowed', "
         L"SwitchSides='Allowed', AllowDisableRemoteInput='Allowed', AllowVPN='Allowed', "
         L"AllowPartnerViewDesktop='Allowed', ShareMyFiles='Allowed', ShareFilesWithMe='Allowed', "
         L"PrintOnMyPrinters='Allowed', PrintOnRemotePrinters='Invalid access value'"},
        // Neither the type nor the flag is part of the text.
        {withFlag,
         L"RCAccessControl: RemoteControl='Denied', FileTransfer='Denied', ControlRemoteRD='Denied', "
         L"SwitchSides='Denied', AllowDisableRemoteInput='Denied', AllowVPN='Denied', AllowPartnerViewDesktop='Denied', "
         L"ShareMyFiles='Denied', ShareFilesWithMe='Denied', PrintOnMyPrinters='Denied', "
         L"PrintOnRemotePrinters='Denied'"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RCAccessControl::ToString(c.record), c.text);
}

TEST_F(RCAccessControlTextsTest, LogTextsOfTheValues)
{
    const std::pair<int32_t, std::wstring> cases[] = {
        {0, L"Allowed"}, {1, L"After confirmation"}, {2, L"Denied"}, {3, L"Invalid access value"},
        {-1, L"Invalid access value"},
    };
    for (const auto& [value, text] : cases)
        EXPECT_EQ(RCAccessControl::AccessValueLogText(value), text) << value;
}

TEST_F(RCAccessControlTextsTest, RowsWithoutAKeyShowTheirEnglishTextAndOthersTheStringTable)
{
    const std::pair<int32_t, std::wstring> types[] = {
        {9, L"Undefined access control type"},
        {10, L"Deny access"},
        {11, L"Invalid access control type (out of range)"},
        {-1, L"Invalid access control type (out of range)"},
        {0, GetLocalizedWString(L"IDS_ACCESS_CONTROLTYPE_FULLACCESS")},
        {8, GetLocalizedWString(L"IDS_ACCESS_CONTROLTYPE_VPNCONFIRMALL")},
    };
    for (const auto& [type, text] : types)
        EXPECT_EQ(RCAccessControl::TypeText(type), text) << type;

    const std::pair<int32_t, std::wstring> subjects[] = {
        {7, L"Allow presenter handover"},
        {8, L"Share my files"},
        {9, L"Share files with me"},
        {10, L"Change direction ask network only"},
        {13, L"Invalid access control subject (out of range)"},
        {1, GetLocalizedWString(L"IDS_ACCESS_REMOTECONTROLACCESS")},
        {12, GetLocalizedWString(L"IDS_ACCESS_PRINTONMYPRINTER_SERVER")},
    };
    for (const auto& [subject, text] : subjects)
        EXPECT_EQ(RCAccessControl::SubjectText(subject), text) << subject;

    EXPECT_EQ(RCAccessControl::AccessValueText(1), GetLocalizedWString(L"IDS_ACCESS_CONFIRMALL"));
    EXPECT_EQ(RCAccessControl::AccessValueText(3), L"Invalid access value");
    // Every keyed row has its own text in the table, never the bare key.
    for (int32_t type = 0; type <= 8; ++type)
        EXPECT_NE(RCAccessControl::TypeText(type).rfind(L"IDS_", 0), 0u) << type;
}

} // namespace
} // namespace rcaccesscontroltextstest
