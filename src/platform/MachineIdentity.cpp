#include "platform/MachineIdentity.h"

#include "platform/Paths.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <sstream>

namespace rdplatform {

namespace fs = std::filesystem;

namespace {

// sysfs and procfs attributes are small; the routing table of a busy router is not.
constexpr size_t kAttributeLimit = 4096;
constexpr size_t kRouteTableLimit = 1 << 20;
constexpr unsigned kRouteUp = 0x1;

fs::path UnderRoot(const fs::path& root, const char* path)
{
    return fs::path(root.string() + path);
}

// 0 and the first `limit` bytes of the file, or the errno value of the failed open or read.
int ReadFile(const fs::path& path, size_t limit, std::string& text)
{
    text.clear();
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "re"), std::fclose);
    if (!file)
        return errno ? errno : EIO;
    char chunk[4096];
    while (text.size() < limit) {
        const size_t n = std::fread(chunk, 1, std::min(sizeof chunk, limit - text.size()), file.get());
        text.append(chunk, n);
        if (n == 0)
            break;
    }
    if (std::ferror(file.get()))
        return errno ? errno : EIO;
    return 0;
}

std::string Trimmed(const std::string& text)
{
    const char* blanks = " \t\r\n";
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

std::optional<std::string> NonEmptyFileText(const fs::path& path)
{
    std::string text;
    if (ReadFile(path, kAttributeLimit, text) != 0)
        return std::nullopt;
    text = Trimmed(text);
    if (text.empty())
        return std::nullopt;
    return text;
}

// Interface names become a path component below /sys/class/net.
bool IsInterfaceName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// "aa:bb:cc:dd:ee:ff", as the kernel writes an Ethernet-style address.
std::optional<HardwareAddress> ParseHardwareAddress(const std::string& text)
{
    if (text.size() != 17)
        return std::nullopt;
    HardwareAddress address{};
    for (size_t i = 0; i < address.size(); ++i) {
        const int high = HexDigit(text[i * 3]);
        const int low = HexDigit(text[i * 3 + 1]);
        if (high < 0 || low < 0 || (i < 5 && text[i * 3 + 2] != ':'))
            return std::nullopt;
        address[i] = uint8_t(high << 4 | low);
    }
    return address;
}

} // namespace

fs::path SystemFilesRoot()
{
    return fs::path(EnvironmentValue("RONDELMARK_SYSTEM_ROOT"));
}

std::optional<std::string> PlatformSerialNumber(const fs::path& root)
{
    if (auto serial = NonEmptyFileText(UnderRoot(root, "/sys/class/dmi/id/product_serial")))
        return serial;
    return NonEmptyFileText(UnderRoot(root, "/etc/machine-id"));
}

int PrimaryInterface(std::string& name, const fs::path& root)
{
    name.clear();
    std::string table;
    if (const int code = ReadFile(UnderRoot(root, "/proc/net/route"), kRouteTableLimit, table); code != 0)
        return code;
    std::istringstream lines(table);
    std::string line;
    std::getline(lines, line); // column titles
    unsigned long bestMetric = std::numeric_limits<unsigned long>::max();
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string iface, destination, gateway, mask;
        unsigned flags = 0, refCount = 0, use = 0;
        unsigned long metric = 0;
        if (!(fields >> iface >> destination >> gateway >> std::hex >> flags >> std::dec >> refCount >> use >> metric >>
              mask))
            continue;
        if (destination != "00000000" || mask != "00000000" || !(flags & kRouteUp) || !IsInterfaceName(iface))
            continue;
        if (name.empty() || metric < bestMetric) {
            name = iface;
            bestMetric = metric;
        }
    }
    return 0;
}

int InterfaceHardwareAddress(const std::string& name, std::optional<HardwareAddress>& address, const fs::path& root)
{
    address.reset();
    if (!IsInterfaceName(name))
        return ENOENT;
    std::string text;
    if (const int code = ReadFile(UnderRoot(root, "/sys/class/net/") / name / "address", kAttributeLimit, text); code != 0)
        return code;
    address = ParseHardwareAddress(Trimmed(text));
    return 0;
}

} // namespace rdplatform
