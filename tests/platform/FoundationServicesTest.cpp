#include "platform/FoundationServices.h"
#include "platform/RDSingleton.h"

#include "support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <thread>
#include <vector>

using namespace rdplatform;

namespace foundationservicestest {
namespace {

void Write(const std::filesystem::path& path, const std::string& text)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

// A processor folder of the kernel's layout: one (package, core) pair per processor, or none for
// an offline one, and its maximum frequency in kHz when given.
void AddCpu(const std::filesystem::path& folder, int index, std::optional<std::pair<int, int>> topology,
            std::optional<uint64_t> maxKilohertz = std::nullopt)
{
    const auto cpu = folder / ("cpu" + std::to_string(index));
    std::filesystem::create_directories(cpu);
    if (topology) {
        Write(cpu / "topology" / "physical_package_id", std::to_string(topology->first) + "\n");
        Write(cpu / "topology" / "core_id", std::to_string(topology->second) + "\n");
    }
    if (maxKilohertz)
        Write(cpu / "cpufreq" / "cpuinfo_max_freq", std::to_string(*maxKilohertz) + "\n");
}

struct First : RDSingleton<First> {
    int value = 0;
};
struct Second : RDSingleton<Second> {
    int value = 0;
};

} // namespace
} // namespace foundationservicestest

using namespace foundationservicestest;

TEST(FoundationServices, ComposesUnicodeText)
{
    EXPECT_EQ(PrecomposedWString(L"Caf\u0065\u0301.txt"), L"Caf\u00E9.txt");
    EXPECT_EQ(PrecomposedWString(L"A\u030Angstr\u00F6m"), L"\u00C5ngstr\u00F6m");
    EXPECT_EQ(PrecomposedWString(L"\u1100\u1161"), L"\uAC00");
    EXPECT_EQ(PrecomposedWString(L"plain"), L"plain");
    EXPECT_EQ(PrecomposedWString(L""), L"");
}

TEST(FoundationServices, CountsPhysicalCoresNotThreads)
{
    rdtest::ScratchFolder folder;
    const auto cpus = folder.Path() / "cpu";
    AddCpu(cpus, 0, std::pair{0, 0});
    AddCpu(cpus, 1, std::pair{0, 1});
    AddCpu(cpus, 2, std::pair{0, 0});
    AddCpu(cpus, 3, std::pair{0, 1});
    AddCpu(cpus, 4, std::pair{1, 0});
    AddCpu(cpus, 5, std::nullopt); // offline
    std::filesystem::create_directories(cpus / "cpufreq");
    std::filesystem::create_directories(cpus / "cpuidle");
    EXPECT_EQ(getNumberOfPhysicalProcessors(cpus), 3u);

    // Without a topology to read, the online processors count.
    EXPECT_GE(getNumberOfPhysicalProcessors(folder.Path() / "missing"), 1u);
}

TEST(FoundationServices, TakesTheHighestMaximumFrequencyInMegahertz)
{
    rdtest::ScratchFolder folder;
    const auto cpus = folder.Path() / "cpu";
    AddCpu(cpus, 0, std::pair{0, 0}, 2400000);
    AddCpu(cpus, 1, std::pair{0, 1}, 3600000);
    EXPECT_EQ(getMaximumFrequencyOfProcessors(cpus, folder.Path() / "none"), 3600u);

    const auto cpuinfo = folder.Path() / "cpuinfo";
    Write(cpuinfo, "processor\t: 0\ncpu MHz\t\t: 2893.204\n\nprocessor\t: 1\ncpu MHz\t\t: 3100.000\ncpu MHz\t: junk\n");
    EXPECT_EQ(getMaximumFrequencyOfProcessors(folder.Path() / "nocpus", cpuinfo), 3100u);
    EXPECT_EQ(getMaximumFrequencyOfProcessors(folder.Path() / "nocpus", folder.Path() / "none"), 0u);
}

TEST(FoundationServices, ReadsTheHardwareModelOrNothing)
{
    rdtest::ScratchFolder folder;
    Write(folder.Path() / "model", "Standard PC (Q35 + ICH9, 2009) \n");
    Write(folder.Path() / "blank", " \n");
    EXPECT_EQ(RDHardwareInfo::model(folder.Path() / "model"), std::optional<std::string>("Standard PC (Q35 + ICH9, 2009)"));
    EXPECT_EQ(RDHardwareInfo::model(folder.Path() / "blank"), std::nullopt);
    EXPECT_EQ(RDHardwareInfo::model(folder.Path() / "none"), std::nullopt);
}

TEST(FoundationServices, ApplicationSupportIsTheProductsDataFolder)
{
    const char* old = std::getenv("XDG_DATA_HOME");
    const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
    setenv("XDG_DATA_HOME", "/data/home", 1);
    EXPECT_EQ(applicationSupportPath(), std::filesystem::path("/data/home/rondelmark/"));
    saved ? setenv("XDG_DATA_HOME", saved->c_str(), 1) : unsetenv("XDG_DATA_HOME");
}

TEST(FoundationServices, KeepsTheCrashReportTextWithinItsBuffer)
{
    setCrashReporterInfoString("Session 123456789 running");
    EXPECT_EQ(crashReporterInfoString(), "Session 123456789 running");
    setCrashReporterInfoString(std::string(5000, 'x'));
    EXPECT_EQ(crashReporterInfoString(), std::string(1024, 'x'));
    setCrashReporterInfoString("");
    EXPECT_EQ(crashReporterInfoString(), "");
}

TEST(RDSingleton, OneInstancePerClassForEveryThread)
{
    std::vector<First*> seen(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = &First::sharedInstance(); });
    for (auto& thread : threads)
        thread.join();
    for (First* instance : seen)
        EXPECT_EQ(instance, &First::sharedInstance());

    First::sharedInstance().value = 7;
    EXPECT_EQ(Second::sharedInstance().value, 0);
    EXPECT_NE(static_cast<void*>(&First::sharedInstance()), static_cast<void*>(&Second::sharedInstance()));
}
