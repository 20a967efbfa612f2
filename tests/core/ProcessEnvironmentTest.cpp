#include "core/ProcessEnvironment.h"

#include "platform/UserDefaults.h"

#include <gtest/gtest.h>

#include <vector>

using namespace rdhelper;
using rdplatform::UserDefaults;

namespace {

class ProcessEnvironmentTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        UserDefaults::Standard().RemoveObject("RunAsAgent");
        UserDefaults::Standard().RemoveObject("Module");
    }
    static void CommandLine(std::vector<const char*> args)
    {
        args.insert(args.begin(), "rondelmark");
        UserDefaults::Standard().RegisterArguments(static_cast<int>(args.size()), args.data());
    }
};

} // namespace

TEST_F(ProcessEnvironmentTest, AgentRoleFromTheCommandLine)
{
    EXPECT_FALSE(IsAgentProcess());
    for (const char* yes : {"YES", "1", "true"}) {
        CommandLine({"-RunAsAgent", yes});
        EXPECT_TRUE(IsAgentProcess()) << yes;
    }
    for (const char* no : {"NO", "0", "false"}) {
        CommandLine({"-RunAsAgent", no});
        EXPECT_FALSE(IsAgentProcess()) << no;
    }
}

TEST_F(ProcessEnvironmentTest, ModuleNamedOnTheCommandLine)
{
    EXPECT_EQ(ModuleFromArguments(), 0u);
    const std::pair<const char*, uint32_t> cases[] = {
        {"Full", 1}, {"Host", 4}, {"OV", 2}, {"PQ", 10}, {"full", 0}, {"ov", 0}, {"OV ", 0}, {"2", 0}, {"", 0},
    };
    for (const auto& [name, expected] : cases) {
        CommandLine({"-Module", name});
        EXPECT_EQ(ModuleFromArguments(), expected) << "'" << name << "'";
    }
    // Only a text names an edition.
    UserDefaults::Standard().SetObject("Module", int32_t{2});
    EXPECT_EQ(ModuleFromArguments(), 0u);
}
