/*
 * Checks the random pool and the functions that draw from it: output length and variety, range
 * limits, how a pool is seeded, what a failing seed source causes, and shared use by several
 * threads. The seed source is one static setting, so tests that replace it do so through a scoped
 * object that puts the system's source back for the tests that follow.
 */
#include "crypto/RDAutoSeededRandomPool.h"

#include "core/CException.h"
#include "crypto/RandomBytes.h"
#include "crypto/StoredBytesAES.h"

#include <cryptopp/osrng.h>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace rdhelper;

namespace {

std::vector<uint8_t> Draw(RDAutoSeededRandomPool& pool, size_t n)
{
    std::vector<uint8_t> out(n);
    pool.GenerateBlock(out.data(), n);
    return out;
}

// Replaces the system's source for one test.
class ScopedSeedSource {
public:
    explicit ScopedSeedSource(RDAutoSeededRandomPool::SeedSource source)
    {
        RDAutoSeededRandomPool::SetSeedSourceForTesting(std::move(source));
    }
    // Running in the destructor, the reset also happens when a fatal assertion leaves the test
    // early.
    ~ScopedSeedSource() { RDAutoSeededRandomPool::SetSeedSourceForTesting(nullptr); }
};

} // namespace

TEST(RandomPoolTest, FreshBytesHaveTheAskedLengthAndDiffer)
{
    EXPECT_EQ(rdencrypt::CreateRandomBytes(0).length, 0u);
    const ByteArrayTuple a = rdencrypt::CreateRandomBytes(32);
    const ByteArrayTuple b = rdencrypt::CreateRandomBytes(32);
    EXPECT_EQ(a.length, 32u);
    EXPECT_FALSE(a == b);

    uint8_t filled[16] = {};
    rdencrypt::FillRandomBytes(filled, sizeof filled);
    EXPECT_NE(std::vector<uint8_t>(filled, filled + 16), std::vector<uint8_t>(16, 0));
}

TEST(RandomPoolTest, PoolsBuiltOneAfterAnotherProduceDifferentOutput)
{
    std::vector<uint8_t> first, second;
    {
        // The first pool is destroyed before the second is built, so equal output would mean that
        // both started from the same state.
        RDAutoSeededRandomPool pool(false, 32);
        first = Draw(pool, 32);
    }
    {
        RDAutoSeededRandomPool pool(false, 32);
        second = Draw(pool, 32);
    }
    EXPECT_NE(first, second);
}

TEST(RandomPoolTest, WordInRangeStaysInRangeAndReachesBothEnds)
{
    RDAutoSeededRandomPool pool(false, 32);
    bool sawMin = false, sawMax = false;
    // Both bounds are inclusive. Each end has a chance of 1 in 9000 per draw, so about 222 hits
    // are expected in the full run; the loop stops once both have been seen.
    for (int i = 0; i < 2000000 && !(sawMin && sawMax); ++i) {
        const uint32_t v = pool.GenerateWord32(0, 8999);
        ASSERT_LE(v, 8999u);
        sawMin |= v == 0;
        sawMax |= v == 8999;
    }
    EXPECT_TRUE(sawMin);
    EXPECT_TRUE(sawMax);
}

TEST(RandomPoolTest, SeedsWith32NonBlockingBytesFromTheSource)
{
    // Declared before the source, whose lambda refers to it, so it is destroyed after the source
    // has been taken out.
    std::vector<std::pair<bool, size_t>> calls;
    ScopedSeedSource source([&](bool blocking, uint8_t* seed, size_t size) {
        calls.emplace_back(blocking, size);
        std::fill(seed, seed + size, 0x5a);
    });
    rdencrypt::CreateRandomBytes(4);
    // A seed larger than the usual one is read whole too.
    RDAutoSeededRandomPool large(false, 1000);
    EXPECT_EQ(Draw(large, 8).size(), 8u);
    // The exact list also shows that each pool was seeded once and that drawing from it asked for
    // no more seed.
    EXPECT_EQ(calls, (std::vector<std::pair<bool, size_t>>{{false, 32}, {false, 1000}}));
}

TEST(RandomPoolTest, AFailingSourceFailsTheOperationInsteadOfProducingOutput)
{
    ScopedSeedSource source([](bool, uint8_t*, size_t) {
        throw CryptoPP::OS_RNG_Err("getrandom");
    });
    // The source's own exception passes through here, whereas the encryption call below turns it
    // into a CEncryptionError.
    EXPECT_THROW(rdencrypt::CreateRandomBytes(16), CryptoPP::OS_RNG_Err);
    const ByteArrayTuple key = ByteArrayTuple::Allocate(16);
    EXPECT_THROW(EncryptByteArrayWithPadding(ByteArrayTuple::Allocate(5), key), CEncryptionError);
}

TEST(RandomPoolTest, SharedPoolServesConcurrentDrawsUnderItsLock)
{
    std::vector<std::thread> threads;
    // Sized before the threads start, and each thread writes only its own element, so the results
    // need no lock.
    std::vector<std::vector<uint8_t>> firsts(4);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &firsts] {
            for (int i = 0; i < 200; ++i) {
                // The handle is taken anew each round and dropped at its end, so the threads
                // compete for the pool 200 times instead of once each.
                SharedRandomPool shared = GetSharedRandomPool();
                std::vector<uint8_t> block = Draw(shared.Pool(), 16);
                if (i == 0)
                    firsts[t] = block;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    for (int t = 1; t < 4; ++t)
        EXPECT_NE(firsts[0], firsts[t]);
}
