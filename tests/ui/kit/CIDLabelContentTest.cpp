// What the ID field shows as the settings of the network side stand: the ID while logged in to the
// server network, the LAN addresses where LAN sessions reach this computer or, LAN only, where it
// connects to an address, a dash otherwise; and each change of those settings recomputes it.
#include "ui/kit/CIDLabelContent.h"

#include "core/PropertyValue.h"
#include "session/ClientSettingsKeys.h"
#include "settings/UserSettingsKeys.h"
#include "support/TestUserSettings.h"

#include <gtest/gtest.h>

#include <memory>

namespace rdgui {
namespace {

namespace keys = rdclientbase::ClientSettingsKeys;

struct Case {
    const char* name;
    bool loggedIn, lanOnly, directLan, networkAvail;
    int32_t content;
};

class CIDLabelContentTest : public testing::TestWithParam<Case> {
protected:
    void Set(const wchar_t* key, const rdhelper::PropertyValue& value)
    {
        settings->SetValue(key, value, true, rdhelper::ChangedByUser);
    }
    int32_t Content() const { return settings->GetInt(rdshared::UserSettingsKeys::CGSIDLabelContent); }

    std::shared_ptr<rdtest::TestUserSettings> settings = std::make_shared<rdtest::TestUserSettings>();
};

TEST_P(CIDLabelContentTest, TheFieldFollowsTheNetworkSettings)
{
    const Case& c = GetParam();
    Set(keys::kClientIdOfSession, int32_t(c.loggedIn ? 300000001 : 0));
    Set(keys::kIs_Logged_In, c.loggedIn);
    Set(keys::kLanOnly, c.lanOnly);
    Set(keys::kGeneral_DirectLAN, c.directLan);
    Set(keys::kNetworkAvail, c.networkAvail);
    const auto content = CIDLabelContent::Create(settings);
    EXPECT_EQ(Content(), c.content);

    // Made before the settings stand, it follows them as they change.
    const auto fresh = std::make_shared<rdtest::TestUserSettings>();
    settings = fresh;
    const auto following = CIDLabelContent::Create(settings);
    Set(keys::kClientIdOfSession, int32_t(c.loggedIn ? 300000001 : 0));
    Set(keys::kIs_Logged_In, c.loggedIn);
    Set(keys::kLanOnly, c.lanOnly);
    Set(keys::kGeneral_DirectLAN, c.directLan);
    Set(keys::kNetworkAvail, c.networkAvail);
    EXPECT_EQ(Content(), c.content);
}

INSTANTIATE_TEST_SUITE_P(
    States, CIDLabelContentTest,
    testing::Values(Case{"online", true, false, false, true, CIDLabelContent::kId},
                    Case{"online_with_lan", true, false, true, true, CIDLabelContent::kId},
                    Case{"offline", false, false, false, true, CIDLabelContent::kDash},
                    Case{"lan_sessions_allowed", false, false, true, true, CIDLabelContent::kLanAddresses},
                    Case{"lan_only_taking_sessions", false, true, true, true, CIDLabelContent::kLanAddresses},
                    Case{"lan_only_logged_in", true, true, false, true, CIDLabelContent::kLanAddresses},
                    Case{"lan_only_calling_out", false, true, false, true, CIDLabelContent::kLanAddresses},
                    Case{"no_network", false, true, true, false, CIDLabelContent::kDash}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

} // namespace
} // namespace rdgui
