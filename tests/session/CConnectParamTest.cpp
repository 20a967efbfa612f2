// The connection parameters of a session: the line an outgoing session leaves in the connection
// log under the redirected log folder (and the records that leave none), the quality settings
// each mode takes from the user settings, the partner tests, and the registry that finds a
// record by session ID without keeping it alive.
#include "session/CConnectParam.h"
#include "login/CLogin.h"
#include "session/ConnectionParamManager.h"
#include "session/ISessionManager.h"
#include "login/LoginRegistry.h"

#include "core/UserHelpers.h"
#include "ipc/UserIdentity.h"
#include "session/ClientSettingsKeys.h"
#include "settings/CConnectionSettings.h"
#include "settings/UserSettingsKeys.h"
#include "support/LogCapture.h"
#include "support/ScratchFolder.h"
#include "support/TestUserSettings.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <cwctype>
#include <filesystem>
#include <regex>
#include <vector>

namespace cconnectparamtest {
namespace {

namespace fs = std::filesystem;
namespace pt = boost::posix_time;
namespace K = rdshared::UserSettingsKeys;
using rdshared::CConnectParam;
using rdshared::TQualitySettingsStruct;

class SessionManager : public rdshared::ISessionManager {
public:
    std::shared_ptr<rdshared::CServerClientBase> FindServerClientBase(uint32_t) override { return {}; }
    bool CreateSession(std::shared_ptr<rdshared::CPseudoSocket>, std::shared_ptr<CConnectParam>) override
    {
        return true;
    }
    std::shared_ptr<CConnectParam> GetMeetingConnectParam() override { return {}; }
};

class TestLogin : public rdshared::CLogin {
public:
    explicit TestLogin(std::shared_ptr<CConnectParam> params) : CLogin({}) { m_connectParam = std::move(params); }
};

class CConnectParamTest : public ::testing::Test {
protected:
    CConnectParamTest() { rdshared::UserSettingsInstance.Set(settings); }
    ~CConnectParamTest() override { rdshared::UserSettingsInstance.Reset(); }

    fs::path LogFile() const
    {
        return (rdhelper::IsCurrentUserRootUser() ? log.Root() / "machine/var/log/rondelmark"
                                                  : log.Root() / "state/rondelmark") /
               "Connections.txt";
    }
    template <class T>
    void Set(const wchar_t* key, T value)
    {
        settings->SetValue(key, value, true, rdhelper::ChangedByUser);
    }
    // An outgoing record of the mode that, once filled, is released at once.
    void Release(uint32_t mode, const std::function<void(CConnectParam&)>& fill)
    {
        auto params = CConnectParam::CreateForOutgoing(L"partner text", mode, manager);
        params->PartnerID = 123456789;
        params->SessionText = L"Session 7";
        fill(*params);
    }

    rdtest::ScopedConfigFolders config;
    rdtest::LogCapture log;
    std::shared_ptr<rdtest::TestUserSettings> settings = std::make_shared<rdtest::TestUserSettings>();
    std::shared_ptr<SessionManager> manager = std::make_shared<SessionManager>();
};

TEST_F(CConnectParamTest, AnOutgoingRemoteControlSessionLeavesOneLine)
{
    Release(CConnectParam::ModeRemoteControl, [](CConnectParam&) {});
    const std::string user = rdhelper::WStringToUtf8(rdhelper::GetUserName());
    // Each field in a column of 30 characters and two blanks; the session text last.
    std::string line = "\n";
    for (const std::string& field : {std::string("123456789"), std::string("TIME"), std::string("TIME"), user,
                                     std::string("RemoteControl")}) {
        line.append(field == "TIME" ? "\\d\\d-\\d\\d-\\d{4} \\d\\d:\\d\\d:\\d\\d" : field);
        line.append(field == "TIME" ? std::size_t{11} : field.size() < 30 ? 30 - field.size() : 0, ' ');
        line.append("  ");
    }
    line.append("Session 7");
    EXPECT_TRUE(std::regex_match(log.ReadFile(LogFile()), std::regex(line))) << log.ReadFile(LogFile());
    EXPECT_EQ(fs::status(LogFile()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

    // A second session appends its own line.
    Release(CConnectParam::ModeFileTransfer, [](CConnectParam&) {});
    EXPECT_EQ(log.ReadLines(LogFile()).size(), 3u);
}

TEST_F(CConnectParamTest, RecordsThatLeaveNoLine)
{
    struct Case {
        const char* what;
        uint32_t mode;
        std::function<void(CConnectParam&)> fill;
    };
    const std::vector<Case> cases = {
        {"a recording played back", CConnectParam::ModeSessionPlayer, [](CConnectParam&) {}},
        {"no session text", 1, [](CConnectParam& p) { p.SessionText.clear(); }},
        {"the special partner", 1, [](CConnectParam& p) { p.SpecialPartner = true; }},
        {"no partner ID and not over the LAN", 1, [](CConnectParam& p) { p.PartnerID = 0; }},
        {"not to be logged", 1, [](CConnectParam& p) { p.LogOnRelease = false; }},
    };
    for (const Case& c : cases) {
        Release(c.mode, c.fill);
        EXPECT_FALSE(fs::exists(LogFile())) << c.what;
    }
    // Nor with the setting off, nor without settings at all.
    Set(rdclientbase::ClientSettingsKeys::kLogOutgoingConnections, false);
    Release(1, [](CConnectParam&) {});
    rdshared::UserSettingsInstance.Reset();
    Release(1, [](CConnectParam&) {});
    EXPECT_FALSE(fs::exists(LogFile()));

    // An incoming record is logged only when its creator asks for it.
    auto incoming = CConnectParam::CreateForIncoming(manager, false);
    EXPECT_FALSE(incoming->LogOnRelease);
    EXPECT_TRUE(CConnectParam::CreateForIncoming(manager, true)->LogOnRelease);
}

TEST_F(CConnectParamTest, LineFields)
{
    CConnectParam params;
    params.StartTime = pt::ptime(boost::gregorian::date(2026, 11, 4), pt::hours(9) + pt::minutes(5) + pt::seconds(7));
    const pt::ptime end = params.StartTime + pt::seconds(61);
    params.SessionText = L"text";
    params.DirectLAN = true;
    params.PartnerText = std::wstring(32, L'p');
    params.ConnectionMode = 9;
    // Over the LAN without an ID the partner text stands in; a long value is written whole.
    EXPECT_EQ(params.ConnectionLogEntry(end, L"me"),
              L"\n" + std::wstring(32, L'p') + L"  04-11-2026 09:05:07             04-11-2026 09:06:08             me" +
                  std::wstring(30, L' ') + L"Meeting" + std::wstring(25, L' ') + L"text");
    params.ConnectionMode = 7;
    params.PartnerID = 42;
    EXPECT_EQ(params.ConnectionLogEntry(end, L"me"),
              L"\n42" + std::wstring(30, L' ') + L"04-11-2026 09:05:07             04-11-2026 09:06:08             me" +
                  std::wstring(30, L' ') + std::wstring(32, L' ') + L"text");
}

TEST_F(CConnectParamTest, APartnersTextsCannotForgeOrFloodLines)
{
    CConnectParam params;
    params.DirectLAN = true;
    params.PartnerText = L"host\n1\t\r\x1b";
    params.SessionText = L"text\n42  forged line" + std::wstring(CConnectParam::kMaxLogFieldLength, L'x');
    const std::wstring entry = params.ConnectionLogEntry(params.StartTime, L"me\n");
    // One line: only the leading line break, no other control character.
    EXPECT_EQ(entry.front(), L'\n');
    EXPECT_EQ(std::count_if(entry.begin() + 1, entry.end(), [](wchar_t c) { return std::iswcntrl(c); }), 0);
    EXPECT_EQ(entry.rfind(L"host 1   "), 1u);
    EXPECT_LE(entry.size(), 6 * CConnectParam::kMaxLogFieldLength);
    EXPECT_NE(entry.find(L"text 42  forged line"), std::wstring::npos);
}

TEST_F(CConnectParamTest, RemoteControlAndMeetingsTakeTheirQualityFromTheSettings)
{
    Set(K::Remote_QualityMode, 2);
    Set(K::Remote_Colors, 16);
    Set(K::Remote_Compression, 55);
    Set(K::Remote_RemoveWallpaper, false);
    Set(K::Remote_UseVideoCodec, false);
    Set(K::Pres_QualityMode, 3);
    Set(K::Pres_Colors, 32);
    Set(K::Pres_UseAeroGlass, true);

    CConnectParam params;
    std::vector<std::pair<TQualitySettingsStruct, TQualitySettingsStruct>> changes;
    params.QualitySettingsChanged.connect(
        [&](const TQualitySettingsStruct& before, const TQualitySettingsStruct& after) {
            changes.emplace_back(before, after);
        });
    params.SetConnectionMode(5);
    EXPECT_TRUE(changes.empty());
    EXPECT_EQ(params.QualitySettings.BppSelected, 8u);

    params.SetConnectionMode(1);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].first.BppSelected, 8u);
    const TQualitySettingsStruct& remote = changes[0].second;
    EXPECT_EQ(std::tie(remote.QualityMode, remote.BppSelected, remote.TrueColorQuality, remote.RemoveWallpaper,
                       remote.UseVideoCodec),
              std::make_tuple(2, 16u, 55u, false, false));
    EXPECT_FALSE(params.MeetingFlag);

    params.SetConnectionMode(9);
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(std::tie(params.QualitySettings.QualityMode, params.QualitySettings.BppSelected,
                       params.QualitySettings.UseAeroGlass),
              std::make_tuple(3, 32u, true));
    EXPECT_TRUE(params.MeetingFlag);
    params.SetConnectionMode(1);
    EXPECT_TRUE(params.MeetingFlag); // never cleared
    EXPECT_EQ(params.GetConnectionMode(), 1u);

    // The connection's own quality choice wins unless it is none.
    EXPECT_EQ(params.GetEffectiveQualityMode(), 2);
    params.ConnectionSettings->QualityPreset = 3;
    EXPECT_EQ(params.GetEffectiveQualityMode(), 1);
    params.UseConnectionSettingsQuality = false;
    EXPECT_EQ(params.GetEffectiveQualityMode(), 2);
}

TEST_F(CConnectParamTest, PartnerTests)
{
    struct Case {
        uint32_t first, second, third;
        bool linuxOrMobile;
    };
    for (const Case& c : {Case{0, 20000, 0, true}, Case{9, 0, 0, true}, Case{0, 0, 3, true}, Case{10, 0, 0, false},
                          Case{0, 0, 0, false}, Case{40000, 10, 11, false}, Case{0, 0, 90001, true}}) {
        CConnectParam params;
        params.PartnerPlatform1 = c.first;
        params.PartnerPlatform2 = c.second;
        params.PartnerPlatform3 = c.third;
        EXPECT_EQ(params.IsPartnerLinuxOrMobile(), c.linuxOrMobile) << c.first << " " << c.second << " " << c.third;
    }

    CConnectParam params;
    params.PartnerMajorVersion = 9;
    params.ConnectionMode = 9;
    EXPECT_FALSE(params.IsLegacyPartner());
    params.ConnectionMode = 1;
    EXPECT_TRUE(params.IsLegacyPartner());
    params.PartnerMajorVersion = 10;
    EXPECT_FALSE(params.IsLegacyPartner());

    EXPECT_FALSE(params.IsRemoteSupportSession());
    params.RemoteSupportList.push_back(L"case");
    EXPECT_TRUE(params.IsRemoteSupportSession());
    params.SetCapacity({1, 2, 3});
    EXPECT_EQ(params.GetCapacity().Minimum2, 3u);
}

TEST_F(CConnectParamTest, TheRegistryFindsLivingRecordsAndThenRunningLogins)
{
    auto first = CConnectParam::CreateForIncoming(manager, false);
    first->SessionID = 11;
    auto second = CConnectParam::CreateForIncoming(manager, false);
    second->SessionID = 12;
    EXPECT_EQ(manager->GetConnectParam(12), second);
    EXPECT_EQ(manager->GetConnectParam(11), first);
    EXPECT_EQ(manager->GetConnectParam(13), nullptr);

    // Gone with its last owner; its entry goes at the next registration.
    first.reset();
    EXPECT_EQ(manager->GetConnectParam(11), nullptr);
    EXPECT_EQ(manager->GetConnectionParamManager()->EntryCount(), 2u);
    auto third = CConnectParam::CreateForIncoming(manager, false);
    EXPECT_EQ(manager->GetConnectionParamManager()->EntryCount(), 2u);

    // A session whose login still runs is found through the login.
    auto loginParams = std::make_shared<CConnectParam>();
    loginParams->SessionID = 14;
    const auto login = std::make_shared<TestLogin>(loginParams);
    const auto registry = rdshared::LoginRegistry::GetInstance();
    registry->Add(login);
    registry->Add(std::make_shared<TestLogin>(loginParams)); // same session ID: ignored
    EXPECT_EQ(manager->GetConnectParam(14), loginParams);
    registry->Remove(login);
    EXPECT_TRUE(registry->IsEmpty());
    EXPECT_EQ(manager->GetConnectParam(14), nullptr);
}

} // namespace
} // namespace cconnectparamtest
