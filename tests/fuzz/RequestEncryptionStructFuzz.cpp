// Arbitrary bytes as the payload of a session-key request, read into the request structure and
// handed to a responder that holds the partner's signature key. The reader takes exactly the
// first 532 bytes (the rest of a shorter payload reads as zero) and writes them back unchanged;
// the responder reports exactly one result, and success only with both key units in place.
//
// One session record and transport serve every input: making the record's 28 members took most
// of each input's time. Each input gets a negotiation of its own and, at its end, puts back the
// record's encryption status and session key, the two things the responder changes.
#include "../support/MasterKeyPairs.h"
#include "../support/SilentRemoteSession.h"
#include "StrandPool.h"
#include "core/CCommand.h"
#include "core/CLogging.h"
#include "crypto/CAESEncryption.h"
#include "crypto/CEncryption.h"
#include "network/CCommandReceiver.h"
#include "network/NegotiateEncryptionV1.h"
#include "network/RDSessionInformation.h"
#include "network/RDSessionInformationManager.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

using rdnetwork::EncryptionNegotiation;
using rdnetwork::RequestEncryptionStruct;

namespace {

void CheckReader(const uint8_t* data, size_t size)
{
    const auto request = RequestEncryptionStruct::FromBytes(data, size);
    const auto written = request.ToBytes();
    const size_t kept = std::min<size_t>(size, RequestEncryptionStruct::kSize);
    if (!std::equal(data, data + kept, written.begin()) ||
        !std::all_of(written.begin() + kept, written.end(), [](uint8_t b) { return b == 0; }))
        std::abort();
}

bool HasKeyUnits(const rdhelper::CAESEncryption& cipher)
{
    uint8_t unit[48];
    uint32_t length = sizeof unit;
    uint32_t length2 = sizeof unit;
    return cipher.GetKey(unit, length) && cipher.GetKey2(unit, length2);
}

struct Fixture {
    rdnetwork::RDSessionInformationManager registry;
    std::shared_ptr<rdtest::SilentRemoteSession> transport = std::make_shared<rdtest::SilentRemoteSession>();
    std::shared_ptr<rdnetwork::RDSessionInformation> record = registry.CreateSession(0);

    Fixture()
    {
        record->RemoteSession = transport;
        // The partner's signature key is ours: the seeds' requests are signed with it.
        std::vector<uint8_t> signatureKey(rdhelper::CEncryption::PublicKeyBlobSize);
        uint32_t keyLength = uint32_t(signatureKey.size());
        if (!rdhelper::CEncryption::ExportPublicKey(rdhelper::CEncryption::KeyKindSignature, signatureKey.data(),
                                                    keyLength))
            std::abort();
        record->RequestBuffer = rdhelper::ByteArrayTuple::Allocate(keyLength);
        std::copy_n(signatureKey.begin(), keyLength, record->RequestBuffer.data.get());
    }

    // Within the input that set them, so that the key it made is freed by the input itself.
    void Reset()
    {
        record->EncryptionStatus = EncryptionNegotiation::kStatusNoKey;
        record->SessionKey.reset();
    }
};

Fixture& Shared()
{
    static Fixture* fixture = new Fixture;
    return *fixture;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdtest::FillStrandPool();
    rdhelper::CLogging::Instance().SetLogLevel(1000);
    if (!rdhelper::CEncryption::SetPrivateKeys(rdtest::TestExchangePrivateKey, sizeof rdtest::TestExchangePrivateKey,
                                               rdtest::TestSignaturePrivateKey, sizeof rdtest::TestSignaturePrivateKey))
        std::abort();
    Shared();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CheckReader(data, size);
    if (size > rdhelper::CCommand::MaxPayloadLength)
        return 0;

    Fixture& fixture = Shared();
    const auto& record = fixture.record;
    {
        int results = 0;
        bool success = false;
        const auto negotiation = EncryptionNegotiation::Create(
            EncryptionNegotiation::kVersion1, record, EncryptionNegotiation::kRoleResponder, [&](bool ok) {
                ++results;
                success = ok;
            });
        const rdhelper::CCommand command(EncryptionNegotiation::kCmdRequestEncryption, data, uint32_t(size));
        if (!record->CCommandReceiverMember->ReceiveCCommand(command) || results != 1)
            std::abort();
        if (success && (record->EncryptionStatus.load() != EncryptionNegotiation::kStatusKeyInPlace ||
                        !record->SessionKey || !HasKeyUnits(*record->SessionKey)))
            std::abort();
    }
    fixture.Reset();
    return 0;
}
