// A fresh, seeded random pool per operation against the bare system call it seeds from: the pool
// should cost little more than the one 32-byte getrandom read.
#include "crypto/RDAutoSeededRandomPool.h"
#include "crypto/RandomBytes.h"

#include <benchmark/benchmark.h>

#include <sys/random.h>

static void BM_PoolPerOperation16Bytes(benchmark::State& state)
{
    uint8_t block[16];
    for (auto _ : state) {
        rdhelper::RDAutoSeededRandomPool pool(false, 32);
        pool.GenerateBlock(block, sizeof block);
        benchmark::DoNotOptimize(block);
    }
}
BENCHMARK(BM_PoolPerOperation16Bytes);

static void BM_CreateRandomBytes16(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(rdencrypt::CreateRandomBytes(16));
}
BENCHMARK(BM_CreateRandomBytes16);

static void BM_Yardstick_GetRandom32(benchmark::State& state)
{
    uint8_t seed[32];
    for (auto _ : state) {
        benchmark::DoNotOptimize(::getrandom(seed, sizeof seed, 0));
        benchmark::DoNotOptimize(seed);
    }
}
BENCHMARK(BM_Yardstick_GetRandom32);

BENCHMARK_MAIN();
