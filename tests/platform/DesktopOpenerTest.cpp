#include "platform/DesktopOpener.h"

#include <gtest/gtest.h>

using namespace rdplatform;

TEST(DesktopOpener, KeepsOnlyTheDesktopSessionsVariables)
{
    const std::vector<std::string> given = {
        "PATH=/home/someone/bin:/usr/bin", "DISPLAY=:0", "LD_PRELOAD=/tmp/x.so", "HOME=/home/someone",
        "DISPLAYX=1", "NOEQUALS", "WAYLAND_DISPLAY=wayland-0", "XDG_RUNTIME_DIR=/run/user/1000",
        "DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/1000/bus", "LANG=de_DE.UTF-8", "XAUTHORITY=/run/x",
        "XDG_CURRENT_DESKTOP=GNOME", "BROWSER=/tmp/evil", "SHELL=/bin/bash",
    };
    const std::vector<std::string> expected = {
        "PATH=/usr/local/bin:/usr/bin:/bin", "DISPLAY=:0", "HOME=/home/someone", "WAYLAND_DISPLAY=wayland-0",
        "XDG_RUNTIME_DIR=/run/user/1000", "DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/1000/bus",
        "LANG=de_DE.UTF-8", "XAUTHORITY=/run/x", "XDG_CURRENT_DESKTOP=GNOME",
    };
    EXPECT_EQ(UrlOpenerEnvironment(given), expected);
}

TEST(DesktopOpener, SystemOpenerIsAnAbsolutePathInASystemFolder)
{
    const std::string& opener = SystemUrlOpener();
    if (opener.empty())
        GTEST_SKIP() << "no xdg-open in the system folders";
    EXPECT_TRUE(opener == "/usr/bin/xdg-open" || opener == "/bin/xdg-open" || opener == "/usr/local/bin/xdg-open") << opener;
    EXPECT_EQ(&SystemUrlOpener(), &opener);
}
