// A memory fence split unevenly between two sides: a side that runs often pays a compiler barrier
// only, and a side that runs rarely makes every running thread of the process pass a full barrier
// (the kernel's membarrier, by interrupting them). Where the kernel refuses that, both sides use
// a full fence: still correct, only the frequent side is slower.
//
// The pattern it serves: the frequent side stores A then loads B, the rare side stores B then
// runs the heavy fence and loads A; at least one of them sees the other's store.
#pragma once

#include <atomic>

namespace rdplatform {

// True when the heavy side interrupts the other threads, so that LightFence(true) suffices.
// Decided once, on the first call; the same answer for the process's life. Never true under the
// thread sanitizer, which cannot see the kernel's barrier.
bool AsymmetricFenceIsCheap();

// The frequent side, with the answer of AsymmetricFenceIsCheap().
inline void LightFence(bool cheap)
{
    if (cheap) {
        std::atomic_signal_fence(std::memory_order_seq_cst);
    } else {
#if defined(__GNUC__) && !defined(__clang__) && defined(__SANITIZE_THREAD__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wtsan"
#endif
        std::atomic_thread_fence(std::memory_order_seq_cst);
#if defined(__GNUC__) && !defined(__clang__) && defined(__SANITIZE_THREAD__)
#pragma GCC diagnostic pop
#endif
    }
}

// The rare side. Costs microseconds when cheap (one system call, interrupts on the processors
// that run this process's threads).
void HeavyFence();

} // namespace rdplatform
