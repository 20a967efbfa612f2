#include "transport/HttpRequestStatus.h"

#include <cstdlib>

namespace rdasiolib {

const wchar_t* HttpRequestStatusName(HttpRequestStatus state)
{
    switch (state) {
    case HttpRequestStatus::Inactive: return L"Inactive";
    case HttpRequestStatus::WaitForRetry: return L"WaitForRetry";
    case HttpRequestStatus::Enqueued: return L"Enqueued";
    case HttpRequestStatus::Running: return L"Running";
    case HttpRequestStatus::Finished: return L"Finished";
    case HttpRequestStatus::HardFailed: return L"HardFailed";
    case HttpRequestStatus::Failed: return L"Failed";
    case HttpRequestStatus::Cancelled: return L"Cancelled";
    }
    std::abort();
}

std::wostream& operator<<(std::wostream& out, HttpRequestStatus state)
{
    return out << HttpRequestStatusName(state);
}

} // namespace rdasiolib
