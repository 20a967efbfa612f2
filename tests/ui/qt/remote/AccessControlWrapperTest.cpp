#include "ui/qt/remote/AccessControlWrapper.h"

#include "session/ClientSettingsKeys.h"
#include "settings/RDUserDefaults.h"
#include "settings/RDUserDefaultsResolver.h"
#include "settings/UserSettingsKeys.h"
#include "support/ScratchFolder.h"
#include "support/TestUserSettings.h"
#include "ui/qt/kit/PropertyObserver.h"

#include "ui/qt/TestApplication.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace accesscontrolwrappertest {
namespace {

using rdclientbase::RCAccessControl;
using rdgui::AccessControlWrapper;
using rdgui::PropertyObserver;

const wchar_t* const kAcceptIncoming = rdclientbase::ClientSettingsKeys::kSecurity_AcceptIncoming;
const wchar_t* const kAllowOutgoing = rdshared::UserSettingsKeys::AccessControl_AC_AllowOutgoingConnections;
const wchar_t* const kClientType = L"AccessControl\\AC_Client_AccessControlType";
const wchar_t* const kServerType = L"AccessControl\\AC_Server_AccessControlType";

const std::vector<const char*> kTexts{"fileTransferString",      "remoteControlString", "disableRemoteInputString",
                                      "changeDirectionString",   "controlRemoteRDString", "allowVPNString",
                                      "allowPartnerViewDesktopString", "shareMyFilesString", "shareFilesWithMeString"};

// The user settings that the wrapper loads from and stores to, reached as the program does.
class AccessControlWrapperTest : public testing::Test {
protected:
    AccessControlWrapperTest()
    {
        rdtest::EnsureApplication();
        rdshared::UserSettingsInstance.Set(settings);
        rdhelper::RDUserDefaults::rdUserDefaults()->addSettingsResolver(
            rdhelper::RDUserDefaultsResolver::userDefaultsResolverWithSettings(settings));
    }
    ~AccessControlWrapperTest() override
    {
        rdhelper::RDUserDefaults::resetRDUserDefaults();
        rdshared::UserSettingsInstance.Reset();
    }

    void Store(const std::wstring& key, const rdhelper::PropertyValue& value)
    {
        settings->SetProperty(key, value, false, rdhelper::ChangedByUser);
    }

    rdtest::ScopedConfigFolders config;
    std::shared_ptr<rdtest::TestUserSettings> settings = std::make_shared<rdtest::TestUserSettings>();
};

TEST_F(AccessControlWrapperTest, ANewWrapperAllowsEverythingAndNamesTheKeysOfItsSide)
{
    AccessControlWrapper outgoing(AccessControlWrapper::Outgoing);
    EXPECT_EQ(outgoing.accessControlType(), 0u);
    EXPECT_FALSE(outgoing.isCustom());
    EXPECT_FALSE(outgoing.isServer());
    for (const char* text : kTexts)
        EXPECT_EQ(outgoing.property(text).toString(), AccessControlWrapper::AccessValueText(0)) << text;
    EXPECT_EQ(AccessControlWrapper::AccessValueText(0), QStringLiteral("Allowed"));
    EXPECT_EQ(AccessControlWrapper::AccessValueText(3), QStringLiteral("Invalid access value"));

    EXPECT_EQ(outgoing.keysAffectingEnforced(), QStringList{QString::fromWCharArray(kClientType)});
    AccessControlWrapper incoming(AccessControlWrapper::Incoming);
    EXPECT_TRUE(incoming.isServer());
    EXPECT_EQ(incoming.keysAffectingEnforced(), QStringList{QString::fromWCharArray(kServerType)});
    EXPECT_TRUE(AccessControlWrapper(2).keysAffectingEnforced().isEmpty());
}

TEST_F(AccessControlWrapperTest, SubjectsChangeOnlyInACustomRecordAndSignalWithTheirTexts)
{
    AccessControlWrapper w(AccessControlWrapper::Outgoing);
    std::vector<QString> texts;
    PropertyObserver::observe(&w, "remoteControlString", [&](const QVariant& v) { texts.push_back(v.toString()); },
                              false);
    int custom = 0;
    QObject::connect(&w, &AccessControlWrapper::customChanged, [&] { ++custom; });

    w.setRemoteControlAccess(2);
    EXPECT_EQ(w.remoteControlAccess(), 0u);
    EXPECT_TRUE(texts.empty());

    // The stored custom record of the outgoing side.
    Store(kClientType, 3);
    w.setAccessControlType(3);
    EXPECT_TRUE(w.isCustom());
    EXPECT_EQ(custom, 1);
    w.setRemoteControlAccess(2);
    EXPECT_EQ(w.remoteControlAccess(), 2u);
    EXPECT_EQ(texts.back(), QStringLiteral("Denied"));
    // The start flag is set whatever the type.
    w.setAccessControlType(0);
    w.setDisableRemoteInputAtStart(true);
    EXPECT_TRUE(w.isDisableRemoteInputAtStart());
    EXPECT_EQ(w.remoteControlAccess(), 0u);
    EXPECT_EQ(texts.back(), QStringLiteral("Allowed"));
}

TEST_F(AccessControlWrapperTest, ATypeSwitchReplacesTheRecordAndAnUnknownTypeIsIgnored)
{
    AccessControlWrapper w(AccessControlWrapper::Incoming);
    std::map<std::string, int> seen;
    for (const char* key : {"accessControlType", "remoteControlAccess", "fileTransferAccess", "custom"})
        PropertyObserver::observe(&w, key, [&seen, key](const QVariant&) { ++seen[key]; }, false);
    RCAccessControl* before = w.accessControl();

    w.setAccessControlType(2);
    EXPECT_EQ(w.accessControlType(), 2u);
    EXPECT_NE(w.accessControl(), before);
    EXPECT_EQ(*w.accessControl(), RCAccessControl(RCAccessControl::ViewAndShow));
    EXPECT_EQ(seen["accessControlType"], 1);
    EXPECT_EQ(seen["custom"], 0);
    EXPECT_EQ(seen["remoteControlAccess"], w.remoteControlAccess() != 0 ? 1 : 0);

    const RCAccessControl kept = *w.accessControl();
    w.setAccessControlType(11);
    EXPECT_EQ(w.accessControlType(), 2u);
    EXPECT_EQ(*w.accessControl(), kept);
    EXPECT_EQ(seen["accessControlType"], 1);
}

TEST_F(AccessControlWrapperTest, EqualityLeavesTheTypeOutAndCopiesAreIndependent)
{
    AccessControlWrapper a(AccessControlWrapper::Outgoing);
    RCAccessControl sameValues(RCAccessControl::FullAccess);
    sameValues.setType(RCAccessControl::Custom);
    AccessControlWrapper b(AccessControlWrapper::Incoming);
    b.setAccessControl(sameValues);
    EXPECT_TRUE(a.isEqualToAccessControl(&b));
    QObject notAWrapper;
    EXPECT_FALSE(a.isEqualToAccessControl(&notAWrapper));
    EXPECT_FALSE(a.isEqualToAccessControl(nullptr));

    std::unique_ptr<AccessControlWrapper> copy = b.copy();
    EXPECT_EQ(copy->accessControlKind(), 1u);
    EXPECT_TRUE(copy->isCustom());
    copy->setFileTransferAccess(1);
    EXPECT_EQ(copy->fileTransferAccess(), 1u);
    EXPECT_EQ(b.fileTransferAccess(), 0u);
    EXPECT_FALSE(copy->isEqualToAccessControl(&b));
}

TEST_F(AccessControlWrapperTest, PushStoresTheRecordAndWhetherItAllowsConnections)
{
    struct Case {
        unsigned kind;
        int deniedCount;  // of file transfer, partner's view and VPN, in that order
        const wchar_t* key;
        bool expected;
    };
    const Case cases[] = {
        {AccessControlWrapper::Incoming, 3, kAcceptIncoming, false},
        {AccessControlWrapper::Incoming, 2, kAcceptIncoming, true},
        {AccessControlWrapper::Outgoing, 3, kAllowOutgoing, false},
        {AccessControlWrapper::Outgoing, 0, kAllowOutgoing, true},
    };
    for (const Case& c : cases) {
        // The opposite of what the push should write.
        Store(c.key, !c.expected);
        AccessControlWrapper w(c.kind);
        RCAccessControl record(RCAccessControl::Custom);
        record.setFileTransfer(c.deniedCount > 0 ? RCAccessControl::Denied : RCAccessControl::Allowed);
        record.setAllowPartnerViewDesktop(c.deniedCount > 1 ? RCAccessControl::Denied : RCAccessControl::Allowed);
        record.setAllowVPN(c.deniedCount > 2 ? RCAccessControl::Denied : RCAccessControl::Allowed);
        w.setAccessControl(record);
        w.pushAccessControls();
        EXPECT_EQ(settings->GetBool(c.key), c.expected) << c.kind << " " << c.deniedCount;
        EXPECT_EQ(settings->GetInt(c.kind == AccessControlWrapper::Incoming ? kServerType : kClientType), 3);

        // Pulling loads what was stored.
        AccessControlWrapper pulled(c.kind);
        pulled.pullAccessControls();
        EXPECT_TRUE(pulled.isCustom());
        EXPECT_TRUE(pulled.isEqualToAccessControl(&w));
    }
}

TEST_F(AccessControlWrapperTest, AKindWithoutSideLoadsDenyAccessAndStoresNothing)
{
    Store(kAcceptIncoming, true);
    Store(kAllowOutgoing, true);
    AccessControlWrapper w(2);
    int changed = 0;
    QObject::connect(&w, &AccessControlWrapper::accessControlChanged, [&] { ++changed; });
    w.pullAccessControls();
    EXPECT_EQ(w.accessControlType(), 10u);
    EXPECT_EQ(changed, 1);
    w.pushAccessControls();
    EXPECT_EQ(changed, 2);
    EXPECT_TRUE(settings->GetBool(kAcceptIncoming));
    EXPECT_TRUE(settings->GetBool(kAllowOutgoing));
}

TEST_F(AccessControlWrapperTest, TheDescriptionListsTheTypeAndTheNineTexts)
{
    AccessControlWrapper w(AccessControlWrapper::Outgoing);
    const QStringList lines = w.description().split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 11);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("rdgui::AccessControlWrapper"))) << lines[0].toStdString();
    EXPECT_EQ(lines[1], QStringLiteral("type: ") + QString::fromStdWString(RCAccessControl::TypeText(0)));
    for (size_t i = 0; i < kTexts.size(); ++i)
        EXPECT_EQ(lines[i + 2], QString::fromLatin1(kTexts[i]) + QStringLiteral(": Allowed"));
}

} // namespace
} // namespace accesscontrolwrappertest
