// A meeting's version-3 session key handed over: the organizer's record produces the blob for a
// participant (PSS-SHA-512 signature with a 2048-bit key, OAEP-SHA-1 encryption for a 2048-bit
// receiver), the participant's record reads, checks and installs it. The yardstick calls the same
// Crypto++ schemes on the same keys and sizes directly (sign and encrypt, decrypt and verify, the
// key and IV into an OFB context). Both run in alternating batches; the verdict is printed last.
#include "core/BCommand.h"
#include "core/ByteArrayTuple.h"
#include "core/CLogging.h"
#include "crypto/CAESEncryption.h"
#include "crypto/CryptoKeyRSA.h"
#include "network/CSignedAndCryptedSessionKey.h"
#include "network/RDSessionInformation.h"
#include "network/RDSessionInformationManager.h"
#include "network/SessionControl.h"
#include "network/SessionMembers.h"

#include "../tests/support/SessionKeyTestKeys.h"
#include "support/PairedBatches.h"
#include "support/TargetVerdicts.h"

#include <benchmark/benchmark.h>
#include <cryptopp/aes.h>
#include <cryptopp/modes.h>
#include <cryptopp/osrng.h>
#include <cryptopp/pssr.h>
#include <cryptopp/rsa.h>
#include <cryptopp/sha.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace {

constexpr uint32_t kOrganizer = 1000;
constexpr uint32_t kParticipant = 2000;

// Ends nothing: a failed check would only be counted.
class QuietSessionControl : public rdnetwork::SessionControl {
public:
    using SessionControl::SessionControl;
    void EndSession(uint32_t) override { ++ended; }
    int ended = 0;
};

struct Fixture {
    std::shared_ptr<rdencrypt::CryptoKeyRSA> organizerKey = rdtest::SessionKeySenderKey();
    std::shared_ptr<rdencrypt::CryptoKeyRSA> participantKey = rdtest::SessionKeyOtherKey();
    rdnetwork::RDSessionInformationManager registry;
    std::shared_ptr<rdnetwork::RDSessionInformation> organizer = Side(kOrganizer);
    std::shared_ptr<rdnetwork::RDSessionInformation> participant = Side(kParticipant);
    QuietSessionControl* participantControl = nullptr;
    rdhelper::BCommand result{2, 8};

    Fixture()
    {
        auto key = std::make_shared<rdhelper::CAESEncryption>();
        key->GenerateKeys();
        organizer->SessionKey = key;
        auto control = std::make_unique<QuietSessionControl>(*participant);
        participantControl = control.get();
        participant->SessionControlMember = std::move(control);
    }
    std::shared_ptr<rdnetwork::RDSessionInformation> Side(uint32_t ownID)
    {
        auto record = registry.CreateSession(0);
        record->OwnID = ownID;
        record->IsMeeting = true;
        return record;
    }
};

Fixture& Shared()
{
    static Fixture fixture;
    return fixture;
}

void HandOverOurs(Fixture& f)
{
    rdhelper::ByteArrayTuple blob;
    f.organizer->MeetingAuthenticationMember->SendSignedAndCryptedSessionKeyV3(
        f.organizer, f.organizerKey, f.participantKey, kParticipant,
        [&blob](const rdhelper::ByteArrayTuple& made) { blob = made; });
    const auto key = rdnetwork::SignedAndCryptedSessionKey::FromBinaryData(blob.length, blob.data);
    f.participant->SessionKey.reset();
    f.participant->MeetingAuthenticationMember->DecryptSessionKeyV3(f.participant, f.participantKey, f.organizerKey,
                                                                    kOrganizer, kParticipant, key, f.result);
    if (!f.participant->SessionKey)
        throw std::runtime_error("the blob did not check out");
    benchmark::DoNotOptimize(f.participant->SessionKey.get());
}

using Pss = CryptoPP::RSASS<CryptoPP::PSS, CryptoPP::SHA512>;

void HandOverCryptoPP(const Fixture& f)
{
    const CryptoPP::InvertibleRSAFunction& signing = *f.organizerKey->GetPrivateKey();
    const CryptoPP::RSAFunction& verifying = *f.organizerKey->GetPublicKey();
    const CryptoPP::RSAFunction& encrypting = *f.participantKey->GetPublicKey();
    const CryptoPP::InvertibleRSAFunction& decrypting = *f.participantKey->GetPrivateKey();
    CryptoPP::AutoSeededRandomPool random;
    std::array<uint8_t, 312> plain{};
    std::memcpy(plain.data(), &kOrganizer, 4);
    std::memcpy(plain.data() + 4, &kParticipant, 4);
    uint32_t length = 48;
    f.organizer->SessionKey->GetKey(plain.data() + 8, length);
    const Pss::Signer signer(signing);
    signer.SignMessage(random, plain.data(), 56, plain.data() + 56);
    const CryptoPP::RSAES_OAEP_SHA_Encryptor encryptor(encrypting);
    const size_t piece = encryptor.FixedMaxPlaintextLength();
    const size_t block = encryptor.FixedCiphertextLength();
    std::array<uint8_t, 516> blob{3};
    for (size_t at = 0, n = 0; at < plain.size(); at += piece, ++n)
        encryptor.Encrypt(random, plain.data() + at, std::min(piece, plain.size() - at), blob.data() + 4 + n * block);

    const CryptoPP::RSAES_OAEP_SHA_Decryptor decryptor(decrypting);
    std::array<uint8_t, 2 * 214> opened{};
    size_t openedLength = 0;
    bool good = true;
    for (size_t at = 4; at < blob.size(); at += block) {
        const CryptoPP::DecodingResult decoded = decryptor.Decrypt(random, blob.data() + at, block, opened.data() + openedLength);
        good = good && decoded.isValidCoding;
        openedLength += decoded.messageLength;
    }
    good = good && openedLength == 312 && std::memcmp(opened.data(), &kOrganizer, 4) == 0 &&
           std::memcmp(opened.data() + 4, &kParticipant, 4) == 0;
    const Pss::Verifier verifier(verifying);
    good = good && verifier.VerifyMessage(opened.data(), 56, opened.data() + 56, 256);
    CryptoPP::OFB_Mode<CryptoPP::AES>::Encryption installed(opened.data() + 8, 32, opened.data() + 40);
    if (!good)
        throw std::runtime_error("the direct blob did not check out");
    benchmark::DoNotOptimize(installed);
}

void BM_HandOverPaired(benchmark::State& state)
{
    Fixture& f = Shared();
    rdbench::RunPairedBatches(
        state, 4, 0, [&f] { HandOverOurs(f); }, [&f] { HandOverCryptoPP(f); });
    if (f.participantControl->ended)
        state.SkipWithError("a check ended the session");
}
BENCHMARK(BM_HandOverPaired)->Name("v3key/paired")->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

int main(int argc, char** argv)
{
    rdhelper::CLogging::Instance().SetLogLevel(1000);
    Shared();
    return rdbench::RunWithTargets(
        argc, argv,
        {{"v3key/paired", "meeting key V3 produced + checked beside raw PSS/OAEP sign, encrypt, decrypt, verify",
          1.2}});
}
