// Small platform answers that other subsystems ask for by a platform-neutral name: waking the
// display for a partner, this platform's code, the temporary folder, the memory figure that
// caches are sized from, and moving a file.
#pragma once

#include <cstdint>
#include <string>

namespace rdhelper {

constexpr uint32_t kPlatformCode = 2;
constexpr uint64_t kMemorySizeForCaches = 2149580800ull; // 0x80200000, the same on every machine

// Logs, reports user activity and switches a sleeping display on.
void WakeUpDisplay();
uint32_t GetPlatformCode();
// The temporary folder ($TMPDIR, else "/tmp/"), always with a trailing "/".
std::wstring GetTempDirectory();
uint64_t GetMemorySizeForCaches();
// A leading "~" in either path means the home folder. False when the destination exists or the
// source is missing.
bool MoveFile(const std::wstring& from, const std::wstring& to);

} // namespace rdhelper
