// The one kind of random generator of the program: a Crypto++ RandomPool seeded from the operating
// system when it is built. An operation builds its own pool and drops it when done; a secure connection
// keeps one for its packets' IVs, under its lock; only the legacy partner key exchange draws from the
// process-wide pool, and only while holding its lock.
// Included by the .cpp files that hand a generator to Crypto++; others use crypto/RandomBytes.h.
#pragma once

#include <cryptopp/randpool.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>

namespace rdhelper {

class RDAutoSeededRandomPool : public CryptoPP::RandomPool {
public:
    // Every caller passes blocking false and a 32-byte seed. Throws CryptoPP::OS_RNG_Err when the
    // system's random source fails; no pool exists without a seed.
    explicit RDAutoSeededRandomPool(bool blocking = false, unsigned seedSize = 32);
    ~RDAutoSeededRandomPool() override;

    // Replaces the system source for every pool built afterwards; an empty function restores it.
    using SeedSource = std::function<void(bool blocking, uint8_t* seed, size_t size)>;
    static void SetSeedSourceForTesting(SeedSource source);
};

// The process-wide pool together with its lock: the pool is reachable only while this object
// lives, so every draw (a GenerateBlock or a whole Crypto++ operation) happens under the mutex.
class SharedRandomPool {
public:
    RDAutoSeededRandomPool& Pool() { return m_pool; }

private:
    friend SharedRandomPool GetSharedRandomPool();
    SharedRandomPool(RDAutoSeededRandomPool& pool, std::mutex& mutex) : m_lock(mutex), m_pool(pool) {}

    std::unique_lock<std::mutex> m_lock;
    RDAutoSeededRandomPool& m_pool;
};

// Built on first use; for the legacy partner key exchange only.
SharedRandomPool GetSharedRandomPool();

} // namespace rdhelper
