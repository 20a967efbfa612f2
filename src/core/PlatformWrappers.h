// Thin functions over the operating system that the rest of the program calls instead of the
// system interfaces: clock, sleep, process and thread identities, errno, system log, CPU name.
// None of them logs or throws.
#pragma once

#include <cstdint>
#include <string>

namespace rdhelper {

using ThreadIdentity = uintptr_t;

// Milliseconds on the monotonic clock (through the platform clock, which tests can drive).
uint64_t GetMonotonicMilliseconds();
// The same clock in microseconds; only differences of two readings mean anything.
uint64_t GetMonotonicMicroseconds();
// One nanosleep; 0 after the full time, -1 when a signal cut it short.
int32_t SleepMilliseconds(uint32_t milliseconds);
ThreadIdentity GetCurrentThreadId();
int32_t GetCurrentProcessId();
int32_t GetLastSystemError();
void SysLogCritical(const std::wstring& text);
std::wstring GetProcessorName();
// The widest vector extension the hot paths choose at run time: "AVX2", "AVX", "SSE4.2" or "SSE2";
// empty on other processors.
std::wstring GetProcessorExtensions();

} // namespace rdhelper
