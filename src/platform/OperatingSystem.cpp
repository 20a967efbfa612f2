#include "platform/OperatingSystem.h"

#include <array>
#include <cstdlib>
#include <fstream>
#include <string_view>

#include <sys/utsname.h>

namespace rdplatform {

namespace {

// os-release values are shell words: unquoted, or in single or double quotes with backslash
// escapes inside the double quotes.
std::string UnquoteShellValue(const std::string& raw)
{
    if (raw.size() < 2 || (raw.front() != '"' && raw.front() != '\'') || raw.back() != raw.front())
        return raw;
    const char quote = raw.front();
    std::string value;
    for (size_t i = 1; i + 1 < raw.size(); ++i) {
        if (quote == '"' && raw[i] == '\\' && i + 2 < raw.size())
            ++i;
        value += raw[i];
    }
    return value;
}

std::string ValueOf(const std::string& path, const std::string& name)
{
    const std::string key = name + "=";
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, key.size(), key) == 0)
            return UnquoteShellValue(line.substr(key.size()));
    return {};
}

std::string VersionIdOf(const std::string& path)
{
    return ValueOf(path, "VERSION_ID");
}

std::string Printable(const std::string& text)
{
    std::string kept;
    for (char c : text)
        if (static_cast<unsigned char>(c) >= ' ' && c != '\x7f')
            kept += c;
    return kept;
}

std::string FirstWord(const std::string& text)
{
    std::string word;
    for (char c : text) {
        if (c <= ' ' || c > '~')
            break;
        word += c;
    }
    return word;
}

} // namespace

std::string OSVersionText(const std::vector<std::string>& osReleaseFiles)
{
    for (const std::string& path : osReleaseFiles) {
        const std::string version = FirstWord(VersionIdOf(path));
        if (!version.empty())
            return version;
    }
    utsname names{};
    return uname(&names) == 0 ? FirstWord(names.release) : std::string();
}

std::string OSDescription(const std::vector<std::string>& osReleaseFiles)
{
    std::string name;
    for (const std::string& path : osReleaseFiles) {
        name = Printable(ValueOf(path, "PRETTY_NAME"));
        if (name.empty()) {
            name = Printable(ValueOf(path, "NAME"));
            const std::string version = Printable(VersionIdOf(path));
            if (!name.empty() && !version.empty())
                name += " " + version;
        }
        if (!name.empty())
            break;
    }
    utsname names{};
    const std::string kernel = uname(&names) == 0 ? Printable(names.sysname) + " " + Printable(names.release) : "";
    if (name.empty() || kernel.empty())
        return name.empty() ? kernel : name;
    return name + ", " + kernel;
}

std::string MachineName()
{
    utsname names{};
    return uname(&names) == 0 ? std::string(names.machine) : std::string();
}

bool IsMachine64Bit(const std::string& machine)
{
    static constexpr std::array<std::string_view, 11> machines = {
        "x86_64", "amd64", "aarch64", "arm64", "ppc64", "ppc64le", "s390x",
        "riscv64", "mips64", "sparc64", "loongarch64",
    };
    for (std::string_view m : machines)
        if (machine == m)
            return true;
    return false;
}

std::string CurrentLocaleName()
{
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (value && *value)
            return value;
    }
    return {};
}

} // namespace rdplatform
