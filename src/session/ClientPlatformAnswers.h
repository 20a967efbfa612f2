// Small answers of the platform layer that the client base gives by a platform-neutral name.
#pragma once

#include <cstdint>
#include <string>

namespace rdclientbase {

// "/" for the root user; otherwise the user's home folder ($HOME first) with one "/" at the end.
std::wstring GetHomeDirectory();
std::wstring HomeDirectoryFor(const std::string& userName, const std::string& homeFolder);

std::wstring WideFromUtf8(const std::string& utf8);

// For the video decoder's choice of threads: physical cores, and the highest clock in MHz.
uint32_t GetNumberOfPhysicalProcessors();
uint32_t GetMaximumFrequencyOfProcessors();

} // namespace rdclientbase
