// Identities of the running process and of the calling thread, as the log lines and the IPC
// layer show them.
#pragma once

#include <cstdint>

namespace rdplatform {

int32_t CurrentProcessId();
// pthread_self() of the calling thread as a number.
uintptr_t CurrentThreadIdentity();

} // namespace rdplatform
