#include "session/RCAccessControl.h"

#include "core/BCommand.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

using rdclientbase::RCAccessControl;

namespace {

// Type, then in field order: remote control, file transfer, disable remote input, switch sides,
// control remote RD, VPN, partner view desktop, share my files, share files with me, print on
// my printers, print on remote printers; last the flag.
using AccessFields = std::array<int32_t, 13>;

AccessFields FieldsOf(const RCAccessControl& r)
{
    return {r.getType(),          r.getRemoteControl(),     r.getFileTransfer(),   r.getAllowDisableRemoteInput(),
            r.getSwitchSides(),   r.getControlRemoteRD(),   r.getAllowVPN(),       r.getAllowPartnerViewDesktop(),
            r.getShareMyFiles(),  r.getShareFilesWithMe(),  r.getPrintOnMyPrinters(), r.getPrintOnRemotePrinters(),
            r.getDisableRemoteInputAtStart()};
}

RCAccessControl Make(int32_t type)
{
    return RCAccessControl(static_cast<RCAccessControl::AccessControlType>(type));
}

// A Custom record whose subjects all differ, so that a mix-up of two subjects shows.
RCAccessControl Distinct()
{
    RCAccessControl r(RCAccessControl::Custom);
    auto v = [](int32_t n) { return static_cast<RCAccessControl::AccessValue>(n); };
    r.setRemoteControl(v(11));
    r.setFileTransfer(v(12));
    r.setAllowDisableRemoteInput(v(13));
    r.setSwitchSides(v(14));
    r.setControlRemoteRD(v(15));
    r.setAllowVPN(v(16));
    r.setAllowPartnerViewDesktop(v(17));
    r.setShareMyFiles(v(18));
    r.setShareFilesWithMe(v(19));
    r.setPrintOnMyPrinters(v(20));
    r.setPrintOnRemotePrinters(v(21));
    return r;
}

TEST(RCAccessControlTest, PresetPerType)
{
    const AccessFields expected[] = {
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {1, 1, 1, 1, 0, 1, 1, 1, 0, 0, 1, 1, 0},
        {2, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 0},
        {3, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 0},
        {4, 1, 2, 0, 1, 2, 2, 0, 2, 2, 2, 2, 0},
        {5, 2, 0, 2, 2, 2, 2, 2, 2, 2, 2, 2, 0},
        {6, 2, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 0},
        {7, 2, 2, 2, 2, 2, 0, 2, 2, 2, 2, 2, 0},
        {8, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 0},
        {9, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 0},
        {10, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 0},
    };
    for (const AccessFields& fields : expected)
        EXPECT_EQ(FieldsOf(Make(fields[0])), fields) << "type " << fields[0];
    EXPECT_EQ(FieldsOf(Make(42)), (AccessFields{42, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 0}));
    EXPECT_EQ(FieldsOf(Make(-1)), (AccessFields{-1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 0}));
}

TEST(RCAccessControlTest, SubjectsChangeOnlyInCustomRecords)
{
    RCAccessControl r(RCAccessControl::ViewAndShow);
    r.setRemoteControl(RCAccessControl::Allowed);
    r.setAllowPartnerViewDesktop(RCAccessControl::Allowed);
    r.setDisableRemoteInputAtStart(true);
    EXPECT_EQ(FieldsOf(r), (AccessFields{2, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 1}));

    r.setType(RCAccessControl::Custom);
    r.setRemoteControl(RCAccessControl::Allowed);
    EXPECT_EQ(FieldsOf(r), (AccessFields{3, 0, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 1}));
    EXPECT_EQ(FieldsOf(Distinct()), (AccessFields{3, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 0}));
}

TEST(RCAccessControlTest, GetAccessBySubject)
{
    rdtest::LogCapture log;
    const RCAccessControl r = Distinct();
    const std::pair<int32_t, int32_t> expected[] = {
        {0, 12}, {1, 11}, {2, 13}, {3, 14}, {4, 15}, {5, 16}, {6, 17},
        {7, 2},  {8, 18}, {9, 19}, {10, 2}, {11, 21}, {12, 20},
    };
    for (const auto& [what, value] : expected)
        EXPECT_EQ(r.getAccess(static_cast<RCAccessControl::WhatAccess>(what)), value) << what;
    const RCAccessControl full(RCAccessControl::FullAccess);
    EXPECT_EQ(full.getAccess(RCAccessControl::AllowPresenterHandover), RCAccessControl::Denied);
    EXPECT_EQ(full.getAccess(RCAccessControl::ChangeDirectionAskNetworkOnly), RCAccessControl::Denied);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "Unknown WhatAccess"), 0);

    EXPECT_EQ(full.getAccess(static_cast<RCAccessControl::WhatAccess>(13)), RCAccessControl::Denied);
    EXPECT_EQ(full.getAccess(static_cast<RCAccessControl::WhatAccess>(-1)), RCAccessControl::Denied);
    const auto lines = log.Lines();
    EXPECT_EQ(rdtest::CountContaining(lines, "!! RCAccessControl::getAccess: Unknown WhatAccess 13"), 1);
    EXPECT_EQ(rdtest::CountContaining(lines, "RCAccessControl::getAccess: Unknown WhatAccess -1"), 1);
}

TEST(RCAccessControlTest, EqualityAndMostRestrictive)
{
    RCAccessControl custom(RCAccessControl::ConfirmAll);
    custom.setType(RCAccessControl::Custom);
    EXPECT_TRUE(custom == RCAccessControl(RCAccessControl::ConfirmAll));
    custom.setDisableRemoteInputAtStart(true);
    EXPECT_FALSE(custom == RCAccessControl(RCAccessControl::ConfirmAll));
    custom.setDisableRemoteInputAtStart(false);
    custom.setPrintOnRemotePrinters(RCAccessControl::Denied);
    EXPECT_FALSE(custom == RCAccessControl(RCAccessControl::ConfirmAll));

    RCAccessControl full(RCAccessControl::FullAccess);
    full.setDisableRemoteInputAtStart(true);
    const RCAccessControl merged = RCAccessControl::MostRestrictive(full, RCAccessControl(RCAccessControl::ConfirmAll));
    EXPECT_EQ(FieldsOf(merged), (AccessFields{3, 1, 1, 1, 0, 1, 1, 1, 0, 0, 1, 1, 0}));
    EXPECT_TRUE(merged == RCAccessControl(RCAccessControl::ConfirmAll));
    // Each subject on its own: the view-and-show preset allows the view after confirmation only.
    EXPECT_EQ(FieldsOf(RCAccessControl::MostRestrictive(RCAccessControl(RCAccessControl::Presentation),
                                                        RCAccessControl(RCAccessControl::ViewAndShow))),
              (AccessFields{3, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 0}));
}

TEST(RCAccessControlTest, CommandRoundTripSwapsTheSides)
{
    const auto table = RCAccessControl::MakeParameterTable();
    rdhelper::BCommand command(23);
    Distinct().WriteToBCommand(command, table, 0);
    // Parameter 0 the type, 1-11 the subjects in the order the partners agree on.
    const std::pair<uint8_t, int32_t> params[] = {{0, 3},  {1, 12}, {2, 11}, {3, 13},  {4, 14},  {5, 15},
                                                  {6, 16}, {7, 17}, {8, 18}, {9, 19}, {10, 20}, {11, 21}};
    for (const auto& [id, value] : params) {
        EXPECT_EQ(command.GetParamInt32(id).length, 4u) << int(id);
        EXPECT_EQ(command.GetParamInt32(id).value, value) << int(id);
    }

    RCAccessControl received(RCAccessControl::FullAccess);
    received.setDisableRemoteInputAtStart(true);
    EXPECT_EQ(received.ReadFromBCommand(command, table, 0), RCAccessControl::Custom);
    EXPECT_EQ(FieldsOf(received), (AccessFields{3, 11, 12, 13, 14, 15, 16, 17, 19, 18, 21, 20, 1}));
}

TEST(RCAccessControlTest, ReadingAPresetIgnoresSubjects)
{
    const auto table = RCAccessControl::MakeParameterTable();
    rdhelper::BCommand command(23);
    Distinct().WriteToBCommand(command, table, 0);
    command.SetParamInt32(0, RCAccessControl::ViewAndShow);
    RCAccessControl r = Distinct();
    r.setDisableRemoteInputAtStart(true);
    EXPECT_EQ(r.ReadFromBCommand(command, table, 0), RCAccessControl::ViewAndShow);
    EXPECT_EQ(FieldsOf(r), FieldsOf(RCAccessControl(RCAccessControl::ViewAndShow)));

    command.SetParamInt32(0, 77);
    EXPECT_EQ(r.ReadFromBCommand(command, table, 0), 77);
    EXPECT_EQ(FieldsOf(r), (AccessFields{77, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 0}));
}

TEST(RCAccessControlTest, ReadingKeepsWhatTheCommandLacks)
{
    rdtest::LogCapture log;
    const auto table = RCAccessControl::MakeParameterTable();
    rdhelper::BCommand onlyRemoteControl(23);
    onlyRemoteControl.SetParamInt32(0, RCAccessControl::Custom);
    onlyRemoteControl.SetParamInt32(2, RCAccessControl::AfterConfirmation);
    RCAccessControl r(RCAccessControl::FullAccess);
    r.setDisableRemoteInputAtStart(true);
    EXPECT_EQ(r.ReadFromBCommand(onlyRemoteControl, table, 0), RCAccessControl::Custom);
    EXPECT_EQ(FieldsOf(r), (AccessFields{3, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}));
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "RCAccessControl::TryGetAccessParameterFromBCommand: No data for "),
              10);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "RCAccessControl::TryGetAccessParameterFromBCommand: No data for 11"),
              1);

    // Without a four-byte type: Undefined, nothing changed.
    rdhelper::BCommand noType(23);
    noType.SetParamInt32(2, RCAccessControl::Denied);
    EXPECT_EQ(r.ReadFromBCommand(noType, table, 0), RCAccessControl::Undefined);
    noType.SetParamU8(0, RCAccessControl::ViewAndShow);
    EXPECT_EQ(r.ReadFromBCommand(noType, table, 0), RCAccessControl::Undefined);
    EXPECT_EQ(FieldsOf(r), (AccessFields{3, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}));
}

TEST(RCAccessControlTest, SubjectsMissingFromTheTableAreSkippedAndLogged)
{
    rdtest::LogCapture log;
    auto table = RCAccessControl::MakeParameterTable();
    table.erase(RCAccessControl::AllowVPN);
    rdhelper::BCommand command(58);
    Distinct().WriteToBCommand(command, table, 0);
    EXPECT_FALSE(command.HasParam(6));
    EXPECT_TRUE(command.HasParam(7));

    uint8_t id = 99;
    EXPECT_FALSE(RCAccessControl::TryGetParameterID(table, RCAccessControl::AllowVPN, id));
    EXPECT_EQ(id, 99);
    EXPECT_FALSE(RCAccessControl::TryGetParameterID(table, RCAccessControl::AllowPresenterHandover, id));
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "!! RCAccessControl::TryGetParameterID: Unknown accessControlWhat 5"),
              2);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "Unknown accessControlWhat 7"), 1);
}

struct JsonCase {
    std::wstring json;
    int32_t startType;
    bool result;
    AccessFields fields;
};

TEST(RCAccessControlTest, ReadRCAccessControlJson)
{
    constexpr AccessFields kFull{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    constexpr AccessFields kDeny{10, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 0};
    const JsonCase cases[] = {
        {LR"({"AccessType": 1})", 0, true, {1, 1, 1, 1, 0, 1, 1, 1, 0, 0, 1, 1, 0}},
        {LR"({"AccessType": 2, "AllowRemoteControl": 0})", 0, true, {2, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 0}},
        {LR"({"AccessType": 7})", 0, true, kDeny},
        {LR"({"AccessType": -3})", 0, true, kDeny},
        // Not an integer: present, so true, but the record stays.
        {LR"({"AccessType": "1"})", 0, true, kFull},
        {LR"({"AccessType": 1.0})", 0, true, kFull},
        {LR"({"AccessType": 4294967297})", 0, true, kFull},
        {LR"({"AllowRemoteControl": 2})", 3, false, {3, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 0}},
        {LR"({})", 0, false, kFull},
        {LR"([{"AccessType": 1}])", 0, false, kFull},
        // 3 keeps the values and takes the members.
        {LR"({"AccessType": 3, "AllowViewDesktop": 1, "AllowRemoteControl": 2, "AllowTransferFiles": 1,
              "AllowVPNConnections": 2, "AllowControlRondelmark": 1, "AllowTransferFilesWithFilebox": 2,
              "AllowPrintOnMyPrinter": 1, "AllowPrintOnRemotePrinter": 2, "AllowDirectionChange": 2,
              "DisableRemoteInput": 1})",
         0, true, {3, 2, 1, 1, 2, 1, 2, 1, 2, 2, 1, 2, 0}},
        // Values outside what a member accepts leave the subject.
        {LR"({"AccessType": 3, "AllowViewDesktop": 3, "AllowTransferFilesWithFilebox": 1,
              "AllowDirectionChange": 1, "DisableRemoteInput": 4, "AllowRemoteControl": -1,
              "AllowTransferFiles": "2", "AllowVPNConnections": true})",
         0, true, {3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        // Disabling the input at the start, and clearing it again.
        {LR"({"AccessType": 3, "DisableRemoteInput": 3})", 2, true, {3, 2, 2, 0, 2, 2, 2, 1, 2, 2, 2, 2, 1}},
        // Comments are allowed.
        {L"{\"AccessType\": 3, /* view */ \"AllowViewDesktop\": 2}", 0, true, {3, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0}},
    };
    for (const JsonCase& c : cases) {
        RCAccessControl r = Make(c.startType);
        EXPECT_EQ(ReadRCAccessControlJson(c.json, r), c.result) << std::string(c.json.begin(), c.json.end());
        EXPECT_EQ(FieldsOf(r), c.fields) << std::string(c.json.begin(), c.json.end());
    }

    RCAccessControl atStart(RCAccessControl::Custom);
    atStart.setDisableRemoteInputAtStart(true);
    EXPECT_TRUE(ReadRCAccessControlJson(LR"({"AccessType": 3, "DisableRemoteInput": 2})", atStart));
    EXPECT_EQ(FieldsOf(atStart), (AccessFields{3, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 0}));
}

TEST(RCAccessControlTest, DamagedJsonChangesNothing)
{
    rdtest::LogCapture log;
    const std::wstring damaged[] = {LR"({"AccessType": 2,)", LR"({"AccessType": 1} {"AccessType": 2})", L"", L"x",
                                    std::wstring(1, wchar_t(0xD800))};
    for (const auto& text : damaged) {
        RCAccessControl r = Distinct();
        EXPECT_FALSE(ReadRCAccessControlJson(text, r));
        EXPECT_EQ(FieldsOf(r), FieldsOf(Distinct()));
    }
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "!! ReadRCAccessControlJson: policy is no valid JSON, ignored"), 5);
}

} // namespace
