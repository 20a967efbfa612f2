// Lists as one parameter of a command, the element form the account server reads: each element a
// u32 length followed by its bytes. An empty list leaves the parameter out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace rdhelper {
class BCommand;
}

namespace rdshared {

// Each element four bytes, little-endian.
void SetParamVectorOfUInt(rdhelper::BCommand& command, uint8_t id, const std::vector<uint32_t>& values);
// Each element UTF-16LE without terminator, as GetParamVectorOfString reads it.
void SetParamVectorOfString(rdhelper::BCommand& command, uint8_t id, const std::vector<std::wstring>& texts);

} // namespace rdshared
