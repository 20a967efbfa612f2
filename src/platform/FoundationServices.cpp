#include "platform/FoundationServices.h"

#include "platform/Paths.h"

#include <boost/locale/generator.hpp>
#include <boost/locale/conversion.hpp>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <system_error>
#include <utility>

namespace rdplatform {

namespace {

// Normalisation needs a locale of the ICU back end; which language it names does not matter.
const std::locale& NormalisationLocale()
{
    static const std::locale locale = boost::locale::generator()("en_US.UTF-8");
    return locale;
}

std::optional<std::string> FirstLine(const std::filesystem::path& path)
{
    std::ifstream in(path);
    std::string line;
    if (!in || !std::getline(in, line))
        return std::nullopt;
    return line;
}

std::optional<uint64_t> ReadUnsigned(const std::filesystem::path& path)
{
    const auto line = FirstLine(path);
    if (!line || line->empty())
        return std::nullopt;
    uint64_t value = 0;
    for (char c : *line) {
        if (c < '0' || c > '9')
            break;
        value = value * 10 + uint64_t(c - '0');
        if (value > UINT32_MAX * 1000ull)
            return std::nullopt;
    }
    return value;
}

bool IsCpuEntry(const std::filesystem::directory_entry& entry)
{
    const std::string name = entry.path().filename().string();
    return name.size() > 3 && name.compare(0, 3, "cpu") == 0
        && std::all_of(name.begin() + 3, name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

template <class Visit>
void ForEachCpu(const std::filesystem::path& cpuFolder, Visit visit)
{
    std::error_code ec;
    for (std::filesystem::directory_iterator it(cpuFolder, ec), end; !ec && it != end; it.increment(ec))
        if (IsCpuEntry(*it))
            visit(it->path());
}

// The "cpu MHz" lines of cpuinfo, the highest one.
uint32_t HighestCpuinfoMegahertz(const std::filesystem::path& cpuinfo)
{
    std::ifstream in(cpuinfo);
    uint32_t highest = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("cpu MHz", 0) != 0)
            continue;
        const auto colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        try {
            const double mhz = std::stod(line.substr(colon + 1));
            if (mhz > 0 && mhz < double(UINT32_MAX))
                highest = std::max(highest, uint32_t(mhz));
        } catch (const std::exception&) {
        }
    }
    return highest;
}

constexpr char kCrashMarker[] = "Rondelmark crash info: ";
constexpr size_t kCrashTextCapacity = 1024;
// Marker and text in one buffer, so a search of the core dump for the marker finds the text.
char g_crashInfo[sizeof(kCrashMarker) - 1 + kCrashTextCapacity + 1] = "Rondelmark crash info: ";
std::mutex g_crashInfoMutex;

} // namespace

std::wstring PrecomposedWString(const std::wstring& text)
{
    try {
        return boost::locale::normalize(text, boost::locale::norm_nfc, NormalisationLocale());
    } catch (const std::exception&) {
        return text;
    }
}

std::string rd_getDownloadPath()
{
    return Paths::DownloadsFolder().string();
}

std::filesystem::path applicationSupportPath()
{
    return Paths::UserDataFolder();
}

uint32_t getNumberOfPhysicalProcessors(const std::filesystem::path& cpuFolder)
{
    // An offline processor has no topology and is left out.
    std::set<std::pair<uint64_t, uint64_t>> cores;
    ForEachCpu(cpuFolder, [&](const std::filesystem::path& cpu) {
        const auto package = ReadUnsigned(cpu / "topology" / "physical_package_id");
        const auto core = ReadUnsigned(cpu / "topology" / "core_id");
        if (package && core)
            cores.emplace(*package, *core);
    });
    if (!cores.empty())
        return uint32_t(cores.size());
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? uint32_t(online) : 1;
}

uint32_t getMaximumFrequencyOfProcessors(const std::filesystem::path& cpuFolder, const std::filesystem::path& cpuinfo)
{
    uint64_t highestKilohertz = 0;
    ForEachCpu(cpuFolder, [&](const std::filesystem::path& cpu) {
        if (const auto khz = ReadUnsigned(cpu / "cpufreq" / "cpuinfo_max_freq"))
            highestKilohertz = std::max(highestKilohertz, *khz);
    });
    if (highestKilohertz > 0)
        return uint32_t(highestKilohertz / 1000);
    return HighestCpuinfoMegahertz(cpuinfo);
}

std::optional<std::string> RDHardwareInfo::model(const std::filesystem::path& productNameFile)
{
    auto line = FirstLine(productNameFile);
    if (!line)
        return std::nullopt;
    while (!line->empty() && (line->back() == ' ' || line->back() == '\r' || line->back() == '\t'))
        line->pop_back();
    if (line->empty())
        return std::nullopt;
    return line;
}

bool isCurrentUserRootUser()
{
    return geteuid() == 0;
}

void setCrashReporterInfoString(const std::string& text)
{
    std::lock_guard lock(g_crashInfoMutex);
    char* target = g_crashInfo + sizeof(kCrashMarker) - 1;
    const size_t length = std::min(text.size(), kCrashTextCapacity);
    std::memcpy(target, text.data(), length);
    target[length] = '\0';
}

std::string crashReporterInfoString()
{
    std::lock_guard lock(g_crashInfoMutex);
    return std::string(g_crashInfo + sizeof(kCrashMarker) - 1);
}

const char* crashReporterInfoBuffer()
{
    return g_crashInfo;
}

} // namespace rdplatform
