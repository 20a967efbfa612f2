#include "crypto/RDAutoSeededRandomPool.h"

#include <cryptopp/osrng.h>
#include <cryptopp/secblock.h>

#include <cerrno>

#include <sys/random.h>

namespace rdhelper {

namespace {

std::mutex g_seedSourceMutex;
RDAutoSeededRandomPool::SeedSource g_seedSource;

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
    CryptoPP::SecByteBlock seed(seedSize);  // wiped when released
    ReadSeed(blocking, seed.data(), seed.size());
    IncorporateEntropy(seed.data(), seed.size());
}

RDAutoSeededRandomPool::~RDAutoSeededRandomPool() = default;

void RDAutoSeededRandomPool::SetSeedSourceForTesting(SeedSource source)
{
    std::lock_guard<std::mutex> lock(g_seedSourceMutex);
    g_seedSource = std::move(source);
}

SharedRandomPool GetSharedRandomPool()
{
    static std::mutex mutex;
    static RDAutoSeededRandomPool pool(false, 32);
    return SharedRandomPool(pool, mutex);
}

} // namespace rdhelper
