// The controlling side's session manager as far as the screen transfer asks it: which connection
// modes show a partner's screen, and the process-wide instance that may be missing.
#include "gui/client/SessionManagerClient.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

namespace sessionmanagerclienttest {
namespace {

using rdgui::SessionManagerClient;

class CountingManager : public SessionManagerClient {
public:
    uint32_t CountScreenSessions() override { return 3; }
};

TEST(SessionManagerClientTest, RemoteControlMeetingAndRemoteSupportAreScreenSessions)
{
    for (uint32_t mode = 0; mode <= 12; ++mode)
        EXPECT_EQ(SessionManagerClient::IsScreenSessionMode(mode), mode == 1 || mode == 9 || mode == 10) << mode;
    EXPECT_FALSE(SessionManagerClient::IsScreenSessionMode(0x10001));
}

TEST(SessionManagerClientTest, TheInstanceIsEmptyUntilInstalledAndCanBeDropped)
{
    EXPECT_EQ(SessionManagerClient::getInstance(), nullptr);
    const auto manager = std::make_shared<CountingManager>();
    SessionManagerClient::SetInstance(manager);
    ASSERT_EQ(SessionManagerClient::getInstance(), manager);
    EXPECT_EQ(SessionManagerClient::getInstance()->CountScreenSessions(), 3u);
    SessionManagerClient::SetInstance(nullptr);
    EXPECT_EQ(SessionManagerClient::getInstance(), nullptr);
    EXPECT_EQ(manager.use_count(), 1);
}

} // namespace
} // namespace sessionmanagerclienttest
