#include "network/MachineSettings.h"

#include "core/CLogging.h"
#include "core/ModuleType.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

using namespace rdhelper;

namespace {

TEST(MachineSettingsTest, DrivesTheLoggerFromConstruction)
{
    rdtest::LogCapture log;
    auto settings = std::make_shared<rdnetwork::MachineSettings>();
    EXPECT_EQ(settings->GetDomainName(), L"MachineSettings");
    settings->SetProperty(L"Log_Level", int32_t(200), false, ChangedByUser);
    EXPECT_EQ(CLogging::Instance().GetLevel(), 200);
    settings->SetProperty(L"MaxLogFileSize", int32_t(3), false, ChangedByUser);
    EXPECT_EQ(CLogging::Instance().GetMaxLogFileSize(), 3145728u);
}

TEST(MachineSettingsTest, InstalledOperationDependsOnTheModule)
{
    rdnetwork::MachineSettings settings;
    const std::pair<uint32_t, bool> cases[] = {{5, false}, {2, false}, {3, false}, {10, false},
                                               {20, false}, {4, true},  {1, true}};
    for (const auto& [module, installed] : cases) {
        SetModuleType(module);
        EXPECT_EQ(settings.IsInstalledOperation(), installed) << module;
    }
}

} // namespace
