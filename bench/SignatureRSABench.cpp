// RSA-PSS with SHA-512 over a 1 KiB message on one generated 2048-bit key: our signature object
// made per message as its users make it, beside Crypto++'s own verifier of the same scheme on the
// same key, made per message too and made once.
#include "crypto/CryptoKeyRSA.h"
#include "crypto/SignatureRSA.h"

#include "support/PairedBatches.h"

#include <benchmark/benchmark.h>
#include <cryptopp/pssr.h>
#include <cryptopp/rsa.h>
#include <cryptopp/sha.h>

#include <memory>
#include <stdexcept>

namespace {

using rdhelper::ByteBuffer;
using Scheme = CryptoPP::RSASS<CryptoPP::PSS, CryptoPP::SHA512>;

struct Fixture {
    Fixture() : message(1024)
    {
        for (uint32_t i = 0; i < message.GetLength(); ++i)
            message.GetData()[i] = static_cast<uint8_t>(i * 13 + 5);
        signature = rdencrypt::SignatureRSA_SHA2_512(key).Sign(message);
    }
    const CryptoPP::RSAFunction& PublicKey() const { return *key->GetPublicKey(); }

    std::shared_ptr<rdencrypt::CryptoKeyRSA> key = std::make_shared<rdencrypt::CryptoKeyRSA>(false);
    ByteBuffer message;
    ByteBuffer signature;
};

Fixture& Shared()
{
    static Fixture fixture;
    return fixture;
}

void Check(bool verified)
{
    if (!verified)
        throw std::runtime_error("signature did not verify");
}

void VerifyOurs(const Fixture& f) { Check(rdencrypt::SignatureRSA_SHA2_512(f.key).Verify(f.message, f.signature)); }

void VerifyRaw(const Scheme::Verifier& verifier, const Fixture& f)
{
    Check(verifier.VerifyMessage(f.message.GetData().get(), f.message.GetLength(), f.signature.GetData().get(),
                                 f.signature.GetLength()));
}

void BM_VerifyOurs(benchmark::State& state)
{
    Fixture& f = Shared();
    for (auto _ : state)
        VerifyOurs(f);
}
BENCHMARK(BM_VerifyOurs)->Name("PSS-SHA512/verify 1 KiB/ours");

void BM_VerifyRawPerCall(benchmark::State& state)
{
    Fixture& f = Shared();
    for (auto _ : state)
        VerifyRaw(Scheme::Verifier(f.PublicKey()), f);
}
BENCHMARK(BM_VerifyRawPerCall)->Name("PSS-SHA512/verify 1 KiB/raw per call");

void BM_VerifyRawReused(benchmark::State& state)
{
    Fixture& f = Shared();
    const Scheme::Verifier verifier(f.PublicKey());
    for (auto _ : state)
        VerifyRaw(verifier, f);
}
BENCHMARK(BM_VerifyRawReused)->Name("PSS-SHA512/verify 1 KiB/raw reused");

// Ours and the raw verifier made per message in alternating batches (see PairedBatches.h).
void BM_VerifyPaired(benchmark::State& state)
{
    Fixture& f = Shared();
    rdbench::RunPairedBatches(
        state, 8, int64_t(f.message.GetLength()), [&f] { VerifyOurs(f); },
        [&f] { VerifyRaw(Scheme::Verifier(f.PublicKey()), f); });
}
BENCHMARK(BM_VerifyPaired)->Name("PSS-SHA512/verify 1 KiB/paired with raw per call");

} // namespace

BENCHMARK_MAIN();
