// Whether an X display can be opened, for a program that must know before a toolkit aborts on it;
// without the X headers.
#pragma once

#include <string>

namespace rdplatform {

// True when the display (an empty name is $DISPLAY) accepts a connection now.
bool XDisplayOpens(const std::string& name);

} // namespace rdplatform
