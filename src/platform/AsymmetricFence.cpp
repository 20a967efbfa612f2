#include "platform/AsymmetricFence.h"

#include <cstdlib>

#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace rdplatform {

namespace {

bool RegisterExpeditedMembarrier()
{
#if defined(__SANITIZE_THREAD__)
    return false;
#else
    const long commands = syscall(SYS_membarrier, MEMBARRIER_CMD_QUERY, 0, 0);
    if (commands < 0 || (commands & MEMBARRIER_CMD_PRIVATE_EXPEDITED) == 0 ||
        (commands & MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED) == 0)
        return false;
    return syscall(SYS_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0;
#endif
}

} // namespace

bool AsymmetricFenceIsCheap()
{
    static const bool cheap = RegisterExpeditedMembarrier();
    return cheap;
}

void HeavyFence()
{
    if (!AsymmetricFenceIsCheap()) {
        LightFence(false);
        return;
    }
    // Once this process is registered the command fails only on bad arguments. Were it to fail
    // anyway, the light sides that rely on it would go unordered: stop rather than go on so.
    if (syscall(SYS_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0) != 0)
        std::abort();
}

} // namespace rdplatform
