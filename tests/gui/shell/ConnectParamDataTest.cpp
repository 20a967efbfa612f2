// The facade's connection record copied into connection parameters: its texts cut to 255
// characters, the password where the mode's login takes it, the quality settings only when the
// record does not keep the session's own (announced with the old and new settings), and the other
// fields into their counterparts.
#include "gui/shell/ConnectParamData.h"

#include "session/CConnectParam.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace connectparamdatatest {
namespace {

using rdgui::ConnectParamData;

TEST(ConnectParamDataTest, TextsKeepAtMost255CharactersAndEndWithZero)
{
    ConnectParamData data;
    for (const std::size_t length : {std::size_t(0), std::size_t(255), std::size_t(256), std::size_t(1000)}) {
        ConnectParamData::CopyText(data.partnerId, std::wstring(length, L'7'));
        EXPECT_EQ(std::wstring(data.partnerId), std::wstring(std::min<std::size_t>(length, 255), L'7')) << length;
    }
}

TEST(ConnectParamDataTest, TheRecordGoesIntoTheParameters)
{
    struct Case {
        uint32_t mode;
        int32_t qualityMode;
        bool qualityAnnounced;
    };
    const Case cases[] = {{1, ConnectParamData::kKeepSessionQuality, false}, {5, 2, true}, {9, 0, true}};
    for (const Case& c : cases) {
        ConnectParamData data;
        data.connectionMode = c.mode;
        data.qualitySettings.QualityMode = c.qualityMode;
        data.qualitySettings.BppSelected = 16;
        data.windowHandle = 0xFFFFFFFF00000005ull;
        data.flag1 = true;
        data.connectionValue = 77;
        ConnectParamData::CopyText(data.partnerId, L"987654321");
        ConnectParamData::CopyText(data.password, L"secret");
        ConnectParamData::CopyText(data.thirdText, L"third");
        rdshared::CConnectParam params;
        std::vector<int32_t> announced;
        params.QualitySettingsChanged.connect(
            [&](const rdshared::TQualitySettingsStruct&, const rdshared::TQualitySettingsStruct& after) {
                announced.push_back(after.QualityMode);
            });
        rdgui::ApplyConnectParamData(data, params);
        EXPECT_EQ(params.PartnerText, L"987654321");
        EXPECT_EQ(params.GetConnectionMode(), c.mode);
        // A meeting proves its password to the router; the other modes log in with it.
        EXPECT_EQ(params.Outgoing.MeetingPassword, c.mode == 9 ? L"secret" : L"");
        EXPECT_EQ(params.Outgoing.Password, c.mode == 9 ? L"" : L"secret");
        EXPECT_EQ(announced.empty() ? -1 : announced.back(), c.qualityAnnounced ? c.qualityMode : -1) << c.mode;
        if (c.qualityAnnounced)
            EXPECT_EQ(params.QualitySettings.BppSelected, 16u);
        EXPECT_EQ(params.OpeningValue, 1u);
        EXPECT_EQ(params.Window.Value(), -4294967291ll);
        EXPECT_TRUE(params.Flag1);
        EXPECT_FALSE(params.Flag2);
        EXPECT_EQ(params.ThirdText, L"third");
        EXPECT_EQ(params.ConnectionValue, 77u);
        EXPECT_EQ(params.AccessControl.getType(), rdclientbase::RCAccessControl::AccessControlType(9));
    }
}

} // namespace
} // namespace connectparamdatatest
