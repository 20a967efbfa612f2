// A rectangle carried in a command parameter as four little-endian i32: left, top, right,
// bottom. The screen-update and cache-control commands both carry one.
#pragma once

#include "screen/CRect.h"

#include <cstdint>

namespace rdhelper {
class BCommand;
}

namespace rdshared {

// An empty rectangle when the parameter is absent or not 16 bytes long.
CRect ReadRectParam(const rdhelper::BCommand& command, uint8_t id);

} // namespace rdshared
