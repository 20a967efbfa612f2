#include "core/PlatformWrappers.h"

#include "core/TextConversion.h"
#include "platform/MonotonicClock.h"
#include "platform/ProcessIdentity.h"
#include "platform/ProcessorInfo.h"
#include "platform/SystemLog.h"

#include <cerrno>
#include <ctime>

namespace rdhelper {

uint64_t GetMonotonicMilliseconds()
{
    return rdplatform::MonotonicClock::NowMilliseconds();
}

uint64_t GetMonotonicMicroseconds()
{
    return rdplatform::MonotonicClock::NowMicroseconds();
}

int32_t SleepMilliseconds(uint32_t milliseconds)
{
    timespec request{};
    request.tv_sec = static_cast<time_t>(milliseconds / 1000);
    request.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
    return nanosleep(&request, nullptr);
}

ThreadIdentity GetCurrentThreadId()
{
    return rdplatform::CurrentThreadIdentity();
}

int32_t GetCurrentProcessId()
{
    return rdplatform::CurrentProcessId();
}

int32_t GetLastSystemError()
{
    return errno;
}

void SysLogCritical(const std::wstring& text)
{
    rdplatform::SystemLog::Critical(WStringToUtf8(text));
}

std::wstring GetProcessorName()
{
    return Utf8ToWString(rdplatform::ProcessorName());
}

std::wstring GetProcessorExtensions()
{
#if defined(__x86_64__) || defined(__i386__)
    if (__builtin_cpu_supports("avx2"))
        return L"AVX2";
    if (__builtin_cpu_supports("avx"))
        return L"AVX";
    if (__builtin_cpu_supports("sse4.2"))
        return L"SSE4.2";
    if (__builtin_cpu_supports("sse2"))
        return L"SSE2";
#endif
    return {};
}

} // namespace rdhelper
