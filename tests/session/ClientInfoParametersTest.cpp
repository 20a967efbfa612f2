#include "session/ClientInfoParameters.h"

#include "core/BCommand.h"
#include "core/ModuleType.h"
#include "gui/host/WindowsSessionStateManager.h"
#include "session/ClientSettingsKeys.h"
#include "settings/UserSettingsKeys.h"
#include "support/TestUserSettings.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace clientinfoparameterstest {
namespace {

using rdhelper::BCommand;
namespace keys = rdclientbase::ClientSettingsKeys;

// The parameters of the wire form with their widths: what the partner's handler reads.
std::vector<std::pair<uint8_t, uint32_t>> Layout(const BCommand& command)
{
    std::vector<std::pair<uint8_t, uint32_t>> layout;
    const auto wire = command.Serialize();
    const uint8_t* p = wire.begin() + BCommand::HeaderSize;
    for (uint32_t i = 0; i < wire.begin()[1]; ++i) {
        const uint32_t length = p[1] | p[2] << 8 | p[3] << 16 | uint32_t(p[4]) << 24;
        layout.emplace_back(p[0], length);
        p += 5 + length;
    }
    return layout;
}

class ClientInfoParametersTest : public testing::Test {
protected:
    ClientInfoParametersTest()
    {
        rdshared::UserSettingsInstance.Set(settings);
        // No logind here: the lock state is the service's events'.
        rdshared::WindowsSessionStateManager::getInstance()->SetLoginSessionSource({});
    }
    ~ClientInfoParametersTest() override
    {
        rdshared::UserSettingsInstance.Reset();
        rdshared::WindowsSessionStateManager::getInstance()->SetLoginSessionSource(&rdplatform::LoginSessionHint::Read);
        rdhelper::SetModuleType(1);
    }
    template <class T>
    void Set(const std::wstring& key, T value)
    {
        settings->SetValue(key, value, false, rdhelper::ChangedByUser);
    }

    std::shared_ptr<rdtest::TestUserSettings> settings = std::make_shared<rdtest::TestUserSettings>();
};

TEST_F(ClientInfoParametersTest, CapabilitiesByModule)
{
    struct Case {
        uint32_t module;
        uint8_t value30;
        uint8_t value73;
    };
    const Case cases[] = {{1, 1, 1}, {4, 1, 1}, {23, 0, 0}, {2, 1, 0}, {10, 1, 0}};
    for (const Case& c : cases) {
        rdhelper::SetModuleType(c.module);
        BCommand info(7, BCommand::ClassSession);
        info.SetParamU32(30, 77); // replaced, whatever it held
        rdshared::FillClientInfoCapabilities(info);
        SCOPED_TRACE(c.module);
        EXPECT_EQ(info.GetParamU8(30).value, c.value30);
        EXPECT_EQ(info.GetParamU8(31).value, c.value30);
        EXPECT_EQ(info.GetParamU8(73).value, c.value73);
        for (const uint8_t id : {15, 20, 29, 47})
            EXPECT_EQ(info.GetParamU8(id).value, 1) << int(id);
        EXPECT_EQ(info.GetParamU32(58).value, 0u);
        EXPECT_EQ(info.GetParamU32(58).length, 4u);
        EXPECT_EQ(info.GetParamU32(71).value, 1u);
        EXPECT_EQ(info.GetParamU8(14).length, 1u);
        EXPECT_EQ(info.GetParamU8(14).value, 0);
    }
}

TEST_F(ClientInfoParametersTest, ValuesFromTheSettingsAndTheCaller)
{
    Set(keys::kClientIdOfSession, int32_t(123456789));
    Set(keys::kClientIDOfServer, int32_t(987));
    Set(keys::kMultiUserSupportActivated, true);
    Set(rdshared::UserSettingsKeys::Username, std::wstring(L"Ulla"));
    Set(rdshared::UserSettingsKeys::Meeting_UserName, std::wstring(L"Meeting Mia"));
    Set(std::wstring(L"Version"), std::wstring(L"15.2.1"));
    Set(keys::kUpdateVersion, std::vector<std::wstring>{L"15.3.0", L"15.4.0"});
    rdshared::WindowsSessionStateManager::getInstance()->setLocalWindowsSessionInfo(
        rdshared::WindowsSessionStateManager::EventLock);
    rdhelper::SetModuleType(1);

    BCommand info(7, BCommand::ClassSession);
    rdshared::FillClientInfoValues(info, {L"First", L"Second", 4242, 3});
    EXPECT_EQ(info.GetParamU32(0).value, 123456789u);
    EXPECT_EQ(info.GetParamU32(45).value, 987u);
    EXPECT_EQ(info.GetParamU8(46).value, 1);
    EXPECT_EQ(info.GetParamString(5).value, L"Ulla");
    EXPECT_EQ(info.GetParamString(13).value, L"15.2.1");
    EXPECT_EQ(info.GetParamString(72).value, L"15.3.0");
    EXPECT_EQ(info.GetParamU32(19).value, 4096u);
    EXPECT_EQ(info.GetParamString(38).value, L"Second");
    EXPECT_EQ(info.GetParamString(39).value, L"First");
    EXPECT_EQ(info.GetParamU8(34).value, 3);
    EXPECT_EQ(info.GetParamU32(41).value, 1u) << "the console user did not change between the two reads";
    EXPECT_EQ(info.GetParamU32(42).value, 1u);
    EXPECT_EQ(info.GetParamU32(43).value, 4242u);
    EXPECT_EQ(info.GetParamU32(74).value, 1u);
    // The partner reads fixed widths: bytes for 46 and 34, four bytes for the numbers.
    const auto layout = Layout(info);
    // Nothing beyond the table.
    const std::vector<uint8_t> written{0, 5, 13, 19, 34, 38, 39, 41, 42, 43, 45, 46, 72, 74};
    std::vector<uint8_t> ids;
    for (const auto& [id, length] : layout) {
        if (id >= BCommand::FirstRoutingParam)
            continue;
        ids.push_back(id);
        if (id == 46 || id == 34) {
            EXPECT_EQ(length, 1u) << int(id);
        } else if (id == 0 || id == 45 || id == 19 || id == 41 || id == 42 || id == 43 || id == 74) {
            EXPECT_EQ(length, 4u) << int(id);
        }
    }
    EXPECT_EQ(ids, written);

    // The meeting name in a Pelloquin edition; no update version, no parameter 72.
    rdhelper::SetModuleType(10);
    Set(keys::kUpdateVersion, std::vector<std::wstring>{});
    BCommand meeting(7, BCommand::ClassSession);
    rdshared::FillClientInfoValues(meeting, {});
    EXPECT_EQ(meeting.GetParamString(5).value, L"Meeting Mia");
    EXPECT_FALSE(meeting.HasParam(72));
}

} // namespace
} // namespace clientinfoparameterstest
