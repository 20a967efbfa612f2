#include "ipc/CIOServiceTemplate.h"

namespace rdhelper {

std::atomic<uint32_t>& IOServiceWorkerCounter()
{
    static std::atomic<uint32_t> counter{0};
    return counter;
}

template class CIOServiceTemplate<1>;

} // namespace rdhelper
