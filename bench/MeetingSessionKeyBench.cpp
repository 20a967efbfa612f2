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
#include "support/RawKeyBlobYardstick.h"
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
        // The organizer's meeting versions, which the hand-over checks.
        result.SetParamU32(111, 25);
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

void HandOverCryptoPP(const Fixture& f)
{
    std::array<uint8_t, 48> key{};
    uint32_t length = uint32_t(key.size());
    f.organizer->SessionKey->GetKey(key.data(), length);
    if (!rdbench::RawKeyBlobRoundTrip(*f.organizerKey->GetPrivateKey(), *f.organizerKey->GetPublicKey(),
                                      *f.participantKey->GetPublicKey(), *f.participantKey->GetPrivateKey(), kOrganizer,
                                      kParticipant, key.data()))
        throw std::runtime_error("the direct blob did not check out");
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
