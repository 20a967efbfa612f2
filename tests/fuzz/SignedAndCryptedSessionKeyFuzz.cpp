// Arbitrary bytes as a received signed and encrypted session key blob: the reader, then the check
// of whatever version it found, with the keys of a genuine exchange (the seeds are blobs made with
// them by the program's own writers). The reader's version and state must match the version word;
// a check must end in a state of its own, leave the shared bytes unchanged and install a cipher
// only with state 1. The keys are fixed and loaded once; each input makes only its key object.
#include "core/CLogging.h"
#include "crypto/CAESEncryption.h"
#include "crypto/CEncryption.h"
#include "network/CSignedAndCryptedSessionKey.h"

#include "../support/MasterKeyPairs.h"
#include "../support/QuietLogging.h"
#include "../support/SessionKeyTestKeys.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

using rdnetwork::CSignedAndCryptedSessionKey;
using Key = CSignedAndCryptedSessionKey;

namespace {

// The IDs the seeds are made for.
constexpr uint32_t kSenderID = 1000;
constexpr uint32_t kReceiverID = 2000;

struct Fixture {
    Fixture()
    {
        if (!rdhelper::CEncryption::SetPrivateKeys(rdtest::TestExchangePrivateKey, sizeof rdtest::TestExchangePrivateKey,
                                                   rdtest::TestSignaturePrivateKey,
                                                   sizeof rdtest::TestSignaturePrivateKey))
            std::abort();
        std::vector<uint8_t> blob(rdhelper::CEncryption::PublicKeyBlobSize);
        uint32_t length = uint32_t(blob.size());
        if (!rdhelper::CEncryption::ExportPublicKey(rdhelper::CEncryption::KeyKindSignature, blob.data(), length) ||
            !senderSignature.ReadPartnerSignatureKey(blob.data(), length))
            std::abort();
    }
    rdhelper::CAESEncryption senderSignature;
    std::shared_ptr<rdencrypt::CryptoKey> senderKey = rdtest::SessionKeySenderKey();
    std::shared_ptr<rdencrypt::CryptoKey> receiverKey = rdtest::SessionKeyReceiverKey();
};

Fixture& TheFixture()
{
    static auto* fixture = new Fixture;
    return *fixture;
}

uint32_t U32(const uint8_t* at) { return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24; }

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdtest::SwitchLoggingOff();
    TheFixture();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4096)
        return 0;
    Fixture& fixture = TheFixture();
    const std::shared_ptr<uint8_t[]> bytes(new uint8_t[size ? size : 1]);
    std::copy(data, data + size, bytes.get());

    const auto key = rdnetwork::SignedAndCryptedSessionKey::FromBinaryData(uint32_t(size), bytes);
    if (!key || key->GetEncryption())
        std::abort();
    if (size < 4) {
        if (key->GetVersion() != 0 || key->GetState() != Key::StateNone || key->GetBinaryData().data)
            std::abort();
        return 0;
    }
    if (key->GetBinaryData().data != bytes || key->GetBinaryData().length != size)
        std::abort();
    const uint32_t version = U32(data);
    const int32_t expected = version == 1 || version == 3 ? Key::StateLoaded
                             : version == 2               ? Key::StateWrongData
                                                          : Key::StateUnknownVersion;
    if (key->GetState() != expected || key->GetVersion() != (version <= 3 ? int32_t(version) : 0))
        std::abort();

    if (version == 1)
        std::static_pointer_cast<rdnetwork::CSignedAndCryptedSessionKeyV1>(key)->DecryptAndCheck(
            fixture.senderSignature, kSenderID, kReceiverID);
    else if (version == 3)
        std::static_pointer_cast<rdnetwork::CSignedAndCryptedSessionKeyV3>(key)->DecryptAndCheck(
            fixture.senderKey, fixture.receiverKey, kSenderID, kReceiverID);
    else
        return 0;

    const int32_t state = key->GetState();
    if (state < Key::StateReady || state > Key::StateWrongReceiver)
        std::abort();
    if ((state == Key::StateReady) != bool(key->GetEncryption()))
        std::abort();
    if (std::memcmp(bytes.get(), data, size) != 0)
        std::abort();
    return 0;
}
