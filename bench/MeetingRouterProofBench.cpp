// The router proof of a meeting session (three chained PBKDF2-HMAC-SHA-1 derivations of 1000
// iterations each, with their SHA-1 salts) beside three raw Crypto++ PBKDF2 runs of the same sizes
// whose salts are computed outside the timed loop. Run in alternating batches; target: the proof
// takes at most 1.1 x the three raw runs.
#include "core/ByteArrayTuple.h"
#include "core/TextConversion.h"
#include "network/MeetingRouterAuthentication.h"
#include "support/PairedBatches.h"
#include "support/TargetVerdicts.h"

#include <benchmark/benchmark.h>
#include <cryptopp/pwdbased.h>
#include <cryptopp/sha.h>

#include <array>
#include <cstdint>
#include <string>

namespace {

const std::wstring kPassword = L"meeting-password";
constexpr uint32_t kSalt = 0x1A2B3C4D;
constexpr uint32_t kClientID = 987654321;
constexpr uint32_t kChallenge = 0xDEADBEEF;
constexpr int kCallsPerBatch = 4;

using Salt = std::array<uint8_t, CryptoPP::SHA1::DIGESTSIZE>;

Salt SaltOf(uint32_t value)
{
    const uint8_t bytes[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
    Salt salt;
    CryptoPP::SHA1().CalculateDigest(salt.data(), bytes, sizeof bytes);
    return salt;
}

void BM_ProofBesideRawPbkdf2(benchmark::State& state)
{
    const rdhelper::ByteArrayTuple password = rdhelper::WStringToUtf16Buffer(kPassword, false);
    const Salt salts[3] = {SaltOf(kSalt), SaltOf(kClientID), SaltOf(kChallenge)};
    std::array<uint8_t, 32> keys[3];
    rdbench::RunPairedBatches(
        state, kCallsPerBatch, 32,
        [] {
            const rdhelper::ByteArrayTuple proof = rdnetwork::MeetingRouterProof(kPassword, kSalt, kClientID, kChallenge);
            benchmark::DoNotOptimize(proof.data.get());
        },
        [&] {
            CryptoPP::PKCS5_PBKDF2_HMAC<CryptoPP::SHA1> pbkdf2;
            pbkdf2.DeriveKey(keys[0].data(), 32, 0, password.data.get(), password.length, salts[0].data(), 20, 1000,
                             0.0);
            pbkdf2.DeriveKey(keys[1].data(), 32, 0, keys[0].data(), 32, salts[1].data(), 20, 1000, 0.0);
            pbkdf2.DeriveKey(keys[2].data(), 32, 0, keys[1].data(), 32, salts[2].data(), 20, 1000, 0.0);
            benchmark::DoNotOptimize(keys[2].data());
        });
}

} // namespace

BENCHMARK(BM_ProofBesideRawPbkdf2)->Unit(benchmark::kMillisecond)->MinTime(1.0);

int main(int argc, char** argv)
{
    return rdbench::RunWithTargets(
        argc, argv, {{"BM_ProofBesideRawPbkdf2", "router proof beside three raw PBKDF2 runs (1000 iterations)", 1.1}});
}
