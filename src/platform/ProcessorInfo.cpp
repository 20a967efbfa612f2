#include "platform/ProcessorInfo.h"

#include <fstream>

namespace rdplatform {

namespace {
std::string Trim(const std::string& s)
{
    const char* blanks = " \t\r\n";
    const size_t first = s.find_first_not_of(blanks);
    if (first == std::string::npos)
        return {};
    return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}
} // namespace

std::string ProcessorName(const std::string& cpuinfoPath)
{
    std::ifstream in(cpuinfoPath);
    std::string line;
    while (std::getline(in, line)) {
        const size_t colon = line.find(':');
        if (colon == std::string::npos || Trim(line.substr(0, colon)) != "model name")
            continue;
        return Trim(line.substr(colon + 1));
    }
    return {};
}

} // namespace rdplatform
