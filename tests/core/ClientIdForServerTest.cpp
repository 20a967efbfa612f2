#include "core/ClientIdForServer.h"
#include "settings/Property.h"
#include "settings/Settings.h"

#include <gtest/gtest.h>

using namespace rdhelper;

namespace {

// The store is process-wide: every test sets the default itself and uses hosts of its own.
class ClientIdForServerTest : public testing::Test {
protected:
    void UseCustomServer(bool on, const std::wstring& gateway = L"")
    {
        settings->SetProperty(L"Uses_CustomServer", on, false, ChangedByUser);
        settings->SetProperty(L"Gatewayname", gateway, false, ChangedByUser);
    }

    std::shared_ptr<ISettings> settings =
        std::make_shared<Settings>(MachineDomainFlags, std::vector<std::shared_ptr<ISettingsConverter>>{});
};

} // namespace

TEST_F(ClientIdForServerTest, WithoutCustomServersEveryAddressIsTheDefault)
{
    UseCustomServer(false);
    SetClientIdForServer(settings, 111, L"");
    EXPECT_EQ(GetClientIdForServer(settings, L""), 111);
    EXPECT_EQ(GetClientIdForServer(settings, L"never.stored:5938"), 111);
    EXPECT_EQ(GetClientIdForServer(nullptr, L""), 111);

    SetClientIdForServer(settings, 222, L"a.plain.example:5938");
    EXPECT_EQ(GetClientIdForServer(settings, L""), 222);
}

TEST_F(ClientIdForServerTest, WithCustomServersEachHostHasItsOwn)
{
    UseCustomServer(true, L"gw.custom.example");
    SetClientIdForServer(settings, 1, L"");
    SetClientIdForServer(settings, 2, L"other.custom.example:5938");
    EXPECT_EQ(GetClientIdForServer(settings, L""), 1);
    EXPECT_EQ(GetClientIdForServer(settings, L"other.custom.example"), 2);
    EXPECT_EQ(GetClientIdForServer(settings, L"other.custom.example:443"), 2);
    EXPECT_EQ(GetClientIdForServer(settings, L"unknown.custom.example:5938"), 0);

    // The configured gateway's host is the default server.
    SetClientIdForServer(settings, 3, L"gw.custom.example:5938");
    EXPECT_EQ(GetClientIdForServer(settings, L""), 3);
    EXPECT_EQ(GetClientIdForServer(settings, L"gw.custom.example"), 3);
}

TEST_F(ClientIdForServerTest, TheHostEndsAtTheLastColon)
{
    UseCustomServer(true, L"gw.custom.example");
    SetClientIdForServer(settings, 4, L"[fd00::1]:5938");
    EXPECT_EQ(GetClientIdForServer(settings, L"[fd00::1]:1"), 4);
    EXPECT_EQ(GetClientIdForServer(settings, L"[fd00::1]"), 0);
}
