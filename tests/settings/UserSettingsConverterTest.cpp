#include "settings/UserSettingsConverter.h"

#include "core/ByteArrayTuple.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

using rdhelper::ConversionResult;
using rdhelper::ConvertedSetting;
using rdhelper::PropertyValue;
using rdshared::UserSettingsConverter;

namespace {

std::string Narrow(const std::wstring& text)
{
    return std::string(text.begin(), text.end());
}

ConversionResult Convert(const std::wstring& name, const PropertyValue& value, bool flag = false)
{
    UserSettingsConverter converter;
    return converter.Convert(name, value, flag);
}

ConversionResult Json(const std::wstring& name, const std::wstring& json, bool flag = false)
{
    return Convert(name, json, flag);
}

ConversionResult Entries(std::vector<std::pair<std::wstring, PropertyValue>> pairs, bool flag = false)
{
    ConversionResult result;
    for (auto& [key, value] : pairs)
        result.push_back(ConvertedSetting{key, value, flag});
    return result;
}

TEST(UserSettingsConverterTest, DirectMappings)
{
    const std::pair<std::wstring, std::wstring> mappings[] = {
        {L"PreventRemovingAccountAssignment", L"PreventRemovingAccountAssignment"},
        {L"RemoteControlUseTabs", L"ClientTabs"},
        {L"RemoteControlRemoveWallpaper", L"Remote_RemoveWallpaper"},
        {L"RemoteControlShowMouseCursor", L"Remote_RemoteCursor"},
        {L"RemoteControlPlaySounds", L"MultiMedia\\RemoteAudioReceiveEnabled"},
        {L"RemoteControlAutoRecordSessions", L"AutorecordRemoteControl"},
        {L"RemoteControlRecordPartnerVideoAndVoip", L"ConfirmRecordingRemoteControl"},
        {L"RemoteControlSendKeyCombinations", L"SendWindowsKeys"},
        {L"MeetingAutoRecord", L"AutorecordPresentation"},
        {L"MeetingAutoStartScreenSharing", L"AccessControl\\AC_Pres_Autostart"},
        {L"MeetingPasswordForInstantMeeting", L"PresentationPassword"},
        {L"MeetingRecordParticipantVideoAndVoip", L"ConfirmRecordingMeeting"},
        {L"MeetingRemoveWallpaper", L"Pres_RemoveWallpaper"},
        {L"MeetingShareSound", L"MultiMedia\\RemoteAudioSendEnabled"},
        {L"EnableBlackScreenOnDisabledInput", L"Remote_BlackScreen"},
        {L"TempSaveConnectionPasswords", L"CachePasswords"},
        {L"ClipboardSync", L"ClipboardSync"},
        {L"InactiveSessionTimeout", L"InactiveTime"},
    };
    for (const auto& [name, key] : mappings)
        EXPECT_EQ(Convert(name, int32_t(5), true), Entries({{key, int32_t(5)}}, true)) << Narrow(name);
    // The value passes unchanged, whatever its type, with the call's flag.
    EXPECT_EQ(Convert(L"ClipboardSync", true, true), Entries({{L"ClipboardSync", true}}, true));
    EXPECT_EQ(Convert(L"ClipboardSync", true, false), Entries({{L"ClipboardSync", true}}, false));
    EXPECT_EQ(Convert(L"MeetingPasswordForInstantMeeting", std::wstring(L"pw")),
              Entries({{L"PresentationPassword", std::wstring(L"pw")}}));
}

TEST(UserSettingsConverterTest, UnknownNamesGiveNothing)
{
    for (const wchar_t* name : {L"StaySignedIn", L"clipboardsync", L"ClipboardSync ", L"", L"EnableLogging"})
        EXPECT_TRUE(Convert(name, true).empty()) << Narrow(name);
}

struct QualityCase {
    std::wstring json;
    int32_t mode, colors, compression;
    bool videoCodec, hooks, aero, animations;
};

ConversionResult QualityEntries(const std::wstring& prefix, const QualityCase& c, bool flag)
{
    return Entries({{prefix + L"QualityMode", c.mode},
                    {prefix + L"Colors", c.colors},
                    {prefix + L"Compression", c.compression},
                    {prefix + L"UseVideoCodec", c.videoCodec},
                    {prefix + L"UseHooks", c.hooks},
                    {prefix + L"UseAeroGlass", c.aero},
                    {prefix + L"DisableGuiAnimations", c.animations}},
                   flag);
}

TEST(UserSettingsConverterTest, QualityDocuments)
{
    const QualityCase cases[] = {
        {LR"({"Mode": 2, "Colors": 3, "TrueColorQuality": 55, "UseHooks": false})", 2, 32, 55, true, false, false, false},
        {LR"({"TrueColorQuality": 101, "Colors": 7})", 0, 8, 80, true, true, false, false},
        {LR"({})", 0, 8, 80, true, true, false, false},
        // A root that is no object has no members.
        {LR"([1, 2])", 0, 8, 80, true, true, false, false},
        {LR"({"Mode": 4, "Colors": 0, "TrueColorQuality": 0, "UseVideoCodec": false, "UseAero": true,
              "DisableGUIAnimations": true})",
         4, 4, 0, false, true, true, true},
        {LR"({"Mode": 5, "Colors": 2, "TrueColorQuality": 100})", 0, 16, 100, true, true, false, false},
        {LR"({"Mode": -1, "Colors": 1, "TrueColorQuality": -1})", 0, 8, 80, true, true, false, false},
        // Values of another JSON type count as absent.
        {LR"({"Mode": "2", "Colors": 3.0, "TrueColorQuality": 50.5, "UseHooks": 0, "UseAero": "true"})", 0, 8, 80, true,
         true, false, false},
    };
    for (const QualityCase& c : cases) {
        EXPECT_EQ(Json(L"RemoteControlQuality", c.json, true), QualityEntries(L"Remote_", c, true)) << Narrow(c.json);
        EXPECT_EQ(Json(L"MeetingQuality", c.json), QualityEntries(L"Pres_", c, false)) << Narrow(c.json);
    }

    const auto parsed = rdshared::ParseQualitySettingsJson(LR"({"UseHooks": false, "Mode": 1})");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->QualityMode, 1);
    EXPECT_FALSE(parsed->UseHooks);
    EXPECT_TRUE(parsed->RemoveWallpaper);
}

TEST(UserSettingsConverterTest, ConferenceCall)
{
    EXPECT_EQ(Json(L"ConferenceCall", LR"({"type": "Custom", "custom_data": "Dial 123 \u00e9"})", true),
              Entries({{L"ConferenceSelection", int32_t(2)}, {L"CustomConferenceText", std::wstring(L"Dial 123 \u00e9")}},
                      true));
    EXPECT_EQ(Json(L"ConferenceCall", LR"({"type": "Custom", "custom_data": 5})"),
              Entries({{L"ConferenceSelection", int32_t(2)}, {L"CustomConferenceText", std::wstring()}}));
    EXPECT_EQ(Json(L"ConferenceCall", LR"({"type": "None", "custom_data": "x"})"),
              Entries({{L"ConferenceSelection", int32_t(0)}, {L"CustomConferenceText", std::wstring()}}));
    EXPECT_EQ(Json(L"ConferenceCall", LR"({"type": "Rondelmark"})"),
              Entries({{L"ConferenceSelection", int32_t(1)}, {L"CustomConferenceText", std::wstring()}}));
    for (const wchar_t* json : {LR"({"type": "custom"})", LR"({"type": ""})", LR"({"type": 2})", LR"({})"})
        EXPECT_TRUE(Json(L"ConferenceCall", json).empty()) << Narrow(json);
}

TEST(UserSettingsConverterTest, Invitations)
{
    EXPECT_EQ(Json(L"RemoteControlInvitation", LR"({"Message": "Join me"})"),
              Entries({{L"CustomInvitationText", std::wstring(L"Join me")}}));
    EXPECT_EQ(Json(L"RemoteControlInvitation", LR"({"Subject": "S", "Message": "M"})", true),
              Entries({{L"CustomInvitationSubject", std::wstring(L"S")}, {L"CustomInvitationText", std::wstring(L"M")}},
                      true));
    EXPECT_EQ(Json(L"MeetingInvitation", LR"({"Message": "M", "Subject": "S"})"),
              Entries({{L"CustomInvitationSubjectP", std::wstring(L"S")}, {L"CustomInvitationTextP", std::wstring(L"M")}}));
    EXPECT_EQ(Json(L"MeetingInvitation", LR"({"Subject": "", "Message": 1})"),
              Entries({{L"CustomInvitationSubjectP", std::wstring()}}));
}

TEST(UserSettingsConverterTest, RandomPasswordAfterSession)
{
    const std::pair<int32_t, std::array<bool, 3>> cases[] = {
        {0, {true, false, false}}, {1, {true, true, false}}, {2, {false, false, false}}, {3, {true, false, true}}};
    for (const auto& [value, flags] : cases)
        EXPECT_EQ(Convert(L"RandomPasswordAfterSession", value, true),
                  Entries({{L"MsgBoxDontShow\\PasswordOnSessionEnd", flags[0]},
                           {L"ChangeDynamicPassword", flags[1]},
                           {L"DeactivatedDynamicPassword", flags[2]}},
                          true))
            << value;
    EXPECT_TRUE(Convert(L"RandomPasswordAfterSession", int32_t(4)).empty());
    EXPECT_TRUE(Convert(L"RandomPasswordAfterSession", int32_t(-1)).empty());
}

constexpr const wchar_t* kAllowOutgoing = L"AccessControl\\AC_AllowOutgoingConnections";

TEST(UserSettingsConverterTest, OutgoingAccessControl)
{
    // A preset: the type, then whether outgoing connections stay allowed.
    EXPECT_EQ(Json(L"AccessControlOutgoing", LR"({"AccessType": 2})", true),
              Entries({{L"AccessControl\\AC_Client_AccessControlType", int32_t(2)}, {kAllowOutgoing, true}}, true));
    EXPECT_EQ(Json(L"AccessControlOutgoing", LR"({"AccessType": 9})"),
              Entries({{L"AccessControl\\AC_Client_AccessControlType", int32_t(10)}, {kAllowOutgoing, false}}));
    // Without an access type only the allowance, from the full-access record.
    EXPECT_EQ(Json(L"AccessControlOutgoing", LR"({"AllowTransferFiles": 2})"), Entries({{kAllowOutgoing, true}}));

    // Custom: the type, the eleven subject keys, the allowance.
    EXPECT_EQ(Json(L"AccessControlOutgoing", LR"({"AccessType": 3, "AllowTransferFiles": 2, "AllowViewDesktop": 2,
                                                   "AllowVPNConnections": 2, "DisableRemoteInput": 3,
                                                   "AllowPrintOnMyPrinter": 1})"),
              Entries({{L"AccessControl\\AC_Client_AccessControlType", int32_t(3)},
                       {L"AccessControl\\AC_Client_Custom_FileTransferAccess", int32_t(2)},
                       {L"AccessControl\\AC_Client_Custom_RemoteControlAccess", int32_t(0)},
                       {L"AccessControl\\AC_Client_Custom_DisableRemoteImput", int32_t(0)},
                       {L"AccessControl\\AC_Client_Custom_DisableRemoteInputAtStart", true},
                       {L"AccessControl\\AC_Client_Custom_ControlRemoteRD", int32_t(0)},
                       {L"AccessControl\\AC_Client_Custom_AllowVPN", int32_t(2)},
                       {L"AccessControl\\AC_Client_Custom_AllowPartnerViewDesktop", int32_t(2)},
                       {L"AccessControl\\AC_Client_Custom_ShareMyFiles", int32_t(0)},
                       {L"AccessControl\\AC_Client_Custom_ShareFilesWithMe", int32_t(0)},
                       {L"AccessControl\\AC_Client_Custom_AllowToPrintOnMyPrinters", int32_t(1)},
                       {L"AccessControl\\AC_Client_Custom_AllowToPrintOnRemotePrinters", int32_t(0)},
                       {kAllowOutgoing, false}}));

    // Any one of the three subjects not denied keeps outgoing connections allowed.
    for (const wchar_t* json : {LR"({"AccessType": 3, "AllowTransferFiles": 2, "AllowViewDesktop": 2})",
                                LR"({"AccessType": 3, "AllowTransferFiles": 2, "AllowVPNConnections": 2})",
                                LR"({"AccessType": 3, "AllowViewDesktop": 2, "AllowVPNConnections": 1})"}) {
        const ConversionResult result = Json(L"AccessControlOutgoing", json);
        ASSERT_EQ(result.size(), 13u) << Narrow(json);
        EXPECT_EQ(result.back(), (ConvertedSetting{kAllowOutgoing, true, false})) << Narrow(json);
    }
}

TEST(UserSettingsConverterTest, MeetingAccessControl)
{
    EXPECT_EQ(Json(L"AccessControlMeetings", LR"({"AccessType": 1})", true),
              Entries({{L"AccessControl\\Meeting_AC_AccessControlType", int32_t(1)},
                       {L"AccessControl\\Meeting_AC_Custom_HostAMeetingAccess", int32_t(0)},
                       {L"AccessControl\\Meeting_AC_Custom_JoinAMeetingAccess", int32_t(0)},
                       {L"AccessControl\\Meeting_AC_Custom_ControlRemoteComputersAccess", int32_t(1)},
                       {L"AccessControl\\Meeting_AC_Custom_ControlThisComputersAccess", int32_t(1)},
                       {L"AccessControl\\Meeting_AC_Custom_RecordMeetingAccess", int32_t(1)},
                       {L"AccessControl\\Meeting_AC_Custom_ShareMyFilesAccess", int32_t(1)},
                       {L"AccessControl\\Meeting_AC_Custom_ShareFilesWithMeAccess", int32_t(1)}},
                      true));
    const ConversionResult custom = Json(L"AccessControlMeetings", LR"({"AccessType": 2, "RecordMeeting": 1})");
    ASSERT_EQ(custom.size(), 8u);
    EXPECT_EQ(custom[0].value, PropertyValue(int32_t(2)));
    EXPECT_EQ(custom[5], (ConvertedSetting{L"AccessControl\\Meeting_AC_Custom_RecordMeetingAccess", int32_t(1), false}));
    EXPECT_TRUE(Json(L"AccessControlMeetings", LR"({"HostMeeting": 1})").empty());
}

TEST(UserSettingsConverterTest, MeetingInteractionDefaults)
{
    EXPECT_EQ(Json(L"MeetingParticipantInteraction", LR"({"AccessType": 1})", true),
              Entries({{L"InteractionDefaults\\Meeting_ID_InteractionDefaultsType", int32_t(1)}}, true));
    const ConversionResult custom =
        Json(L"MeetingParticipantInteraction", LR"({"AccessType": 2, "Chat": 2, "Pointing": 0})");
    ASSERT_EQ(custom.size(), 8u);
    EXPECT_EQ(custom[0], (ConvertedSetting{L"InteractionDefaults\\Meeting_ID_InteractionDefaultsType", int32_t(2), false}));
    EXPECT_EQ(custom[1], (ConvertedSetting{L"InteractionDefaults\\Meeting_ID_Custom_ChatAccess", int32_t(2), false}));
    EXPECT_EQ(custom[5], (ConvertedSetting{L"InteractionDefaults\\Meeting_ID_Custom_MarkerAccess", int32_t(0), false}));
    EXPECT_TRUE(Json(L"MeetingParticipantInteraction", LR"({"Chat": 0})").empty());
}

TEST(UserSettingsConverterTest, DamagedDocumentsChangeNothing)
{
    rdtest::LogCapture log;
    const wchar_t* policies[] = {L"RemoteControlQuality",          L"MeetingQuality", L"MeetingParticipantInteraction",
                                 L"ConferenceCall",                L"AccessControlOutgoing", L"AccessControlMeetings",
                                 L"RemoteControlInvitation",       L"MeetingInvitation"};
    // The last nests deeper than the JSON reader goes, which it reports by throwing.
    const std::wstring damaged[] = {LR"({"AccessType": 2, "Mode": 1,)", LR"({"type": "None"} x)", L"", L"not json",
                                    std::wstring(1001, L'[') + std::wstring(1001, L']')};
    for (const wchar_t* policy : policies)
        for (const std::wstring& text : damaged)
            EXPECT_TRUE(Json(policy, text, true).empty()) << Narrow(policy) << ": " << Narrow(text);
    const auto lines = log.Lines();
    EXPECT_EQ(rdtest::CountContaining(lines, "!! UserSettingsConverter::Parse"), 40);
    EXPECT_EQ(rdtest::CountContaining(lines, "UserSettingsConverter::ParseOutgoingRCAccessControls: policy is no valid "
                                             "JSON, ignored"),
              5);
    EXPECT_FALSE(rdshared::ParseQualitySettingsJson(L"{"));
}

TEST(UserSettingsConverterTest, WrongValueTypeIsLoggedNotThrown)
{
    rdtest::LogCapture log;
    const std::pair<std::wstring, PropertyValue> cases[] = {
        {L"RemoteControlQuality", int32_t(1)},
        {L"AccessControlOutgoing", true},
        {L"MeetingInvitation", rdhelper::ByteArrayTuple()},
        {L"RandomPasswordAfterSession", std::wstring(L"3")},
        {L"RandomPasswordAfterSession", int64_t(3)},
    };
    for (const auto& [name, value] : cases) {
        ConversionResult result;
        EXPECT_NO_THROW(result = Convert(name, value, true)) << Narrow(name);
        EXPECT_TRUE(result.empty()) << Narrow(name);
    }
    const auto lines = log.Lines();
    EXPECT_EQ(rdtest::CountContaining(lines, "!! UserSettingsConverter::Convert: '"), 5);
    EXPECT_EQ(rdtest::CountContaining(lines, "'RandomPasswordAfterSession' has a value of type 2 exception: "), 1);
}

} // namespace
