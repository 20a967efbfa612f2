// One full SRP login, both sides in one process, and its steps, against the bare Crypto++
// exponentiations they are made of: the login should cost little more than those.
#include "crypto/SRP.h"

#include <benchmark/benchmark.h>
#include <cryptopp/integer.h>
#include <cryptopp/modarith.h>
#include <cryptopp/osrng.h>

#include <stdexcept>

namespace {

using rdencrypt::SRP;
using rdhelper::ByteBuffer;

// The stored verifier and every login use this same pair; the two sides reach equal secrets only
// if both match.
const wchar_t* const Identifier = L"123456789";
const wchar_t* const Password = L"s3ss10n-pw";

// The salt must stay declared before the verifier, whose initialiser reads it.
struct StoredPassword {
    ByteBuffer salt = SRP::CreateSalt();
    ByteBuffer verifier = SRP::CreatePasswordVerifier(salt, Identifier, Password);
};

// Created on the first call and shared from then on, so all benchmarks that use it work with one
// salt and one verifier.
const StoredPassword& Stored()
{
    static const StoredPassword stored;
    return stored;
}

} // namespace

// Times the whole exchange: the client's data goes to the server side, which answers with a
// challenge and keeps its secret, and the client derives its own secret from challenge and salt.
// Constructing the client counts too; making the salt and verifier doesn't, as they are fetched
// before the loop.
static void BM_SRPLogin(benchmark::State& state)
{
    const StoredPassword& stored = Stored();
    for (auto _ : state) {
        SRP client(Password, ByteBuffer());
        const ByteBuffer clientData = client.CreateClientData();
        ByteBuffer challenge, serverSecret, clientSecret;
        // The order matters: the first call fills the challenge that FinishLogin reads, and the
        // secrets can be compared only after both calls. Checking every pass means a login whose
        // sides disagree stops the run instead of being timed.
        if (!SRP::CreateChallengeAndSecret(clientData, stored.verifier, challenge, serverSecret)
            || !client.FinishLogin(challenge, stored.salt, Identifier, clientSecret) || clientSecret != serverSecret)
            throw std::runtime_error("login failed");
        benchmark::DoNotOptimize(clientSecret);
    }
}
BENCHMARK(BM_SRPLogin)->Unit(benchmark::kMillisecond);

// One client serves all passes, so its construction stays out of the time.
static void BM_SRPClientData(benchmark::State& state)
{
    SRP client(Password, ByteBuffer());
    for (auto _ : state)
        benchmark::DoNotOptimize(client.CreateClientData());
}
BENCHMARK(BM_SRPClientData)->Unit(benchmark::kMillisecond);

static void BM_SRPServerChallenge(benchmark::State& state)
{
    SRP client(Password, ByteBuffer());
    const ByteBuffer clientData = client.CreateClientData();
    for (auto _ : state) {
        // Fresh buffers in each pass, so allocating the results is part of the measured step.
        ByteBuffer challenge, secret;
        SRP::CreateChallengeAndSecret(clientData, Stored().verifier, challenge, secret);
        benchmark::DoNotOptimize(secret);
    }
}
BENCHMARK(BM_SRPServerChallenge)->Unit(benchmark::kMillisecond);

static void BM_SRPClientFinish(benchmark::State& state)
{
    SRP client(Password, ByteBuffer());
    ByteBuffer challenge, secret;
    // The challenge must answer this very client's data, since FinishLogin combines it with what
    // the client kept from CreateClientData. That is why the same object is used again in the
    // loop.
    SRP::CreateChallengeAndSecret(client.CreateClientData(), Stored().verifier, challenge, secret);
    for (auto _ : state) {
        client.FinishLogin(challenge, Stored().salt, Identifier, secret);
        benchmark::DoNotOptimize(secret);
    }
}
BENCHMARK(BM_SRPClientFinish)->Unit(benchmark::kMillisecond);

// This is the work of setting a password, not a step of BM_SRPLogin, which reads a verifier made
// earlier.
static void BM_SRPCreatePasswordVerifier(benchmark::State& state)
{
    const ByteBuffer salt = SRP::CreateSalt();
    for (auto _ : state)
        benchmark::DoNotOptimize(SRP::CreatePasswordVerifier(salt, Identifier, Password));
}
BENCHMARK(BM_SRPCreatePasswordVerifier)->Unit(benchmark::kMillisecond);

// The exponentiations of one login with exponents of the same sizes: four of 2048 bits
// (g^a, g^b and both premasters), one of 160 bits (g^x) and one of 32 bits (v^u).
static void BM_Yardstick_LoginExponentiations(benchmark::State& state)
{
    CryptoPP::AutoSeededRandomPool rng;
    // The random part, doubled, is at most 2^2047 - 2, so n lies between 2^2047 + 1 and 2^2048 -
    // 1: always odd and exactly 2048 bits long. It isn't tested for being prime, as only the size
    // matters for the cost.
    const CryptoPP::Integer n = CryptoPP::Integer::Power2(2047) + CryptoPP::Integer(rng, 2046) * 2 + 1;
    const CryptoPP::Integer g(2);
    const CryptoPP::Integer v(rng, CryptoPP::Integer::Two(), n - 1);
    const CryptoPP::Integer full(rng, 2048), x(rng, 160), u(rng, 32);
    for (auto _ : state) {
        // Built anew in each pass, so setting up the arithmetic counts as part of the yardstick.
        const CryptoPP::ModularArithmetic field(n);
        // Two passes over two bases make the four long exponentiations: the small base 2 for g^a
        // and g^b, a base of full size for the premasters.
        for (int i = 0; i < 2; ++i) {
            benchmark::DoNotOptimize(field.Exponentiate(g, full));
            benchmark::DoNotOptimize(field.Exponentiate(v, full));
        }
        benchmark::DoNotOptimize(field.Exponentiate(g, x));
        benchmark::DoNotOptimize(field.Exponentiate(v, u));
    }
}
BENCHMARK(BM_Yardstick_LoginExponentiations)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
