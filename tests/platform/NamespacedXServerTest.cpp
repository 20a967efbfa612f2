// X servers of tests that run side by side, each in a namespace of its own, take the same display
// numbers; what one of them keeps in a shared folder must never reach another.
#include "support/DisplayTool.h"
#include "support/NetworkNamespace.h"
#include "support/XvfbServer.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

struct Switches {
    std::string reason;
    std::string display;
    int failed = 0;
};

// Layout switches on the namespace's own X server; a skip reason where it has none.
void SwitchLayouts(Switches& run)
{
    run.reason = rdtest::NetworkNamespace::Run([&](rdtest::NetworkNamespace& ns) {
        rdtest::XvfbServer server{"320x128x24"};
        if (!server.Available())
            return ns.Skip("no X server for the test: " + server.Problem());
        run.display = server.Name();
        for (int i = 0; i < 20; ++i)
            for (const char* layout : {"de", "us"})
                run.failed += rdtest::RunOnDisplay({"setxkbmap", "-display", server.Name(), layout}, server.Name()) != 0;
    });
}

// Each switch has the server compile the keymap into a file named by its display number: two
// servers of one number that switch at once loaded each other's half-written file, and the switch
// failed.
TEST(NamespacedXServerTest, ServersOfOneDisplayNumberSwitchLayoutsAtOnceAndEverySwitchLoads)
{
    Switches first, second;
    std::thread other([&] { SwitchLayouts(second); });
    SwitchLayouts(first);
    other.join();
    if (!first.reason.empty() || !second.reason.empty())
        GTEST_SKIP() << first.reason << second.reason;
    EXPECT_EQ(first.failed, 0) << first.display;
    EXPECT_EQ(second.failed, 0) << second.display;
}

} // namespace
