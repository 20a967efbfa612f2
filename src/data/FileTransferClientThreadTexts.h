// The client thread's texts for the window: the localised text of a key, filled with its
// arguments in order. A text with fewer placeholders than arguments keeps what it has, so a
// translation never loses a line.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

namespace rddatatransceiver::fttext {

std::wstring Text(const std::wstring& key);
std::wstring Format(const std::wstring& key, std::initializer_list<std::wstring> arguments);
// A byte count as the window shows sizes (units of 1024).
std::wstring Size(uint64_t bytes);

} // namespace rddatatransceiver::fttext
