// What the program tells its servers and its log about the machine: a short version text of the
// operating system, the processor's machine name and the user's locale name.
#pragma once

#include <string>
#include <vector>

namespace rdplatform {

// VERSION_ID of the first os-release file that has one ("12", "22.04"); else the kernel's release
// from uname ("6.1.0-18-amd64"). Only the first blank-free run of printable characters is kept.
std::string OSVersionText(const std::vector<std::string>& osReleaseFiles = {"/etc/os-release", "/usr/lib/os-release"});

// What a person reads as this system's name: PRETTY_NAME of the first os-release file that has
// one, else its NAME and VERSION_ID; then the kernel's name and release from uname
// ("Debian GNU/Linux 12 (bookworm), Linux 6.1.0-18-amd64"). Control characters are dropped.
std::string OSDescription(const std::vector<std::string>& osReleaseFiles = {"/etc/os-release", "/usr/lib/os-release"});

// The machine name that uname gives ("x86_64", "aarch64"); empty when uname fails.
std::string MachineName();

// Whether a uname machine name stands for a 64-bit processor.
bool IsMachine64Bit(const std::string& machine);

// The locale the user's texts are in: the first non-empty of LC_ALL, LC_MESSAGES and LANG
// ("de_DE.UTF-8"); empty when none is set.
std::string CurrentLocaleName();

} // namespace rdplatform
