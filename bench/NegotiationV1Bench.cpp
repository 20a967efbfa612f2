// The first version of the session-key negotiation, one whole exchange between two session
// records of this process: the initiator's request (fresh keys, the encrypted confirmation text,
// RSA encryption to the partner's key and the MD5 signature), the responder's check and
// confirmation, and the initiator's completion. The yardstick is the same Crypto++ work called
// directly on keys loaded once: random key units, the two RSAES-PKCS1-v1_5 blocks, the signature
// and its check, the two decryptions and the four AES-OFB key set-ups. main prints ours, the
// yardstick and the ratio of their times.
#include "../tests/support/MasterKeyPairs.h"
#include "core/CCommand.h"
#include "core/CLogging.h"
#include "crypto/CAESEncryption.h"
#include "crypto/CEncryption.h"
#include "ipc/CIOService.h"
#include "ipc/CStrand.h"
#include "network/CCommandReceiver.h"
#include "network/EncryptionNegotiation.h"
#include "network/RDSessionInformation.h"
#include "network/RDSessionInformationManager.h"
#include "support/RoundRates.h"
#include "transport/RemoteSession.h"

#include <benchmark/benchmark.h>
// MD5 is the first version's signature hash, which Crypto++ keeps in its namespace of weak ones.
#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include <cryptopp/aes.h>
#include <cryptopp/md5.h>
#include <cryptopp/modes.h>
#include <cryptopp/osrng.h>
#include <cryptopp/pssr.h>
#include <cryptopp/rsa.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

namespace {

using rdnetwork::EncryptionNegotiation;

// Keeps the one command the negotiation sent last.
class CapturingSession : public rdasiolib::RemoteSession {
public:
    Direction GetDirection() const override { return Dir_Outgoing; }
    RemoteSessionType GetSessionType() const override { return SessionType_RoutingSession; }
    std::shared_ptr<rdasiolib::Carrier> GetCarrierByIndex(uint32_t) const override { return nullptr; }
    uint64_t GetSessionKey() const override { return 1; }
    void SendCmd(const rdhelper::CCommand& command, Handler, Handler, uint32_t) override { m_Last = command; }
    rdhelper::CStrand& GetStrand() override { return m_Strand; }
    void ProcessCommand(const rdhelper::CCommand&, rdhelper::CarrierType) override {}
    void RemoveCarrier(rdhelper::CarrierType, const std::shared_ptr<rdasiolib::CarrierDeactivationState>&,
                       bool) override
    {
    }
    rdhelper::CCommand Take() { return std::exchange(m_Last, rdhelper::CCommand()); }

private:
    rdhelper::CStrand m_Strand{*rdhelper::CIOService::GetIOService()};
    rdhelper::CCommand m_Last;
};

rdhelper::ByteArrayTuple OwnBlob(int kind)
{
    std::vector<uint8_t> blob(rdhelper::CEncryption::PublicKeyBlobSize);
    uint32_t length = uint32_t(blob.size());
    if (!rdhelper::CEncryption::ExportPublicKey(kind, blob.data(), length))
        return {};
    auto tuple = rdhelper::ByteArrayTuple::Allocate(length);
    std::copy_n(blob.begin(), length, tuple.data.get());
    return tuple;
}

void BM_Ours(benchmark::State& state)
{
    rdnetwork::RDSessionInformationManager registry;
    const auto initiator = registry.CreateSession(0);
    const auto responder = registry.CreateSession(0);
    const auto toResponder = std::make_shared<CapturingSession>();
    const auto toInitiator = std::make_shared<CapturingSession>();
    initiator->RemoteSession = toResponder;
    responder->RemoteSession = toInitiator;
    // Each side is the other's partner: this process holds both key pairs.
    initiator->RouteBuffer = OwnBlob(0);
    responder->RequestBuffer = OwnBlob(rdhelper::CEncryption::KeyKindSignature);

    for (auto _ : state) {
        initiator->EncryptionStatus = 0;
        responder->EncryptionStatus = 0;
        std::optional<bool> initiated;
        std::optional<bool> responded;
        const auto answering = EncryptionNegotiation::Create(EncryptionNegotiation::kVersion1, responder,
                                                             EncryptionNegotiation::kRoleResponder,
                                                             [&](bool ok) { responded = ok; });
        const auto asking = EncryptionNegotiation::Create(EncryptionNegotiation::kVersion1, initiator,
                                                          EncryptionNegotiation::kRoleInitiator,
                                                          [&](bool ok) { initiated = ok; });
        asking->RequestEncryption();
        responder->CCommandReceiverMember->ReceiveCCommand(toResponder->Take());
        initiator->CCommandReceiverMember->ReceiveCCommand(toInitiator->Take());
        if (initiated != true || responded != true) {
            state.SkipWithError("the exchange did not succeed");
            break;
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
    registry.Shutdown();
}

// The same keys as Crypto++ objects, loaded once.
struct DirectKeys {
    CryptoPP::RSA::PrivateKey exchange;
    CryptoPP::RSA::PrivateKey signature;
    CryptoPP::RSA::PublicKey exchangePublic;
    CryptoPP::RSA::PublicKey signaturePublic;

    DirectKeys()
    {
        CryptoPP::ArraySource exchangeSource(rdtest::TestExchangePrivateKey, sizeof rdtest::TestExchangePrivateKey,
                                             true);
        exchange.Load(exchangeSource);
        CryptoPP::ArraySource signatureSource(rdtest::TestSignaturePrivateKey, sizeof rdtest::TestSignaturePrivateKey,
                                              true);
        signature.Load(signatureSource);
        exchangePublic = CryptoPP::RSA::PublicKey(exchange);
        signaturePublic = CryptoPP::RSA::PublicKey(signature);
    }
};

constexpr size_t kUnit = 48;
constexpr size_t kMaterial = 152;
constexpr size_t kBlock = 128;

void BM_CryptoPP(benchmark::State& state)
{
    static const DirectKeys keys;
    CryptoPP::AutoSeededRandomPool random;
    const uint8_t text[5] = {'R', 'D', 'M', 'K', 0};
    for (auto _ : state) {
        // Initiator: key units for both directions, the confirmation text, the envelope.
        std::array<uint8_t, 2 * kUnit> units;
        random.GenerateBlock(units.data(), units.size());
        CryptoPP::OFB_Mode<CryptoPP::AES>::Encryption outgoing(units.data(), 32, units.data() + 32);
        CryptoPP::OFB_Mode<CryptoPP::AES>::Encryption incoming(units.data() + kUnit, 32, units.data() + kUnit + 32);
        uint8_t confirmation[5];
        outgoing.ProcessData(confirmation, text, sizeof text);

        std::array<uint8_t, kMaterial> material{};
        std::copy_n(units.begin(), kUnit, material.begin());
        std::copy_n(units.begin() + kUnit, kUnit, material.begin() + 76);
        CryptoPP::RSAES_PKCS1v15_Encryptor encryptor(keys.exchangePublic);
        const size_t piece = encryptor.FixedMaxPlaintextLength();
        std::array<uint8_t, 2 * kBlock> envelope;
        for (size_t at = 0, block = 0; at < kMaterial; at += piece, ++block) {
            encryptor.Encrypt(random, material.data() + at, std::min(piece, kMaterial - at),
                              envelope.data() + block * kBlock);
            std::reverse(envelope.begin() + block * kBlock, envelope.begin() + (block + 1) * kBlock);
        }
        CryptoPP::RSASS<CryptoPP::PKCS1v15, CryptoPP::Weak::MD5>::Signer signer(keys.signature);
        std::array<uint8_t, kBlock> signature;
        signer.SignMessage(random, envelope.data(), envelope.size(), signature.data());
        std::reverse(signature.begin(), signature.end());

        // Responder: the signature, the two blocks, its two directions and the confirmation.
        std::reverse(signature.begin(), signature.end());
        CryptoPP::RSASS<CryptoPP::PKCS1v15, CryptoPP::Weak::MD5>::Verifier verifier(keys.signaturePublic);
        bool good = verifier.VerifyMessage(envelope.data(), envelope.size(), signature.data(), signature.size());
        CryptoPP::RSAES_PKCS1v15_Decryptor decryptor(keys.exchange);
        std::array<uint8_t, kMaterial + kBlock> plain{};
        size_t plainLength = 0;
        for (size_t block = 0; block < 2; ++block) {
            std::reverse(envelope.begin() + block * kBlock, envelope.begin() + (block + 1) * kBlock);
            const CryptoPP::DecodingResult result =
                decryptor.Decrypt(random, envelope.data() + block * kBlock, kBlock, plain.data() + plainLength);
            good = good && result.isValidCoding;
            plainLength += result.messageLength;
        }
        CryptoPP::OFB_Mode<CryptoPP::AES>::Decryption fromInitiator(plain.data(), 32, plain.data() + 32);
        CryptoPP::OFB_Mode<CryptoPP::AES>::Encryption toInitiator(plain.data() + 76, 32, plain.data() + 76 + 32);
        uint8_t checked[5];
        fromInitiator.ProcessData(checked, confirmation, sizeof confirmation);
        if (!good || plainLength != kMaterial || std::memcmp(checked, text, sizeof text) != 0) {
            state.SkipWithError("the direct exchange did not check out");
            break;
        }
        benchmark::DoNotOptimize(incoming);
        benchmark::DoNotOptimize(toInitiator);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

} // namespace

int main(int argc, char** argv)
{
    rdhelper::CLogging::Instance().SetLogLevel(1000);
    benchmark::Initialize(&argc, argv);
    if (!rdhelper::CEncryption::SetPrivateKeys(rdtest::TestExchangePrivateKey, sizeof rdtest::TestExchangePrivateKey,
                                               rdtest::TestSignaturePrivateKey,
                                               sizeof rdtest::TestSignaturePrivateKey)) {
        std::fprintf(stderr, "the test key pairs did not load\n");
        return 1;
    }
    rdbench::RegisterRounds({{"ours", BM_Ours}, {"crypto++", BM_CryptoPP}},
                            [](benchmark::internal::Benchmark& run, const rdbench::RoundEntry&) {
                                run.Unit(benchmark::kMicrosecond)->MinTime(0.5);
                            });
    rdbench::RateReporter reporter("items_per_second");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double ours = reporter.Median("ours");
    const double yardstick = reporter.Median("crypto++");
    std::printf("V1 exchange (medians of %d rounds): ours %.0f exchanges/s, Crypto++ direct %.0f exchanges/s, "
                "ours takes %.2fx the primitives' time\n",
                rdbench::kRounds, ours, yardstick, rdbench::Ratio(yardstick, ours));
    benchmark::Shutdown();
    return 0;
}
