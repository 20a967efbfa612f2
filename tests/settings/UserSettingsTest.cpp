#include "settings/UserSettings.h"

#include "core/BCommand.h"
#include "core/ModuleType.h"
#include "core/TextConversion.h"
#include "core/VersionString.h"
#include "ipc/Base64.h"
#include "session/SystemUILanguage.h"
#include "settings/SettingsDomainPersistent.h"
#include "settings/StoragePlist.h"
#include "settings/UserSettingsKeys.h"
#include "support/CommandRecord.h"
#include "support/FakeInterProcess.h"
#include "support/ScratchFolder.h"
#include "support/TestUserSettings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace {

namespace K = rdshared::UserSettingsKeys;
using rdhelper::BCommand;
using rdhelper::PropertyValue;
using rdinterprocessbase::InterProcessBase;
using rdtest::FakeInterProcess;

constexpr uint32_t kService = InterProcessBase::ProcessTypeService;
constexpr uint32_t kDesktop = InterProcessBase::ProcessTypeDesktop;

// The parameter ids a command carries.
std::set<int> ParamIds(const BCommand& command)
{
    std::set<int> ids;
    for (const auto& [id, hex] : rdtest::Describe(command).params)
        ids.insert(id);
    return ids;
}

PropertyValue Value(const BCommand& command, uint8_t id, uint8_t descriptor)
{
    return command.GetParamAny(id, descriptor).value;
}

// Points the preference files into a scratch folder, makes the all-users storage the machine-wide
// one (as for the agent of an installed service) and fixes who the process runs as.
class UserSettingsTest : public testing::Test {
protected:
    void SetUp() override
    {
        rdhelper::SetModuleType(1);
        rdhelper::StoragePlist::SetMachineWideTestForTesting([] { return true; });
        SetRights(false, false);
        rdshared::InterProcessSharedInstance.Set(link);
    }
    void TearDown() override
    {
        rdshared::InterProcessSharedInstance.Reset();
        rdshared::UserSettingsInstance.Reset();
        rdhelper::StoragePlist::SetMachineWideTestForTesting(nullptr);
        rdhelper::SettingsDomainPersistent::SetRootUserTestForTesting({});
        rdshared::UserSettings::SetUserRightsForTesting({});
    }

    static void SetRights(bool root, bool administrator)
    {
        rdhelper::SettingsDomainPersistent::SetRootUserTestForTesting([root] { return root; });
        rdshared::UserSettings::SetUserRightsForTesting(
            {[root] { return root; }, [administrator] { return administrator; }, nullptr, nullptr});
    }

    // Settings commands sent since the last call.
    std::vector<FakeInterProcess::Sent> Take() { return std::exchange(link->sent, {}); }

    rdtest::ScopedConfigFolders folders;
    std::shared_ptr<FakeInterProcess> link =
        std::make_shared<FakeInterProcess>(InterProcessBase::ProcessTypeGUI, kService | kDesktop);
    rdtest::TestUserSettings settings;
};

TEST_F(UserSettingsTest, ChangeGoesToTheInitialisedPeersWithNewAndPreviousValue)
{
    settings.SetValue(K::Remote_Colors, int32_t(16), false, rdhelper::ChangedByUser);

    EXPECT_EQ(settings.GetInt(K::Remote_Colors), 16);
    const auto sent = Take();
    ASSERT_EQ(sent.size(), 1u);
    const BCommand& command = sent[0].command;
    EXPECT_EQ(sent[0].destinationMask, kDesktop);
    EXPECT_FALSE(sent[0].hadCallback);
    EXPECT_EQ(command.GetType(), 3);
    EXPECT_EQ(ParamIds(command), (std::set<int>{1, 2, 4, 5, 6, BCommand::ParamCommandClass}));
    EXPECT_EQ(command.GetParamU8(BCommand::ParamCommandClass).value, 1);
    EXPECT_EQ(command.GetParamString(1).value, L"Remote_Colors");
    EXPECT_EQ(Value(command, 2, 5), PropertyValue(int32_t(16)));
    EXPECT_EQ(Value(command, 4, 6), PropertyValue(int32_t(8)));
    // The descriptor carries the integer code 2 in its high half.
    EXPECT_EQ(command.GetParamUInt64(5).value, uint64_t(2) << 32);
    EXPECT_EQ(command.GetParamUInt64(6).value, uint64_t(2) << 32);

    // The same value again still goes out.
    settings.SetValue(K::Remote_Colors, int32_t(16), false, rdhelper::ChangedByUser);
    const auto again = Take();
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(Value(again[0].command, 4, 6), PropertyValue(int32_t(16)));
}

TEST_F(UserSettingsTest, DestinationFollowsTheBehaviourWordAndSecretsGoToTheServiceOnly)
{
    struct Case {
        const wchar_t* key;
        uint32_t behaviour;  // 0: a registered user property
        uint32_t initialised;
        std::vector<uint32_t> masks;
    };
    const Case cases[] = {
        {L"Test_ServiceOwned", 0x40000008, kService, {kService}},
        {L"Test_ServiceOwnedToo", 0x40000008, kService | kDesktop, {kService}},
        {L"Test_NotSent", 0x40000006, kService | kDesktop, {}},
        {L"Test_NeverSent", 0x40000012, kService | kDesktop, {}},
        {L"Test_NoPeer", 0x40000002, kService, {}},
        {K::SessionPasswordText, 0, kService | kDesktop, {kService}},
        {K::BuddyLoginTokenAES, 0, kService | kDesktop, {kService}},
        {K::PresentationPassword, 0, kService | kDesktop, {kService}},
        {K::CM_PartnerToken, 0, kService | kDesktop, {kService}},
        {K::BuddyLoginName, 0, kService | kDesktop, {kDesktop}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(rdhelper::WStringToUtf8(c.key));
        if (c.behaviour != 0)
            settings.AddProperty(c.key, std::wstring(), c.behaviour, rdhelper::PropertyType::Text);
        link->initialised = c.initialised;
        settings.SetValue(c.key, std::wstring(L"x"), false, rdhelper::ChangedByUser);
        std::vector<uint32_t> masks;
        for (const auto& sent : Take())
            masks.push_back(sent.destinationMask);
        EXPECT_EQ(masks, c.masks);
        EXPECT_EQ(settings.GetString(c.key), L"x");
    }
}

TEST_F(UserSettingsTest, WithoutALinkAChangeIsStoredAndNothingIsSent)
{
    rdshared::InterProcessSharedInstance.Reset();
    settings.SetValue(K::Remote_Colors, int32_t(24), false, rdhelper::ChangedByUser);
    settings.SetValue(K::ClientTabs, false, false, rdhelper::ChangedByUser);
    EXPECT_EQ(settings.GetInt(K::Remote_Colors), 24);
    EXPECT_TRUE(Take().empty());
}

TEST_F(UserSettingsTest, ServiceOwnedMachineWidePropertyOfProcessType8IsWrittenForAllUsers)
{
    rdshared::InterProcessSharedInstance.Set(std::make_shared<FakeInterProcess>(InterProcessBase::ProcessType8, kService));
    settings.AddProperty(L"Test_MachineWide", int32_t(0), 0x40000009, rdhelper::PropertyType::Integer);
    settings.SetValue(L"Test_MachineWide", int32_t(77), false, rdhelper::ChangedByUser);
    EXPECT_EQ(rdhelper::CreatePlistStorage(1)->ReadInt(L"Test_MachineWide"), std::optional<int32_t>(77));
    EXPECT_EQ(settings.GetInt(L"Test_MachineWide"), 77);
}

TEST_F(UserSettingsTest, FullAnnouncementSendsEachPropertyInKeyOrderWithoutPreviousValue)
{
    settings.SendAllUserSettings();
    const auto sent = Take();
    std::vector<std::wstring> keys;
    for (const auto& s : sent) {
        EXPECT_EQ(s.destinationMask, kDesktop);
        // An empty value has no parameter 2; a previous value is never part of it.
        std::set<int> ids = ParamIds(s.command);
        ids.erase(2);
        EXPECT_EQ(ids, (std::set<int>{1, 5, BCommand::ParamCommandClass}));
        keys.push_back(s.command.GetParamString(1).value);
        if (keys.back() == K::Remote_Colors) {
            EXPECT_EQ(Value(s.command, 2, 5), PropertyValue(int32_t(8)));
        }
    }
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
    EXPECT_EQ(std::set<std::wstring>(keys.begin(), keys.end()).size(), keys.size());

    const std::set<std::wstring> announced(keys.begin(), keys.end());
    for (const wchar_t* key : K::All)
        EXPECT_EQ(announced.count(key), rdshared::UserSettings::IsSecretKey(key) ? 0u : 1u)
            << rdhelper::WStringToUtf8(key);
    // Base properties the service owns (Version, 0x8) or that are never sent (0x10) stay out.
    EXPECT_EQ(announced.count(L"Version"), 0u);
    EXPECT_EQ(announced.count(L"StoredBytesKey"), 0u);
    EXPECT_EQ(announced.count(L"Logging"), 0u);
    EXPECT_EQ(announced.count(L"Security_Adminrights"), 0u);
}

TEST_F(UserSettingsTest, ClientTabsTellsTheService)
{
    settings.SetValue(K::ClientTabs, false, false, rdhelper::ChangedByUser);
    std::vector<rdtest::CommandRecord> toService;
    for (const auto& s : Take())
        if (s.command.GetType() == InterProcessBase::ControlSendValueToService) {
            EXPECT_EQ(s.destinationMask, kService);
            toService.push_back(rdtest::Describe(s.command));
        }
    EXPECT_EQ(toService, (std::vector<rdtest::CommandRecord>{
                             {23, {{1, "77 00 00 00"}, {2, "00 00 00 00 00 00 00 00"}, {254, "01"}}}}));
}

class UserSettingsLoadTest : public UserSettingsTest {
protected:
    // Remote_Colors 24 and Pres_Colors 16 for all users; Remote_Colors 32 in the user's file.
    void SetUp() override
    {
        UserSettingsTest::SetUp();
        auto allUsers = rdhelper::CreatePlistStorage(1);
        allUsers->WriteInt(K::Remote_Colors, 24);
        allUsers->WriteInt(K::Pres_Colors, 16);
        allUsers->Synchronize();
        auto user = rdhelper::CreatePlistStorage(2);
        user->WriteInt(K::Remote_Colors, 32);
        user->Synchronize();
    }
};

TEST_F(UserSettingsLoadTest, UserValuesNeedAdministratorRightsWhenChangesRequireThem)
{
    struct Case {
        bool adminRights;
        bool administrator;
        bool root;
        int32_t colours;
    };
    const Case cases[] = {
        {false, false, false, 32},
        {true, false, false, 24},
        {true, true, false, 32},
        {false, false, true, 24},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.adminRights << c.administrator << c.root);
        SetRights(c.root, c.administrator);
        rdtest::TestUserSettings fresh;
        fresh.SetValue(L"Security_Adminrights", c.adminRights, false, rdhelper::ChangedByUser);
        EXPECT_TRUE(fresh.LoadUserSettings());
        EXPECT_EQ(fresh.GetInt(K::Remote_Colors), c.colours);
        EXPECT_EQ(fresh.GetInt(K::Pres_Colors), 16);
    }
}

TEST_F(UserSettingsLoadTest, LaterChangesGoToTheUsersFileAndVersionIsSet)
{
    EXPECT_TRUE(settings.LoadUserSettings());
    EXPECT_EQ(settings.GetString(L"Version"), rdhelper::GetVersionString());
    EXPECT_EQ(settings.GetVersion(), rdhelper::GetVersionString());

    settings.SetValue(K::Remote_Colors, int32_t(40), false, rdhelper::ChangedByUser);
    EXPECT_EQ(rdhelper::CreatePlistStorage(2)->ReadInt(K::Remote_Colors), std::optional<int32_t>(40));
    EXPECT_EQ(rdhelper::CreatePlistStorage(1)->ReadInt(K::Remote_Colors), std::optional<int32_t>(24));

    // The portable edition writes nothing.
    rdhelper::SetModuleType(5);
    rdtest::TestUserSettings portable;
    portable.LoadUserSettings();
    portable.SetValue(K::Remote_Colors, int32_t(48), false, rdhelper::ChangedByUser);
    EXPECT_EQ(rdhelper::CreatePlistStorage(2)->ReadInt(K::Remote_Colors), std::optional<int32_t>(40));
}

std::string FilesUnder(const std::filesystem::path& folder)
{
    std::string all;
    if (!std::filesystem::exists(folder))
        return all;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file())
            continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        all += text.str();
    }
    return all;
}

rdhelper::ByteArrayTuple Bytes(const std::string& text)
{
    auto bytes = rdhelper::ByteArrayTuple::Allocate(static_cast<uint32_t>(text.size()));
    std::copy(text.begin(), text.end(), bytes.data.get());
    return bytes;
}

TEST_F(UserSettingsLoadTest, SecretsNeverReachTheFilesInClear)
{
    settings.LoadUserSettings();
    const std::pair<const wchar_t*, std::string> secrets[] = {
        {K::SessionPasswordText, "SecretSessionText"},
        {K::BuddyLoginPWAES, "SecretAccountPassword"},
        {K::BuddyLoginTokenAES, "SecretAccountToken"},
        {K::BuddyLoginTokenSecretAES, "SecretTokenSecret"},
        {K::PresentationPassword, "SecretMeetingPassword"},
        {K::CM_PartnerToken, "SecretPartnerToken"},
    };
    for (const auto& [key, text] : secrets)
        settings.SetValue(key, rdhelper::Utf8ToWString(text), false, rdhelper::ChangedByUser);
    settings.SetValue(K::SessionPasswordData, Bytes("SecretSessionData"), false, rdhelper::ChangedByUser);

    const std::string files = FilesUnder(folders.UserConfig()) + FilesUnder(folders.MachineConfig());
    ASSERT_NE(files.find("BuddyLoginPWAES"), std::string::npos);
    ASSERT_NE(files.find("PresentationPassword"), std::string::npos);
    auto inClear = [&files](const std::string& secret) {
        const auto bytes = Bytes(secret);
        return files.find(secret) != std::string::npos ||
               files.find(rdhelper::Base64Encode(bytes.data.get(), bytes.length).substr(0, 16)) != std::string::npos;
    };
    for (const auto& [key, text] : secrets)
        EXPECT_FALSE(inClear(text)) << text;
    EXPECT_FALSE(inClear("SecretSessionData"));

    // What is stored comes back.
    rdtest::TestUserSettings reloaded;
    reloaded.LoadUserSettings();
    EXPECT_EQ(reloaded.GetString(K::BuddyLoginPWAES), L"SecretAccountPassword");
    EXPECT_EQ(reloaded.GetString(K::PresentationPassword), L"SecretMeetingPassword");
}

TEST_F(UserSettingsTest, UILanguageNeedsPublishedSettings)
{
    EXPECT_EQ(rdshared::GetUILanguage(), L"");
    rdshared::UserSettingsInstance.Set(std::make_shared<rdtest::TestUserSettings>());
    const std::wstring language = rdshared::GetUILanguage();
    EXPECT_FALSE(language.empty());
    EXPECT_EQ(language, rdclientbase::GetSystemUILanguage());
    for (wchar_t c : language)
        EXPECT_FALSE(c >= L'A' && c <= L'Z');
}

} // namespace
