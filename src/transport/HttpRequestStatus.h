// The state of an HTTP request, as its handle reports it; 4 to 7 are final.
#pragma once

#include <cstdint>
#include <ostream>

namespace rdasiolib {

enum class HttpRequestStatus : int32_t {
    Inactive = 0,
    WaitForRetry = 1,
    Enqueued = 2,
    Running = 3,
    Finished = 4,
    HardFailed = 5,
    Failed = 6,
    Cancelled = 7,
};

constexpr bool IsFinalState(HttpRequestStatus state)
{
    const auto value = static_cast<uint32_t>(state);
    return value < 8 && ((0xF0u >> value) & 1u) != 0;
}

// "Inactive", "WaitForRetry", ...; any other value aborts the program.
const wchar_t* HttpRequestStatusName(HttpRequestStatus state);
std::wostream& operator<<(std::wostream& out, HttpRequestStatus state);

} // namespace rdasiolib
