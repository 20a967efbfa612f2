#include "core/ModuleType.h"

#include <gtest/gtest.h>

#include <string>

using namespace rdhelper;

namespace {

// The predicates that hold for the held module type, as letters: O rvatine, P elloquin,
// p ortable, 5 for module 25, 6 for module 26.
std::string Holding()
{
    std::string s;
    s += IsOrvatineModule() ? "O" : "";
    s += IsPelloquinModule() ? "P" : "";
    s += IsPortableModule() ? "p" : "";
    s += IsModule25() ? "5" : "";
    s += IsModule26() ? "6" : "";
    return s;
}

std::string HoldingFor(uint32_t moduleType)
{
    SetModuleType(moduleType);
    return Holding();
}

} // namespace

TEST(ModuleTypeTest, NothingSetAnswersZeroAndNoPredicate)
{
    EXPECT_EQ(GetModuleType(), 0u);
    EXPECT_EQ(Holding(), "");
    SetModuleType(0);
    EXPECT_EQ(GetModuleType(), 0u);
}

TEST(ModuleTypeTest, ZeroKeepsTheHeldTypeAndAnyOtherReplacesIt)
{
    SetModuleType(3);
    SetModuleType(0);
    EXPECT_EQ(GetModuleType(), 3u);
    SetModuleType(12);
    EXPECT_EQ(GetModuleType(), 12u);
    EXPECT_FALSE(IsOrvatineModule());
}

TEST(ModuleTypeTest, PredicatesByModuleType)
{
    EXPECT_EQ(HoldingFor(1), "");
    EXPECT_EQ(HoldingFor(2), "O");
    EXPECT_EQ(HoldingFor(3), "O");
    EXPECT_EQ(HoldingFor(5), "p");
    EXPECT_EQ(HoldingFor(10), "P");
    EXPECT_EQ(HoldingFor(11), "P");
    EXPECT_EQ(HoldingFor(20), "P");
    EXPECT_EQ(HoldingFor(21), "");
    EXPECT_EQ(HoldingFor(25), "5");
    EXPECT_EQ(HoldingFor(26), "6");
    EXPECT_EQ(HoldingFor(27), "");
    EXPECT_EQ(HoldingFor(4294967295u), "");
}

TEST(ModuleTypeTest, NumberFormsTestTheirArgument)
{
    SetModuleType(1);
    EXPECT_TRUE(IsOrvatineModule(3));
    EXPECT_FALSE(IsOrvatineModule(25));
    EXPECT_TRUE(IsPelloquinModule(20));
    EXPECT_FALSE(IsPelloquinModule(12));
}
