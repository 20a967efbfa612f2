#include "network/IpcPortChoice.h"

#include "support/LogCapture.h"
#include "support/LogLines.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

using rdnetwork::IpcBindResult;

TEST(IpcPortChoiceTest, TheFirstPortFollowsTheUser)
{
    struct Case {
        uint16_t setting;
        bool root;
        uint16_t first;
    };
    const Case cases[] = {
        {5939, true, 5939}, {5939, false, 6039}, {65436, false, 6039}, {65435, false, 65535}, {65535, true, 65535},
    };
    for (const Case& c : cases)
        EXPECT_EQ(rdnetwork::IpcFirstPort(c.setting, c.root), c.first) << c.setting << " " << c.root;
}

TEST(IpcPortChoiceTest, TakenPortsArePassedOverUpToTheTopOfTheRange)
{
    struct Case {
        const char* name;
        uint16_t first;
        std::set<uint16_t> unavailable;
        std::set<uint16_t> failing;
        std::optional<uint16_t> chosen;
        std::vector<uint16_t> tried;
    };
    const Case cases[] = {
        {"free", 6039, {}, {}, 6039, {6039}},
        {"two taken", 6039, {6039, 6040}, {}, 6041, {6039, 6040, 6041}},
        {"the top taken: no wrap to 0", 65534, {65534, 65535}, {}, std::nullopt, {65534, 65535}},
        {"another error ends the walk", 6039, {6039}, {6040}, std::nullopt, {6039, 6040}},
    };
    for (const Case& c : cases) {
        rdtest::LogCapture log;
        std::vector<uint16_t> tried;
        const auto chosen = rdnetwork::ChooseIpcPort(c.first, [&](uint16_t port) {
            tried.push_back(port);
            if (c.unavailable.count(port))
                return IpcBindResult::Unavailable;
            return c.failing.count(port) ? IpcBindResult::Failed : IpcBindResult::Bound;
        });
        EXPECT_EQ(chosen, c.chosen) << c.name;
        EXPECT_EQ(tried, c.tried) << c.name;
        const auto lines = log.Lines();
        for (const uint16_t port : c.unavailable) {
            EXPECT_EQ(rdtest::CountContaining(lines, "Port " + std::to_string(port) + " is in use. Trying next port"), 1)
                << c.name;
        }
        EXPECT_EQ(rdtest::CountContaining(lines, "Using IPC-Port"), c.chosen ? 1 : 0) << c.name;
        if (c.chosen) {
            EXPECT_EQ(rdtest::CountContaining(lines, "Using IPC-Port " + std::to_string(*c.chosen)), 1) << c.name;
        }
    }
}

} // namespace
