// The program's own version text: the build's version number and the short code of the running
// edition. The settings store it as their version value.
#pragma once

#include <string>

namespace rdhelper {

// The short code of the held module type ("OV", "H", ...); empty for the editions without one.
std::wstring GetModuleCode();
// "10.0.43320 " followed by the module code.
std::wstring GetVersionString();

} // namespace rdhelper
