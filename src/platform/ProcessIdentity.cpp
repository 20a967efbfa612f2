#include "platform/ProcessIdentity.h"

#include <pthread.h>
#include <unistd.h>

namespace rdplatform {

int32_t CurrentProcessId()
{
    return static_cast<int32_t>(getpid());
}

uintptr_t CurrentThreadIdentity()
{
    // pthread_t is an unsigned long on glibc; the cast keeps any pointer-sized form.
    return (uintptr_t)pthread_self();
}

} // namespace rdplatform
