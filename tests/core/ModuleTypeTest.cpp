#include "core/ModuleType.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include <string>

using namespace rdhelper;

namespace {

// The predicates that hold for the held module type, as letters: F ull, H ost, O rvatine,
// P elloquin, C ustom design, p ortable, N o installation, and the digit of 21, 23, 25 and 26.
std::string Holding()
{
    std::string s;
    s += IsFullVersionModule() ? "F" : "";
    s += IsHostModule() ? "H" : "";
    s += IsOrvatineModule() ? "O" : "";
    s += IsPelloquinModule() ? "P" : "";
    s += HasCustomDesign() ? "C" : "";
    s += IsPortableModule() ? "p" : "";
    s += IsNoInstallationModule() ? "N" : "";
    s += IsModule21() ? "1" : "";
    s += IsModule23() ? "3" : "";
    s += IsModule25() ? "5" : "";
    s += IsModule26() ? "6" : "";
    return s;
}

// The switches, as letters: n ot 23, e ither-neither, f ull-host-orvatine, v full-or-23,
// h ost-or-orvatine, t emporary ID, then the two fixed switches as 1 and 0.
std::string Switches()
{
    std::string s;
    s += IsNotModule23() ? "n" : "";
    s += IsNeitherOrvatineNorPelloquin() ? "e" : "";
    s += IsFullHostOrOrvatineModule() ? "f" : "";
    s += IsFullVersionOrModule23() ? "v" : "";
    s += IsHostOrOrvatineModule() ? "h" : "";
    s += UsesTemporaryID() ? "t" : "";
    s += FixedEditionSwitchOn() ? "1" : "";
    s += FixedEditionSwitchOff() ? "0" : "";
    return s;
}

std::string HoldingFor(uint32_t moduleType)
{
    SetModuleType(moduleType);
    return Holding();
}

std::string SwitchesFor(uint32_t moduleType)
{
    SetModuleType(moduleType);
    return Switches();
}

} // namespace

// The module type cannot be unset, so this runs in a fresh copy of the program (the thread-safe
// style starts it again with only this test), where nothing has set it yet.
TEST(ModuleTypeTest, NothingSetAnswersZeroAndNoPredicate)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            bool fresh = GetModuleType() == 0 && Holding().empty() && Switches() == "ne1";
            SetModuleType(0);
            fresh = fresh && GetModuleType() == 0;
            std::_Exit(fresh ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(ModuleTypeTest, ZeroKeepsTheHeldTypeAndAnyOtherReplacesIt)
{
    SetModuleType(3);
    SetModuleType(0);
    EXPECT_EQ(GetModuleType(), 3u);
    SetModuleType(12);
    EXPECT_EQ(GetModuleType(), 12u);
    EXPECT_EQ(Holding(), "HC");
}

TEST(ModuleTypeTest, PredicatesByModuleType)
{
    const char* expected[] = {
        /* 1 */ "F",    /* 2 */ "ON",  /* 3 */ "OCN", /* 4 */ "H",   /* 5 */ "FpN", /* 6 */ "FN",
        /* 7 */ "",     /* 8 */ "",    /* 9 */ "",    /* 10 */ "PN", /* 11 */ "PCN", /* 12 */ "HC",
        /* 13 */ "",    /* 14 */ "",   /* 15 */ "",   /* 16 */ "",   /* 17 */ "",    /* 18 */ "",
        /* 19 */ "",    /* 20 */ "P",  /* 21 */ "1",  /* 22 */ "",   /* 23 */ "3",   /* 24 */ "FC",
        /* 25 */ "5",   /* 26 */ "6",
    };
    for (uint32_t m = 1; m <= 26; ++m)
        EXPECT_EQ(HoldingFor(m), expected[m - 1]) << "module type " << m;
    EXPECT_EQ(HoldingFor(27), "");
    EXPECT_EQ(HoldingFor(4294967295u), "");
}

TEST(ModuleTypeTest, SwitchesByModuleType)
{
    EXPECT_EQ(SwitchesFor(1), "nefv1");
    EXPECT_EQ(SwitchesFor(2), "nfh1");
    EXPECT_EQ(SwitchesFor(4), "nefh1");
    EXPECT_EQ(SwitchesFor(10), "nt1");
    EXPECT_EQ(SwitchesFor(20), "nt1");
    EXPECT_EQ(SwitchesFor(21), "ne1");
    EXPECT_EQ(SwitchesFor(23), "ev1");
    EXPECT_EQ(SwitchesFor(24), "nefv1");
    EXPECT_EQ(SwitchesFor(27), "ne1");
}

TEST(ModuleTypeTest, NumberFormsTestTheirArgument)
{
    SetModuleType(1);
    EXPECT_TRUE(IsOrvatineModule(3));
    EXPECT_FALSE(IsOrvatineModule(25));
    EXPECT_TRUE(IsPelloquinModule(20));
    EXPECT_FALSE(IsPelloquinModule(12));
    EXPECT_FALSE(IsOrvatineModule(0));
}
