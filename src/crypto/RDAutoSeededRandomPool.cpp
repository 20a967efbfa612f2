#include "crypto/RDAutoSeededRandomPool.h"

#include <cryptopp/osrng.h>
#include <cryptopp/secblock.h>

#include <atomic>
#include <cerrno>

#include <sys/random.h>

namespace rdhelper {

namespace {

std::mutex g_seedSourceMutex;
RDAutoSeededRandomPool::SeedSource g_seedSource;
// Pools are built for every IV: without a test's source they take no lock.
std::atomic<bool> g_hasSeedSource{false};

// The kernel's generator through getrandom, which blocks only until the kernel has gathered
// its first entropy at boot and costs one system call; Crypto++'s device reader (an open, read
// and close per pool) stands in where the call is missing.
void ReadSystemSeed(bool blocking, uint8_t* seed, size_t size)
{
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::getrandom(seed + done, size - done, 0);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && errno == ENOSYS) {
            CryptoPP::OS_GenerateRandomBlock(blocking, seed + done, size - done);
            return;
        } else if (!(n < 0 && errno == EINTR)) {
            throw CryptoPP::OS_RNG_Err("getrandom");
        }
    }
}

void ReadSeed(bool blocking, uint8_t* seed, size_t size)
{
    if (!g_hasSeedSource.load(std::memory_order_acquire)) {
        ReadSystemSeed(blocking, seed, size);
        return;
    }
    RDAutoSeededRandomPool::SeedSource source;
    {
        std::lock_guard<std::mutex> lock(g_seedSourceMutex);
        source = g_seedSource;
    }
    if (source)
        source(blocking, seed, size);
    else
        ReadSystemSeed(blocking, seed, size);
}

} // namespace

RDAutoSeededRandomPool::RDAutoSeededRandomPool(bool blocking, unsigned seedSize)
{
    // Every caller's seed fits the stack block; a larger one takes the heap.
    uint8_t onStack[64];
    CryptoPP::SecByteBlock onHeap(seedSize > sizeof(onStack) ? seedSize : 0);
    uint8_t* seed = seedSize > sizeof(onStack) ? onHeap.data() : onStack;
    try {
        ReadSeed(blocking, seed, seedSize);
    } catch (...) {
        CryptoPP::SecureWipeArray(onStack, sizeof(onStack));
        throw;
    }
    IncorporateEntropy(seed, seedSize);
    CryptoPP::SecureWipeArray(onStack, sizeof(onStack));  // the heap block wipes itself
}

RDAutoSeededRandomPool::~RDAutoSeededRandomPool() = default;

void RDAutoSeededRandomPool::SetSeedSourceForTesting(SeedSource source)
{
    std::lock_guard<std::mutex> lock(g_seedSourceMutex);
    g_seedSource = std::move(source);
    g_hasSeedSource.store(static_cast<bool>(g_seedSource), std::memory_order_release);
}

SharedRandomPool GetSharedRandomPool()
{
    static std::mutex mutex;
    static RDAutoSeededRandomPool pool(false, 32);
    return SharedRandomPool(pool, mutex);
}

} // namespace rdhelper
