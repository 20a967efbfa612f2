// The crypto set-up of a meeting participant. The password proof: PBKDF2-HMAC-SHA-1 with 1000
// iterations over a meeting password's UTF-16LE bytes, salted with SHA-1 of a 32-bit number,
// 32 bytes out; the yardstick runs the same SHA-1 and PBKDF2 of Crypto++ directly. The version-3
// session key blob: created (PSS-SHA-512 signature with a 2048-bit key, OAEP-SHA-1 encryption
// for a 2048-bit receiver), read and checked (decryption, verification, the cipher installed);
// the yardstick calls the same Crypto++ schemes on the same keys directly, its objects made per
// blob as ours are. main prints ours, the yardstick and the ratio of their times.
#include "core/ByteArrayTuple.h"
#include "core/ByteBuffer.h"
#include "core/CLogging.h"
#include "core/TextConversion.h"
#include "crypto/CAESEncryption.h"
#include "crypto/CryptoKeyRSA.h"
#include "crypto/PasswordDerivedKey.h"
#include "network/CSignedAndCryptedSessionKey.h"
#include "support/RawKeyBlobYardstick.h"
#include "support/RoundRates.h"

#include "../tests/support/SessionKeyTestKeys.h"

#include <benchmark/benchmark.h>
#include <cryptopp/aes.h>
#include <cryptopp/modes.h>
#include <cryptopp/osrng.h>
#include <cryptopp/pssr.h>
#include <cryptopp/pwdbased.h>
#include <cryptopp/rsa.h>
#include <cryptopp/sha.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace {

using rdnetwork::CSignedAndCryptedSessionKey;
using rdnetwork::CSignedAndCryptedSessionKeyV3;

const std::wstring kPassword = L"meeting-Passw0rd";
constexpr uint32_t kSalt = 0x9e3779b9;
constexpr uint32_t kSender = 1000;
constexpr uint32_t kReceiver = 2000;

void BM_ProofOurs(benchmark::State& state)
{
    for (auto _ : state) {
        rdhelper::ByteArrayTuple proof;
        uint32_t length = 32;
        rdencrypt::DeriveKeyFromText(kPassword, kSalt, proof, length);
        benchmark::DoNotOptimize(proof.data.get());
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

void BM_ProofCryptoPP(benchmark::State& state)
{
    const rdhelper::ByteArrayTuple password = rdhelper::WStringToUtf16Buffer(kPassword, false);
    const uint8_t saltBytes[4] = {uint8_t(kSalt), uint8_t(kSalt >> 8), uint8_t(kSalt >> 16), uint8_t(kSalt >> 24)};
    for (auto _ : state) {
        uint8_t salt[CryptoPP::SHA1::DIGESTSIZE];
        CryptoPP::SHA1().CalculateDigest(salt, saltBytes, sizeof saltBytes);
        std::array<uint8_t, 32> proof;
        CryptoPP::PKCS5_PBKDF2_HMAC<CryptoPP::SHA1>().DeriveKey(proof.data(), proof.size(), 0, password.data.get(),
                                                                password.length, salt, sizeof salt, 1000, 0.0);
        benchmark::DoNotOptimize(proof.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

struct BlobKeys {
    std::shared_ptr<rdencrypt::CryptoKeyRSA> sender = rdtest::SessionKeySenderKey();
    std::shared_ptr<rdencrypt::CryptoKeyRSA> receiver = rdtest::SessionKeyOtherKey();
    std::shared_ptr<rdhelper::CAESEncryption> cipher = [] {
        auto made = std::make_shared<rdhelper::CAESEncryption>();
        made->GenerateKeys();
        return made;
    }();
};

const BlobKeys& Keys()
{
    static const BlobKeys keys;
    return keys;
}

void BM_BlobOurs(benchmark::State& state)
{
    const BlobKeys& keys = Keys();
    for (auto _ : state) {
        const auto created = CSignedAndCryptedSessionKeyV3::Create(keys.cipher, kSender, kReceiver, keys.receiver,
                                                                   keys.sender);
        const rdhelper::ByteArrayTuple blob = created->GetBinaryData();
        const auto read = std::static_pointer_cast<CSignedAndCryptedSessionKeyV3>(
            rdnetwork::SignedAndCryptedSessionKey::FromBinaryData(blob.length, blob.data));
        read->DecryptAndCheck(keys.sender, keys.receiver, kSender, kReceiver);
        if (created->GetState() != CSignedAndCryptedSessionKey::StateReady ||
            read->GetState() != CSignedAndCryptedSessionKey::StateReady) {
            state.SkipWithError("the blob did not check out");
            break;
        }
        benchmark::DoNotOptimize(read->GetEncryption().get());
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

void BM_BlobCryptoPP(benchmark::State& state)
{
    const BlobKeys& keys = Keys();
    std::array<uint8_t, 48> key{};
    uint32_t length = uint32_t(key.size());
    keys.cipher->GetKey(key.data(), length);
    for (auto _ : state) {
        if (!rdbench::RawKeyBlobRoundTrip(*keys.sender->GetPrivateKey(), *keys.sender->GetPublicKey(),
                                          *keys.receiver->GetPublicKey(), *keys.receiver->GetPrivateKey(), kSender,
                                          kReceiver, key.data())) {
            state.SkipWithError("the direct blob did not check out");
            break;
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

} // namespace

int main(int argc, char** argv)
{
    rdhelper::CLogging::Instance().SetLogLevel(1000);
    benchmark::Initialize(&argc, argv);
    Keys();
    rdbench::RegisterRounds({{"proof ours", BM_ProofOurs},
                             {"proof crypto++", BM_ProofCryptoPP},
                             {"blob ours", BM_BlobOurs},
                             {"blob crypto++", BM_BlobCryptoPP}},
                            [](benchmark::internal::Benchmark& run, const rdbench::RoundEntry&) {
                                run.Unit(benchmark::kMicrosecond)->MinTime(0.3);
                            });
    rdbench::RateReporter reporter("items_per_second");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double proof = reporter.Median("proof ours");
    const double proofYardstick = reporter.Median("proof crypto++");
    const double blob = reporter.Median("blob ours");
    const double blobYardstick = reporter.Median("blob crypto++");
    std::printf("Password proof, PBKDF2-HMAC-SHA-1 x1000 (medians of %d rounds): ours %.0f proofs/s, Crypto++ direct "
                "%.0f proofs/s, ours takes %.2fx the primitives' time\n",
                rdbench::kRounds, proof, proofYardstick, rdbench::Ratio(proofYardstick, proof));
    std::printf("Version-3 session key blob, create + read + check (medians of %d rounds): ours %.0f blobs/s, "
                "Crypto++ direct %.0f blobs/s, ours takes %.2fx the primitives' time\n",
                rdbench::kRounds, blob, blobYardstick, rdbench::Ratio(blobYardstick, blob));
    benchmark::Shutdown();
    return 0;
}
