// The processor's type name for the log-file header, from the kernel's CPU description.
#pragma once

#include <string>

namespace rdplatform {

// The first "model name" entry of the file (UTF-8), empty when there is none or the file cannot
// be read.
std::string ProcessorName(const std::string& cpuinfoPath = "/proc/cpuinfo");

} // namespace rdplatform
