// The stored-data ciphers against raw Crypto++ on the same bytes: AES-CBC with its IV in front and
// the legacy zero-padded form against CBC_Mode<AES> (each call builds its objects, as the ciphers
// do), the password form against PBKDF2-HMAC-SHA-512 plus CBC. Target: within 5% at 64 KiB.
#include "crypto/CipherStoredData.h"
#include "crypto/CryptoKeyAES.h"
#include "crypto/CryptoKeyPassword.h"
#include "crypto/StoredBytesKey.h"
#include "crypto/StoredDataKeys.h"

#include <benchmark/benchmark.h>
#include <cryptopp/aes.h>
#include <cryptopp/filters.h>
#include <cryptopp/modes.h>
#include <cryptopp/osrng.h>
#include <cryptopp/pwdbased.h>
#include <cryptopp/sha.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using rdhelper::ByteBuffer;

ByteBuffer Plain(size_t length)
{
    ByteBuffer plain(static_cast<uint32_t>(length));
    for (size_t i = 0; i < length; ++i)
        plain.GetData()[i] = static_cast<uint8_t>(i * 31 + 7);
    return plain;
}

const std::shared_ptr<rdencrypt::CryptoKeyAES>& AesKey()
{
    static const auto key = std::make_shared<rdencrypt::CryptoKeyAES>(false);
    return key;
}

void Bytes(benchmark::State& state) { state.SetBytesProcessed(state.iterations() * state.range(0)); }

// Raw CBC with PKCS #7 padding behind a fresh IV, as the cipher's form is.
std::string RawCbcEncrypt(const uint8_t* key, size_t keyLength, const ByteBuffer& plain)
{
    uint8_t iv[16];
    CryptoPP::AutoSeededRandomPool rng;
    rng.GenerateBlock(iv, sizeof iv);
    std::string out(reinterpret_cast<const char*>(iv), sizeof iv);
    out.reserve(16 + plain.GetLength() + 16);
    CryptoPP::CBC_Mode<CryptoPP::AES>::Encryption cipher(key, keyLength, iv);
    CryptoPP::StringSource(plain.GetData().get(), plain.GetLength(), true,
                           new CryptoPP::StreamTransformationFilter(cipher, new CryptoPP::StringSink(out)));
    return out;
}

std::string RawCbcDecrypt(const uint8_t* key, size_t keyLength, const std::string& stored)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(stored.data());
    std::string out;
    out.reserve(stored.size() - 16);
    CryptoPP::CBC_Mode<CryptoPP::AES>::Decryption cipher(key, keyLength, bytes);
    CryptoPP::StringSource(bytes + 16, stored.size() - 16, true,
                           new CryptoPP::StreamTransformationFilter(cipher, new CryptoPP::StringSink(out)));
    return out;
}

} // namespace

static void BM_CipherAESCBC_Encrypt(benchmark::State& state)
{
    const ByteBuffer plain = Plain(state.range(0));
    rdencrypt::CipherAESCBC cipher(AesKey());
    for (auto _ : state)
        benchmark::DoNotOptimize(cipher.Encrypt(plain));
    Bytes(state);
}
BENCHMARK(BM_CipherAESCBC_Encrypt)->Arg(1024)->Arg(65536);

static void BM_Yardstick_RawCbc_Encrypt(benchmark::State& state)
{
    const ByteBuffer plain = Plain(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(RawCbcEncrypt(AesKey()->GetKeyBytes(), AesKey()->GetKeyLength(), plain));
    Bytes(state);
}
BENCHMARK(BM_Yardstick_RawCbc_Encrypt)->Arg(1024)->Arg(65536);

static void BM_CipherAESCBC_Decrypt(benchmark::State& state)
{
    rdencrypt::CipherAESCBC cipher(AesKey());
    const ByteBuffer stored = cipher.Encrypt(Plain(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(cipher.Decrypt(stored));
    Bytes(state);
}
BENCHMARK(BM_CipherAESCBC_Decrypt)->Arg(1024)->Arg(65536);

static void BM_Yardstick_RawCbc_Decrypt(benchmark::State& state)
{
    const std::string stored = RawCbcEncrypt(AesKey()->GetKeyBytes(), AesKey()->GetKeyLength(), Plain(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(RawCbcDecrypt(AesKey()->GetKeyBytes(), AesKey()->GetKeyLength(), stored));
    Bytes(state);
}
BENCHMARK(BM_Yardstick_RawCbc_Decrypt)->Arg(1024)->Arg(65536);

static void BM_StoredDataCipherLegacy_Encrypt(benchmark::State& state)
{
    const ByteBuffer plain = Plain(state.range(0));
    rdencrypt::StoredDataCipherLegacy cipher(std::make_shared<rdencrypt::StoredDataKeyLegacy>(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(cipher.Encrypt(plain));
    Bytes(state);
}
BENCHMARK(BM_StoredDataCipherLegacy_Encrypt)->Arg(1024)->Arg(65536);

static void BM_StoredDataCipherLegacy_Decrypt(benchmark::State& state)
{
    rdencrypt::StoredDataCipherLegacy cipher(std::make_shared<rdencrypt::StoredDataKeyLegacy>(0));
    const ByteBuffer stored = cipher.Encrypt(Plain(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(cipher.Decrypt(stored));
    Bytes(state);
}
BENCHMARK(BM_StoredDataCipherLegacy_Decrypt)->Arg(1024)->Arg(65536);

// Zero-padded CBC without a stored IV: copy into a fresh buffer, then in place.
template <class Direction>
void RawLegacyCbc(benchmark::State& state)
{
    const rdhelper::StoredBytesKey material;
    const ByteBuffer plain = Plain(state.range(0));
    for (auto _ : state) {
        std::vector<uint8_t> out(plain.GetData().get(), plain.GetData().get() + plain.GetLength());
        Direction cipher(material.Key().data(), material.Key().size(), material.Iv().data());
        cipher.ProcessData(out.data(), out.data(), out.size());
        benchmark::DoNotOptimize(out);
    }
    Bytes(state);
}

static void BM_Yardstick_RawLegacyCbc_Encrypt(benchmark::State& state)
{
    RawLegacyCbc<CryptoPP::CBC_Mode<CryptoPP::AES>::Encryption>(state);
}
BENCHMARK(BM_Yardstick_RawLegacyCbc_Encrypt)->Arg(1024)->Arg(65536);

static void BM_Yardstick_RawLegacyCbc_Decrypt(benchmark::State& state)
{
    RawLegacyCbc<CryptoPP::CBC_Mode<CryptoPP::AES>::Decryption>(state);
}
BENCHMARK(BM_Yardstick_RawLegacyCbc_Decrypt)->Arg(1024)->Arg(65536);

static void BM_CipherPassword_Encrypt(benchmark::State& state)
{
    rdencrypt::CipherPassword cipher(std::make_shared<rdencrypt::CryptoKeyPassword>(L"correct horse"));
    const ByteBuffer plain = Plain(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(cipher.Encrypt(plain));
    Bytes(state);
}
BENCHMARK(BM_CipherPassword_Encrypt)->Arg(1024)->Arg(65536)->Unit(benchmark::kMicrosecond);

static void BM_CipherPassword_Decrypt(benchmark::State& state)
{
    rdencrypt::CipherPassword cipher(std::make_shared<rdencrypt::CryptoKeyPassword>(L"correct horse"));
    const ByteBuffer stored = cipher.Encrypt(Plain(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(cipher.Decrypt(stored));
    Bytes(state);
}
BENCHMARK(BM_CipherPassword_Decrypt)->Arg(1024)->Arg(65536)->Unit(benchmark::kMicrosecond);

// PBKDF2-HMAC-SHA-512 with 2048 iterations over a 64-byte digest, then the CBC form.
static void BM_Yardstick_RawPbkdf2Cbc_Encrypt(benchmark::State& state)
{
    uint8_t digest[64];
    const std::string password = "correct horse";
    CryptoPP::SHA512().CalculateDigest(digest, reinterpret_cast<const uint8_t*>(password.data()), password.size());
    const ByteBuffer plain = Plain(state.range(0));
    for (auto _ : state) {
        uint8_t salt[16];
        uint8_t key[16];
        CryptoPP::AutoSeededRandomPool rng;
        rng.GenerateBlock(salt, sizeof salt);
        CryptoPP::PKCS5_PBKDF2_HMAC<CryptoPP::SHA512>().DeriveKey(key, sizeof key, 0, digest, sizeof digest, salt,
                                                                  sizeof salt, 2048, 0);
        benchmark::DoNotOptimize(RawCbcEncrypt(key, sizeof key, plain));
    }
    Bytes(state);
}
BENCHMARK(BM_Yardstick_RawPbkdf2Cbc_Encrypt)->Arg(1024)->Arg(65536)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
