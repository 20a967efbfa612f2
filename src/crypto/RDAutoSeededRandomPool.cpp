#include "crypto/RDAutoSeededRandomPool.h"

#include <cryptopp/osrng.h>
#include <cryptopp/secblock.h>

namespace rdhelper {

namespace {

std::mutex g_seedSourceMutex;
RDAutoSeededRandomPool::SeedSource g_seedSource;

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
        CryptoPP::OS_GenerateRandomBlock(blocking, seed, size);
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
