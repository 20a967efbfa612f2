#include "core/CapabilityWords.h"

#include "core/ModuleType.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace rdhelper;

namespace {

// The switches of the editions, as the module type's truth tables give them.
CapabilitySwitches Switches(bool pelloquin, bool neither, bool fullHostOrOrvatine, bool fullOr23)
{
    return {pelloquin, neither, fullHostOrOrvatine, fullOr23, true, false};
}

} // namespace

TEST(CapabilityWords, WordsFromTheSwitches)
{
    const struct {
        const char* edition;
        CapabilitySwitches switches;
        uint32_t first;
        uint32_t second;
    } cases[] = {
        {"nothing set", Switches(false, true, false, false), 0x03EF7BDD, 0x1A18},
        {"2 quick support", Switches(false, false, true, false), 0xEF7B9C | 0x41 | 1u << 29, 0x8},
        {"10 quick join", Switches(true, false, false, false), 0xEF7B9C, 0x8},
        {"1 full version", Switches(false, true, true, true), 0x27EF7BDD, 0x1E18},
        {"4 host", Switches(false, true, true, false), 0x23EF7BDD, 0x1A18},
        {"23", Switches(false, true, false, true), 0x07EF7BDD, 0x1E18},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ComputeFirstCapabilityWord(c.switches), c.first) << c.edition;
        EXPECT_EQ(ComputeSecondCapabilityWord(c.switches), c.second) << c.edition;
    }
    CapabilitySwitches allOff = Switches(false, true, false, false);
    allOff.fixedOn = false;
    allOff.fixedOff = true;
    EXPECT_EQ(ComputeSecondCapabilityWord(allOff), 0x1A10u | 0x187u);
}

// In a child process, so that the edition of this test program stays unset for the other tests.
TEST(CapabilityWords, KeptFromTheFirstCallOfTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            SetModuleType(2);
            const uint32_t first = GetFirstCapabilityWord();
            const uint32_t second = GetSecondCapabilityWord();
            SetModuleType(10);
            const bool ok = first == 0x20EF7BDD && second == 0x8 && GetFirstCapabilityWord() == first &&
                            GetSecondCapabilityWord() == second &&
                            ComputeFirstCapabilityWord(CurrentCapabilitySwitches()) == 0xEF7B9C;
            std::exit(ok ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}
