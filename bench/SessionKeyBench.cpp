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

using Pss = CryptoPP::RSASS<CryptoPP::PSS, CryptoPP::SHA512>;

void BM_BlobCryptoPP(benchmark::State& state)
{
    const BlobKeys& keys = Keys();
    const CryptoPP::InvertibleRSAFunction& signing = *keys.sender->GetPrivateKey();
    const CryptoPP::RSAFunction& verifying = *keys.sender->GetPublicKey();
    const CryptoPP::RSAFunction& encrypting = *keys.receiver->GetPublicKey();
    const CryptoPP::InvertibleRSAFunction& decrypting = *keys.receiver->GetPrivateKey();
    for (auto _ : state) {
        CryptoPP::AutoSeededRandomPool random;
        // Sender: IDs, key and IV, the signature, the OAEP blocks.
        std::array<uint8_t, 312> plain{};
        std::memcpy(plain.data(), &kSender, 4);
        std::memcpy(plain.data() + 4, &kReceiver, 4);
        uint32_t length = 48;
        keys.cipher->GetKey(plain.data() + 8, length);
        const Pss::Signer signer(signing);
        signer.SignMessage(random, plain.data(), 56, plain.data() + 56);
        const CryptoPP::RSAES_OAEP_SHA_Encryptor encryptor(encrypting);
        const size_t piece = encryptor.FixedMaxPlaintextLength();
        const size_t block = encryptor.FixedCiphertextLength();
        std::array<uint8_t, 516> blob{3};
        for (size_t at = 0, n = 0; at < plain.size(); at += piece, ++n)
            encryptor.Encrypt(random, plain.data() + at, std::min(piece, plain.size() - at), blob.data() + 4 + n * block);

        // Receiver: the blocks, the IDs, the signature, the key and IV into an OFB context.
        const CryptoPP::RSAES_OAEP_SHA_Decryptor decryptor(decrypting);
        std::array<uint8_t, 2 * 214> opened{};
        size_t openedLength = 0;
        bool good = true;
        for (size_t at = 4; at < blob.size(); at += block) {
            const CryptoPP::DecodingResult result =
                decryptor.Decrypt(random, blob.data() + at, block, opened.data() + openedLength);
            good = good && result.isValidCoding;
            openedLength += result.messageLength;
        }
        good = good && openedLength == 312 && std::memcmp(opened.data(), &kSender, 4) == 0 &&
               std::memcmp(opened.data() + 4, &kReceiver, 4) == 0;
        const Pss::Verifier verifier(verifying);
        good = good && verifier.VerifyMessage(opened.data(), 56, opened.data() + 56, 256);
        CryptoPP::OFB_Mode<CryptoPP::AES>::Encryption installed(opened.data() + 8, 32, opened.data() + 40);
        if (!good) {
            state.SkipWithError("the direct blob did not check out");
            break;
        }
        benchmark::DoNotOptimize(installed);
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
