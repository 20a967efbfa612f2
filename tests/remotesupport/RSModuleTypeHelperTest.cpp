// The names of module types and run states, and the sizes of the module families' key tables.
#include "remotesupport/RSModuleTypeHelper.h"

#include "remotesupport/RSModuleKeyNameTables.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"

#include <gtest/gtest.h>

namespace rsmoduletypehelpertest {
namespace {

using rdremotesupport::ModuleRunStateTypeHelper;
using rdremotesupport::RSModuleKeyNameTables;
using rdremotesupport::RSModuleTypeHelper;

// The name, or "-" when GetString refused.
std::wstring TypeName(uint32_t type)
{
    std::wstring name = L"stale";
    return RSModuleTypeHelper::GetString(type, name) ? name : (name.empty() ? L"-" : L"not emptied");
}

std::wstring StateName(uint32_t state)
{
    std::wstring name = L"stale";
    return ModuleRunStateTypeHelper::GetString(state, name) ? name : (name.empty() ? L"-" : L"not emptied");
}

TEST(RSModuleTypeHelper, Names)
{
    rdtest::LogCapture log;
    const std::pair<uint32_t, const wchar_t*> types[] = {
        {1, L"RSModuleType_Screen"},     {4, L"RSModuleType_Clipboard"},
        {8, L"RSModuleType_ExchangeConfiguration"}, {15, L"RSModuleType_MobileConfiguration"},
        {16, L"RSModuleType_SendFile"},  {0, L"-"}, {17, L"-"}, {0xFFFFFFFFu, L"-"},
    };
    for (const auto& [type, name] : types)
        EXPECT_EQ(TypeName(type), name) << type;
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "RSModuleTypeHelper::GetString: RSModuleType 17 not known."), 1);

    const std::pair<uint32_t, const wchar_t*> states[] = {
        {1, L"RunState_Undefined"}, {2, L"RunState_Initialized"}, {4, L"RunState_Pending"},
        {8, L"RunState_Started"},   {16, L"RunState_Stopped"},    {32, L"RunState_Error"},
        {64, L"RunState_Disabled"}, {0, L"-"}, {3, L"-"}, {15, L"-"}, {128, L"-"},
    };
    for (const auto& [state, name] : states)
        EXPECT_EQ(StateName(state), name) << state;
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "ModuleRunStateTypeHelper::GetString: ModuleRunState 3 not known."),
              1);
    EXPECT_EQ(RSModuleTypeHelper::NameOrNumber(99), L"99");
    EXPECT_EQ(ModuleRunStateTypeHelper::NameOrNumber(15), L"15");
}

TEST(RSModuleKeyNameTables, SizesAndSamples)
{
    const std::pair<const RSModuleKeyNameTables::Table*, std::size_t> sizes[] = {
        {&RSModuleKeyNameTables::Monitoring(), 14},         {&RSModuleKeyNameTables::Apps(), 12},
        {&RSModuleKeyNameTables::Processes(), 10},          {&RSModuleKeyNameTables::SystemLog(), 5},
        {&RSModuleKeyNameTables::WifiConfiguration(), 14},  {&RSModuleKeyNameTables::MailConfiguration(), 27},
        {&RSModuleKeyNameTables::ExchangeConfiguration(), 11}, {&RSModuleKeyNameTables::Clipboard(), 2},
        {&RSModuleKeyNameTables::Screen(), 3},
    };
    for (const auto& [table, size] : sizes)
        EXPECT_EQ(table->size(), size);
    EXPECT_EQ(RSModuleKeyNameTables::Monitoring().at(6001), L"MM_BLUETOOTHSTATUS");
    EXPECT_EQ(RSModuleKeyNameTables::MailConfiguration().at(34), L"MMC_EMAILAUTH_HTTPMD5");
    EXPECT_EQ(RSModuleKeyNameTables::Screen().at(2), L"MS_MUST_EXPAND_SCREEN_GRABBING_FIRST");
}

} // namespace
} // namespace rsmoduletypehelpertest
