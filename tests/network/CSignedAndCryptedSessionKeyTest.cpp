#include "network/CSignedAndCryptedSessionKey.h"

#include "core/ByteBuffer.h"
#include "crypto/CAESEncryption.h"
#include "crypto/CEncryption.h"
#include "crypto/CipherStoredData.h"
#include "crypto/CryptoKeyRSA.h"
#include "support/FixedRsaKeys.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"
#include "support/MasterKeyPairs.h"
#include "support/SessionKeyTestKeys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

using rdhelper::ByteArrayTuple;
using rdhelper::ByteBuffer;
using rdhelper::CAESEncryption;
using rdhelper::CEncryption;
using rdnetwork::CSignedAndCryptedSessionKey;
using rdnetwork::CSignedAndCryptedSessionKeyV1;
using rdnetwork::CSignedAndCryptedSessionKeyV2;
using rdnetwork::CSignedAndCryptedSessionKeyV3;
using rdnetwork::SignedAndCryptedSessionKey;
using Key = CSignedAndCryptedSessionKey;
using Bytes = std::vector<uint8_t>;

namespace csignedandcryptedsessionkeytest {
namespace {

constexpr uint32_t kSender = 1000;
constexpr uint32_t kReceiver = 2000;
constexpr int32_t kAnyRefusal = -1;

Bytes KeyMaterial(const CAESEncryption& cipher)
{
    Bytes out(CAESEncryption::KeyMaterialSize);
    uint32_t length = uint32_t(out.size());
    if (!cipher.GetKey(out.data(), length))
        return {};
    out.resize(length);
    return out;
}

Bytes Of(const ByteArrayTuple& tuple) { return Bytes(tuple.begin(), tuple.end()); }

ByteArrayTuple Tuple(const Bytes& bytes)
{
    auto tuple = ByteArrayTuple::Allocate(uint32_t(bytes.size()));
    std::copy(bytes.begin(), bytes.end(), tuple.data.get());
    return tuple;
}

uint32_t U32(const uint8_t* at) { return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24; }

Bytes OwnPublicBlob(int kind)
{
    Bytes blob(CEncryption::PublicKeyBlobSize);
    uint32_t length = uint32_t(blob.size());
    EXPECT_TRUE(CEncryption::ExportPublicKey(kind, blob.data(), length));
    blob.resize(length);
    return blob;
}

// This process plays both sides: its legacy key pairs are the sender's and the receiver's, and
// the version-3 keys are fixed pairs.
class SignedAndCryptedSessionKeyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(CEncryption::SetPrivateKeys(rdtest::TestExchangePrivateKey, sizeof rdtest::TestExchangePrivateKey,
                                                rdtest::TestSignaturePrivateKey,
                                                sizeof rdtest::TestSignaturePrivateKey));
        sender->GenerateKeys();
        const Bytes exchange = OwnPublicBlob(0);
        ASSERT_TRUE(sender->ReadPartnerPublicKey(exchange.data(), uint32_t(exchange.size())));
        const Bytes signature = OwnPublicBlob(CEncryption::KeyKindSignature);
        ASSERT_TRUE(senderSignature.ReadPartnerSignatureKey(signature.data(), uint32_t(signature.size())));
    }

    std::shared_ptr<Key> Reread(const std::shared_ptr<Key>& created) const
    {
        const ByteArrayTuple blob = created->GetBinaryData();
        return SignedAndCryptedSessionKey::FromBinaryData(blob.length, blob.data);
    }
    std::shared_ptr<Key> Reread(const Bytes& bytes) const
    {
        const ByteArrayTuple blob = Tuple(bytes);
        return SignedAndCryptedSessionKey::FromBinaryData(blob.length, blob.data);
    }

    // Checks a read key of version 1 or 3 with the sender's keys, or those given.
    int32_t Check(const std::shared_ptr<Key>& read, uint32_t senderID = kSender, uint32_t receiverID = kReceiver)
    {
        if (read->GetVersion() == 1)
            std::static_pointer_cast<CSignedAndCryptedSessionKeyV1>(read)->DecryptAndCheck(senderSignature, senderID,
                                                                                           receiverID);
        else
            std::static_pointer_cast<CSignedAndCryptedSessionKeyV3>(read)->DecryptAndCheck(
                rdtest::SessionKeySenderKey(), receiverKey, senderID, receiverID);
        return read->GetState();
    }

    std::shared_ptr<Key> Create(int version)
    {
        if (version == 1)
            return CSignedAndCryptedSessionKeyV1::Create(sender, kSender, kReceiver);
        return CSignedAndCryptedSessionKeyV3::Create(sender, kSender, kReceiver, receiverKey,
                                                     rdtest::SessionKeySenderKey());
    }

    std::shared_ptr<CAESEncryption> sender = std::make_shared<CAESEncryption>();
    // Holds the sender's legacy signature key, as the receiver loads it from the master.
    CAESEncryption senderSignature;
    std::shared_ptr<rdencrypt::CryptoKey> receiverKey = rdtest::SessionKeyReceiverKey();
};

TEST_F(SignedAndCryptedSessionKeyTest, RoundTripsInstallTheSendersKeyAndIV)
{
    struct Case {
        int version;
        std::shared_ptr<rdencrypt::CryptoKey> receiver;
        uint32_t blobSize;
    };
    const Case cases[] = {
        {1, nullptr, 260},
        {3, rdtest::SessionKeyReceiverKey(), 516}, // 1024 bits: four OAEP blocks
        {3, rdtest::SessionKeyOtherKey(), 516},    // 2048 bits: two
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.version) + (c.receiver == rdtest::SessionKeyOtherKey() ? " 2048" : ""));
        if (c.receiver)
            receiverKey = c.receiver;
        const auto created = Create(c.version);
        ASSERT_EQ(created->GetState(), Key::StateReady);
        EXPECT_EQ(created->GetVersion(), c.version);
        EXPECT_FALSE(created->GetEncryption());
        const ByteArrayTuple blob = created->GetBinaryData();
        ASSERT_EQ(blob.length, c.blobSize);
        EXPECT_EQ(U32(blob.begin()), uint32_t(c.version));

        const auto read = Reread(created);
        EXPECT_EQ(read->GetState(), Key::StateLoaded);
        EXPECT_EQ(read->GetVersion(), c.version);
        EXPECT_EQ(read->GetBinaryData().data, blob.data) << "the reader shares the caller's bytes";
        EXPECT_EQ(Check(read), Key::StateReady);
        ASSERT_TRUE(read->GetEncryption());
        EXPECT_EQ(KeyMaterial(*read->GetEncryption()), KeyMaterial(*sender));
        EXPECT_EQ(Of(read->GetBinaryData()), Of(blob)) << "checking leaves the shared bytes as they were";

        // The installed cipher runs the sender's key stream.
        Bytes text(100, 0x5a), mirrored = text;
        sender->Crypt(text.data(), uint32_t(text.size()), 7);
        read->GetEncryption()->Crypt(mirrored.data(), uint32_t(mirrored.size()), 7);
        EXPECT_EQ(text, mirrored);
    }
}

TEST_F(SignedAndCryptedSessionKeyTest, VersionTwoIsTheSignedDataUnderTheSharedCipher)
{
    rdtest::LogCapture log(300);
    const auto shared = std::make_shared<CAESEncryption>();
    shared->GenerateKeys();
    const auto mirror = std::make_shared<CAESEncryption>();
    ASSERT_TRUE(mirror->SetKey(KeyMaterial(*shared).data(), CAESEncryption::KeyMaterialSize));

    const auto created = CSignedAndCryptedSessionKeyV2::Create(sender, kSender, kReceiver, shared);
    ASSERT_EQ(created->GetState(), Key::StateReady);
    EXPECT_EQ(created->GetVersion(), 2);
    Bytes blob = Of(created->GetBinaryData());
    ASSERT_EQ(blob.size(), 188u);
    EXPECT_EQ(U32(blob.data()), 2u);

    ASSERT_TRUE(mirror->Crypt(blob.data() + 4, 184, 0));
    const uint8_t* plain = blob.data() + 4;
    EXPECT_EQ(U32(plain), kSender);
    EXPECT_EQ(U32(plain + 4), kReceiver);
    EXPECT_EQ(Bytes(plain + 8, plain + 56), KeyMaterial(*sender));
    EXPECT_TRUE(senderSignature.VerifySignature(plain, 56, blob.data() + 60, 128));

    // There is no reader for it.
    const auto read = Reread(Of(created->GetBinaryData()));
    EXPECT_EQ(read->GetVersion(), 2);
    EXPECT_EQ(read->GetState(), Key::StateWrongData);
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "!! SignedAndCryptedSessionKey::FromBinaryData(): unexpected version 2"), 1);

    for (const auto& broken : {std::shared_ptr<CAESEncryption>(), std::make_shared<CAESEncryption>()}) {
        const auto failed = CSignedAndCryptedSessionKeyV2::Create(sender, kSender, kReceiver, broken);
        EXPECT_EQ(failed->GetState(), Key::StateCryptFailed);
        EXPECT_EQ(failed->GetBinaryData().length, 0u);
    }
}

TEST_F(SignedAndCryptedSessionKeyTest, ReaderSaysWhatItFound)
{
    struct Case {
        Bytes bytes;
        int32_t version;
        int32_t state;
        bool hasData;
        std::string line;
    };
    const Case cases[] = {
        {{}, 0, Key::StateNone, false, ""},
        {{1}, 0, Key::StateNone, false, ""},
        {{1, 0, 0}, 0, Key::StateNone, false, ""},
        {{1, 0, 0, 0}, 1, Key::StateLoaded, true, ""},
        {{3, 0, 0, 0, 9}, 3, Key::StateLoaded, true, ""},
        {{2, 0, 0, 0}, 2, Key::StateWrongData, true, "!! SignedAndCryptedSessionKey::FromBinaryData(): unexpected version 2"},
        {{9, 0, 0, 0}, 0, Key::StateUnknownVersion, true, "!! SignedAndCryptedSessionKey::FromBinaryData(): unknown version 9"},
        {{0, 0, 0, 1}, 0, Key::StateUnknownVersion, true, "unknown version 16777216"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes.size());
        rdtest::LogCapture log(300);
        const auto read = Reread(c.bytes);
        EXPECT_EQ(read->GetVersion(), c.version);
        EXPECT_EQ(read->GetState(), c.state);
        EXPECT_EQ(read->GetBinaryData().length, c.hasData ? c.bytes.size() : 0u);
        EXPECT_EQ(bool(read->GetBinaryData().data), c.hasData);
        EXPECT_FALSE(read->GetEncryption());
        if (!c.line.empty()) {
            EXPECT_EQ(rdtest::CountContaining(log.Lines(), c.line), 1);
        }
    }
}

TEST_F(SignedAndCryptedSessionKeyTest, BlobsOfTheWrongLengthAreNotDecrypted)
{
    Bytes v1 = Of(Create(1)->GetBinaryData());
    Bytes v3 = Of(Create(3)->GetBinaryData());
    struct Case {
        Bytes bytes;
        std::string line;
    };
    const Case cases[] = {
        {{1, 0, 0, 0}, "CSignedAndCryptedSessionKeyV1::DecryptAndCheck(): wrong datalen=4"},
        {Bytes(v1.begin(), v1.end() - 1), "CSignedAndCryptedSessionKeyV1::DecryptAndCheck(): wrong datalen=259"},
        {[&] { Bytes b = v1; b.push_back(0); return b; }(), "CSignedAndCryptedSessionKeyV1::DecryptAndCheck(): wrong datalen=261"},
        {Bytes(v3.begin(), v3.end() - 1), "CSignedAndCryptedSessionKeyV3::DecryptAndCheck(): wrong datalen=515"},
        {[&] { Bytes b = v3; b.push_back(0); return b; }(), "CSignedAndCryptedSessionKeyV3::DecryptAndCheck(): wrong datalen=517"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        rdtest::LogCapture log(300);
        const auto read = Reread(c.bytes);
        ASSERT_EQ(read->GetState(), Key::StateLoaded);
        EXPECT_EQ(Check(read), Key::StateWrongData);
        EXPECT_FALSE(read->GetEncryption());
        EXPECT_EQ(rdtest::CountContaining(log.Lines(), "!! " + c.line), 1);
    }
}

TEST_F(SignedAndCryptedSessionKeyTest, IDsAreCheckedSenderFirstThenTheSignature)
{
    for (int version : {1, 3}) {
        SCOPED_TRACE(version);
        const Bytes blob = Of(Create(version)->GetBinaryData());
        EXPECT_EQ(Check(Reread(blob), kSender, kReceiver + 1), Key::StateWrongReceiver);
        EXPECT_EQ(Check(Reread(blob), kSender + 1, kReceiver), Key::StateWrongSender);
        EXPECT_EQ(Check(Reread(blob), kSender + 1, kReceiver + 1), Key::StateWrongSender);
    }

    // A signature key other than the sender's.
    rdtest::LogCapture log(300);
    const auto v3 = Reread(Of(Create(3)->GetBinaryData()));
    std::static_pointer_cast<CSignedAndCryptedSessionKeyV3>(v3)->DecryptAndCheck(rdtest::SessionKeyOtherKey(),
                                                                                receiverKey, kSender, kReceiver);
    EXPECT_EQ(v3->GetState(), Key::StateSignatureFailed);
    EXPECT_FALSE(v3->GetEncryption());
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "!! CSignedAndCryptedSessionKeyV3::DecryptAndCheck: Verify failed"), 1);

    // The legacy exchange key in place of the legacy signature key.
    CAESEncryption wrong;
    const Bytes exchange = OwnPublicBlob(0);
    ASSERT_TRUE(wrong.ReadPartnerSignatureKey(exchange.data(), uint32_t(exchange.size())));
    const auto v1 = Reread(Of(Create(1)->GetBinaryData()));
    std::static_pointer_cast<CSignedAndCryptedSessionKeyV1>(v1)->DecryptAndCheck(wrong, kSender, kReceiver);
    EXPECT_EQ(v1->GetState(), Key::StateSignatureFailed);
    EXPECT_FALSE(v1->GetEncryption());
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "!! CSignedAndCryptedSessionKeyV1::DecryptAndCheck: VerifySignature failed"),
              1);
}

// Re-encrypts a changed plaintext for the receiver, as someone who knows only the receiver's
// public key can.
Bytes ReencryptV1(const Bytes& blob, const std::function<void(Bytes&)>& change)
{
    Bytes plain(blob.begin() + 4, blob.end());
    uint32_t length = uint32_t(plain.size());
    EXPECT_TRUE(CEncryption::RSADecrypt(plain.data(), length));
    plain.resize(length);
    change(plain);
    CEncryption toReceiver;
    const Bytes exchange = OwnPublicBlob(0);
    EXPECT_TRUE(toReceiver.ReadPartnerPublicKey(exchange.data(), uint32_t(exchange.size())));
    length = uint32_t(plain.size());
    plain.resize(512);
    EXPECT_TRUE(toReceiver.RSAEncrypt(plain.data(), length, 512));
    plain.resize(length);
    Bytes out(4 + plain.size());
    std::copy_n(blob.begin(), 4, out.begin());
    std::copy(plain.begin(), plain.end(), out.begin() + 4);
    return out;
}

Bytes ReencryptV3(const Bytes& blob, const std::shared_ptr<rdencrypt::CryptoKey>& receiver,
                  const std::function<void(Bytes&)>& change)
{
    const ByteBuffer decrypted = rdencrypt::CipherRSA(receiver).Decrypt(ByteBuffer(blob.data() + 4, uint32_t(blob.size() - 4)));
    Bytes plain(decrypted.GetData().get(), decrypted.GetData().get() + decrypted.GetLength());
    change(plain);
    const ByteBuffer encrypted = rdencrypt::CipherRSA(receiver).Encrypt(ByteBuffer(plain.data(), uint32_t(plain.size())));
    Bytes out(4 + encrypted.GetLength());
    std::copy_n(blob.begin(), 4, out.begin());
    std::copy_n(encrypted.GetData().get(), encrypted.GetLength(), out.begin() + 4);
    return out;
}

TEST_F(SignedAndCryptedSessionKeyTest, TamperedBlobsAreRefused)
{
    const auto flip = [](size_t at) { return [at](Bytes& b) { b.at(at) ^= 0x01; }; };
    for (int version : {1, 3}) {
        SCOPED_TRACE(version);
        const Bytes blob = Of(Create(version)->GetBinaryData());
        const auto changed = [&](const std::function<void(Bytes&)>& change) {
            return version == 1 ? ReencryptV1(blob, change) : ReencryptV3(blob, receiverKey, change);
        };
        // A changed PKCS #1 v1.5 block decodes by chance about once in 10^5; OAEP practically never.
        const int32_t garbled = version == 1 ? kAnyRefusal : Key::StateCryptFailed;
        struct Case {
            const char* what;
            Bytes bytes;
            int32_t state;
        };
        const Case cases[] = {
            {"cipher text, first block", [&] { Bytes b = blob; b[5] ^= 0x80; return b; }(), garbled},
            {"cipher text, last byte", [&] { Bytes b = blob; b.back() ^= 0x01; return b; }(), garbled},
            {"key byte under a valid encryption", changed(flip(8)), Key::StateSignatureFailed},
            {"IV byte under a valid encryption", changed(flip(55)), Key::StateSignatureFailed},
            {"signature byte under a valid encryption", changed(flip(60)), Key::StateSignatureFailed},
            {"receiver ID under a valid encryption", changed(flip(4)), Key::StateWrongReceiver},
            {"plaintext one byte short", changed([](Bytes& b) { b.pop_back(); }), Key::StateWrongData},
            {"plaintext one byte long", changed([](Bytes& b) { b.push_back(0); }), Key::StateWrongData},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            const auto read = Reread(c.bytes);
            ASSERT_EQ(read->GetState(), Key::StateLoaded);
            const int32_t state = Check(read);
            if (c.state != kAnyRefusal) {
                EXPECT_EQ(state, c.state);
            }
            EXPECT_NE(state, Key::StateReady);
            EXPECT_FALSE(read->GetEncryption());
        }
    }
}

// Each failing step of creating a version-3 blob ends there with its state: no blob, and never
// state 1 after it.
TEST_F(SignedAndCryptedSessionKeyTest, VersionThreeCreateStopsAtTheFailingStep)
{
    const auto keyless = std::make_shared<CAESEncryption>();
    const auto publicOnly = std::make_shared<rdencrypt::CryptoKeyRSA>(rdtest::SessionKeySenderKey()->ExportEncryptionKey());
    const auto sender1152 = rdtest::FixedRsaKey(1);
    struct Case {
        const char* what;
        std::shared_ptr<CAESEncryption> cipher;
        std::shared_ptr<rdencrypt::CryptoKey> receiver;
        std::shared_ptr<rdencrypt::CryptoKey> signer;
        int32_t state;
        std::string line;
    };
    const Case cases[] = {
        {"cipher without a key", keyless, receiverKey, rdtest::SessionKeySenderKey(), Key::StateWrongData, ""},
        {"no cipher", nullptr, receiverKey, rdtest::SessionKeySenderKey(), Key::StateWrongData, ""},
        {"no signature key", sender, receiverKey, nullptr, Key::StateSignatureFailed,
         "!! CSignedAndCryptedSessionKeyV3::Create(): Sign() exception: "},
        {"signature key without its private part", sender, receiverKey, publicOnly, Key::StateSignatureFailed,
         "!! CSignedAndCryptedSessionKeyV3::Create(): Sign() exception: "},
        {"signature of 144 bytes", sender, receiverKey, sender1152, Key::StateSignatureFailed,
         "!! CSignedAndCryptedSessionKeyV3::Create(): signature of 144 bytes"},
        {"no receiver key", sender, nullptr, rdtest::SessionKeySenderKey(), Key::StateCryptFailed,
         "!! CSignedAndCryptedSessionKeyV3::Create(): Encrypt() exception: "},
        {"cipher text of 576 bytes", sender, sender1152, rdtest::SessionKeySenderKey(), Key::StateCryptFailed,
         "!! CSignedAndCryptedSessionKeyV3::Create(): cipher text of 576 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rdtest::LogCapture log(300);
        const auto created = CSignedAndCryptedSessionKeyV3::Create(c.cipher, kSender, kReceiver, c.receiver, c.signer);
        EXPECT_EQ(created->GetVersion(), 3);
        EXPECT_EQ(created->GetState(), c.state);
        EXPECT_EQ(created->GetBinaryData().length, 0u);
        EXPECT_FALSE(created->GetBinaryData().data);
        if (!c.line.empty()) {
            EXPECT_EQ(rdtest::CountContaining(log.Lines(), c.line), 1);
        }
    }
}

TEST_F(SignedAndCryptedSessionKeyTest, VersionThreeCheckFailuresAreLoggedWithTheirStep)
{
    const Bytes blob = Of(Create(3)->GetBinaryData());
    const auto publicOnly = std::make_shared<rdencrypt::CryptoKeyRSA>(receiverKey->ExportEncryptionKey());
    struct Case {
        const char* what;
        std::shared_ptr<rdencrypt::CryptoKey> senderKey;
        std::shared_ptr<rdencrypt::CryptoKey> ownKey;
        int32_t state;
        std::string line;
    };
    const Case cases[] = {
        {"own key without its private part", rdtest::SessionKeySenderKey(), publicOnly, Key::StateCryptFailed,
         "!! CSignedAndCryptedSessionKeyV3::DecryptAndCheck(): Decrypt() exception: "},
        {"another receiver's key", rdtest::SessionKeySenderKey(), rdtest::SessionKeyOtherKey(), Key::StateCryptFailed,
         "!! CSignedAndCryptedSessionKeyV3::DecryptAndCheck(): Decrypt() exception: "},
        {"no sender key", nullptr, receiverKey, Key::StateSignatureFailed,
         "!! CSignedAndCryptedSessionKeyV3::DecryptAndCheck(): Verify() exception: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rdtest::LogCapture log(300);
        const auto read = std::static_pointer_cast<CSignedAndCryptedSessionKeyV3>(Reread(blob));
        read->DecryptAndCheck(c.senderKey, c.ownKey, kSender, kReceiver);
        EXPECT_EQ(read->GetState(), c.state);
        EXPECT_FALSE(read->GetEncryption());
        EXPECT_EQ(rdtest::CountContaining(log.Lines(), c.line), 1);
    }
}

TEST_F(SignedAndCryptedSessionKeyTest, VersionOneCreateFailures)
{
    const auto keyless = std::make_shared<CAESEncryption>();
    const auto created = CSignedAndCryptedSessionKeyV1::Create(keyless, kSender, kReceiver);
    EXPECT_EQ(created->GetState(), Key::StateWrongData);
    EXPECT_EQ(CSignedAndCryptedSessionKeyV1::Create(nullptr, kSender, kReceiver)->GetState(), Key::StateWrongData);

    // Without the receiver's public key nothing can be encrypted.
    const auto noReceiver = std::make_shared<CAESEncryption>();
    noReceiver->GenerateKeys();
    const auto unencrypted = CSignedAndCryptedSessionKeyV1::Create(noReceiver, kSender, kReceiver);
    EXPECT_EQ(unencrypted->GetState(), Key::StateCryptFailed);
    EXPECT_EQ(unencrypted->GetBinaryData().length, 0u);

    uint32_t length = 0;
    std::shared_ptr<uint8_t[]> data;
    ASSERT_EQ(CSignedAndCryptedSessionKeyV1::CreateSignedData(kSender, kReceiver, sender, length, data), Key::StateReady);
    ASSERT_EQ(length, 184u);
    EXPECT_EQ(U32(data.get()), kSender);
    EXPECT_EQ(U32(data.get() + 4), kReceiver);
    EXPECT_EQ(Bytes(data.get() + 8, data.get() + 56), KeyMaterial(*sender));
    EXPECT_TRUE(senderSignature.VerifySignature(data.get(), 56, data.get() + 56, 128));
}

} // namespace

} // namespace csignedandcryptedsessionkeytest
