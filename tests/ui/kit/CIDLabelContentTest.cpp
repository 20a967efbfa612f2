// What the ID field shows as the settings of the network side stand: the ID while logged in to the
// server network, the LAN addresses where LAN sessions reach this computer or, LAN only, where it
// connects to an address, a dash otherwise. The content is recomputed on the I/O service's worker
// after each change and written only when something it read changed.
#include "ui/kit/CIDLabelContent.h"

#include "core/PropertyValue.h"
#include "ipc/CIOService.h"
#include "session/ClientSettingsKeys.h"
#include "settings/UserSettingsKeys.h"
#include "support/Eventually.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/TestUserSettings.h"
#include "ui/kit/CGUIStateManager.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <atomic>
#include <memory>

namespace rdgui {
namespace {

namespace keys = rdclientbase::ClientSettingsKeys;
using rdshared::UserSettingsKeys::CGSIDLabelContent;

TEST(CIDLabelContentTest, ContentFollowsTheFourFlags)
{
    struct Case {
        bool network, loggedIn, directLan, lanOnly;
        int32_t content;
    };
    const Case cases[] = {
        {false, true, false, false, CIDLabelContent::kId},
        {true, true, true, false, CIDLabelContent::kId},
        {true, true, false, true, CIDLabelContent::kLanAddresses},
        {true, false, true, false, CIDLabelContent::kLanAddresses},
        {true, false, false, false, CIDLabelContent::kDash},
        {true, false, false, true, CIDLabelContent::kLanAddresses}, // LAN only: ready to connect by address
        {false, false, true, true, CIDLabelContent::kDash},
        {false, true, true, true, CIDLabelContent::kDash},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CIDLabelContent::Content(c.network, c.loggedIn, c.directLan, c.lanOnly), c.content)
            << c.network << c.loggedIn << c.directLan << c.lanOnly;
}

// Counts the writes of the label content, equal or not.
class CountingSettings : public rdtest::TestUserSettings {
public:
    void SetProperty(const std::wstring& key, const rdhelper::PropertyValue& value, bool doNotStore,
                     rdhelper::PropertyChangedBy changedBy) override
    {
        if (key == CGSIDLabelContent)
            ++contentWrites;
        TestUserSettings::SetProperty(key, value, doNotStore, changedBy);
    }
    std::atomic<int> contentWrites{0};
};

class CIDLabelContentUpdateTest : public testing::Test {
protected:
    CIDLabelContentUpdateTest()
    {
        // The defaults of some flags are on: all off, as the state object starts.
        for (const wchar_t* key : {keys::kNetworkAvail, keys::kIs_Logged_In, keys::kGeneral_DirectLAN, keys::kLanOnly})
            settings->SetValue(key, false, true, rdhelper::ChangedByUser);
        for (const wchar_t* key : {keys::kClientIdOfSession, keys::kClientIDOfTSUser, keys::kClientIDOfServer})
            settings->SetValue(key, int32_t(0), true, rdhelper::ChangedByUser);
        manager->AddState(content);
    }
    ~CIDLabelContentUpdateTest() override
    {
        manager->StopAllStates();
        Drain();
    }

    void Set(const wchar_t* key, const rdhelper::PropertyValue& value)
    {
        settings->SetValue(key, value, true, rdhelper::ChangedByUser);
        Drain();
    }
    static void Drain()
    {
        auto done = std::make_shared<std::atomic<bool>>(false);
        boost::asio::post(*rdhelper::CIOService::GetIOService(), [done] { done->store(true); });
        ASSERT_TRUE(rdtest::Eventually([&] { return done->load(); }));
    }
    int32_t Content() const { return settings->GetInt(CGSIDLabelContent); }

    std::shared_ptr<CountingSettings> settings = std::make_shared<CountingSettings>();
    std::shared_ptr<CIDLabelContent> content = CIDLabelContent::Create(settings);
    std::shared_ptr<CGUIStateManager> manager = CGUIStateManager::Create(nullptr);
};

TEST_F(CIDLabelContentUpdateTest, WritesOnlyWhenWhatItReadChanged)
{
    rdtest::LogCapture log{0};
    manager->RegisterAllStates();
    Drain();
    EXPECT_EQ(settings->contentWrites, 0) << "all false and 0: the stored value stays";

    Set(keys::kNetworkAvail, true);
    EXPECT_EQ(settings->contentWrites, 1);
    EXPECT_EQ(Content(), CIDLabelContent::kDash);
    Set(keys::kGeneral_DirectLAN, true);
    EXPECT_EQ(Content(), CIDLabelContent::kLanAddresses) << "direct LAN on: at once from 0 to 2";
    EXPECT_EQ(settings->contentWrites, 2);

    // Updates that change nothing write nothing.
    content->Notify();
    content->Notify();
    Drain();
    EXPECT_EQ(settings->contentWrites, 2);

    // The IDs alone write the same content again, and say so.
    Set(keys::kIs_Logged_In, true);
    EXPECT_EQ(Content(), CIDLabelContent::kId);
    const int before = settings->contentWrites;
    Set(keys::kClientIdOfSession, int32_t(123456789));
    EXPECT_EQ(settings->contentWrites, before + 1);
    EXPECT_EQ(Content(), CIDLabelContent::kId);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "IDs changed: SessionID \"123456789\""), 1);

    // A server ID alone wakes nobody; it is taken with the next watched change.
    settings->SetValue(keys::kClientIDOfServer, int32_t(7), true, rdhelper::ChangedByUser);
    Drain();
    EXPECT_EQ(settings->contentWrites, before + 1);
    Set(keys::kLanOnly, true);
    EXPECT_EQ(Content(), CIDLabelContent::kLanAddresses);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "ServerID \"7\""), 1);
}

TEST_F(CIDLabelContentUpdateTest, AStateGoneHearsNoMoreChanges)
{
    manager->RegisterAllStates();
    Drain();
    manager->StopAllStates();
    content.reset();
    Set(keys::kIs_Logged_In, true);
    EXPECT_EQ(settings->contentWrites, 0);
}

} // namespace
} // namespace rdgui
