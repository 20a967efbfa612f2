// The layout watcher on an Xvfb: a layout change is told even while other notices keep coming.
#include "platform/XKeyboardLayoutWatcher.h"
#include "platform/XTestKeyInjection.h"

#include "support/Eventually.h"
#include "support/XvfbServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace rdplatform {
namespace {

// A partner typing characters that no key gives remaps a spare key every few milliseconds; each
// remap is a notice to the watcher, though no layout change. A layout change meanwhile must still
// be told, not held back until the typing stops.
TEST(XKeyboardLayoutWatcherOnXvfb, ALayoutChangeIsToldWhileRemapsKeepComing)
{
    rdtest::XvfbServer xvfb;
    if (!xvfb.Available())
        GTEST_SKIP() << xvfb.Problem();
    std::atomic<int> changes{0};
    const auto watcher = XKeyboardLayoutWatcher::Watch(xvfb.Name(), [&] { ++changes; });
    ASSERT_TRUE(watcher);

    std::atomic<bool> stop{false};
    std::atomic<int> remaps{0};
    std::thread typist([&] {
        uint64_t now = 0;
        auto injection = XTestKeyInjection::Open(xvfb.Name(), nullptr, [&] { return now; });
        if (!injection)
            return;
        for (uint32_t character = 0x4E00; !stop; character = character < 0x9000 ? character + 1 : 0x4E00) {
            now += 1000; // the remap rate is not what this test is about
            if (injection->TypeCharacter(character))
                ++remaps;
            injection->Sync();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    ASSERT_TRUE(rdtest::Eventually([&] { return remaps.load() > 10; }));
    const std::string command = "setxkbmap -display " + xvfb.Name() + " de";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const bool told = rdtest::Eventually([&] { return changes.load() > 0; });
    stop = true;
    typist.join();
    EXPECT_TRUE(told) << "the change was held back while the remaps came";
}

} // namespace
} // namespace rdplatform
