// The small services of the product's foundation framework that the client base calls, on Linux:
// composed Unicode for file names, the user's download and application-support folders, processor
// data for the video decoder, the machine model, the root-user test and the crash-report text.
// Conversions between interface strings and wide texts live with the interface (Qt) and the core.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace rdplatform {

// The text in Unicode normalisation form C (composed); unchanged when it cannot be normalised.
std::wstring PrecomposedWString(const std::wstring& text);

// The user's download folder (XDG_DOWNLOAD_DIR, else ~/Downloads/) as UTF-8.
std::string rd_getDownloadPath();

// The product's folder of the user's application data ($XDG_DATA_HOME/rondelmark/).
std::filesystem::path applicationSupportPath();

// Physical cores: distinct (package, core) pairs under the CPU folder's topology; the number of
// online processors when the topology cannot be read, at least 1.
uint32_t getNumberOfPhysicalProcessors(const std::filesystem::path& cpuFolder = "/sys/devices/system/cpu");

// The highest maximum clock frequency of any processor in MHz (cpufreq's cpuinfo_max_freq, else
// the highest "cpu MHz" of cpuinfo); 0 when neither is known.
uint32_t getMaximumFrequencyOfProcessors(const std::filesystem::path& cpuFolder = "/sys/devices/system/cpu",
                                      const std::filesystem::path& cpuinfo = "/proc/cpuinfo");

struct RDHardwareInfo {
    // The machine's model name from the firmware (DMI product name), nothing when unknown.
    static std::optional<std::string> model(const std::filesystem::path& productNameFile = "/sys/class/dmi/id/product_name");
};

// The process runs with the root user's effective ID.
bool isCurrentUserRootUser();

// The text a crash report of this process carries: kept in a fixed buffer behind a marker, so a
// core dump holds it and a crash handler may read it without allocating. Longer texts are cut.
void setCrashReporterInfoString(const std::string& text);
std::string crashReporterInfoString();
// The marker and the text as one terminated buffer, for a crash handler: no lock, no allocation.
const char* crashReporterInfoBuffer();

} // namespace rdplatform
