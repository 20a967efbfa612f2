#include "crypto/Certificate.h"

#include "core/BCommand.h"
#include "core/CException.h"
#include "core/Guid.h"
#include "crypto/CertificateCreator.h"
#include "crypto/CertificateMachine.h"
#include "crypto/CertificateMutable.h"
#include "crypto/CertificateValidator.h"
#include "crypto/CertificateVerifier.h"
#include "crypto/CryptoKeyRSA.h"
#include "support/HexBytes.h"
#include "support/LogCapture.h"
#include "support/TestCertificates.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>

namespace {

using namespace rdencrypt;
using rdhelper::BCommand;
using rdhelper::ByteBuffer;
using rdtest::CachedRsaKey;
using rdtest::Edited;

std::string Str(const ByteBuffer& buffer)
{
    return {reinterpret_cast<const char*>(buffer.GetData().get()), buffer.GetLength()};
}

// The command with only the listed parameters.
BCommand Only(const BCommand& from, const std::vector<uint8_t>& ids)
{
    BCommand command(from.GetType());
    for (uint8_t id : ids)
        command.SetParamBuffer(id, from.GetParam(id));
    return command;
}

std::wstring Braced(const CertificateID& id)
{
    return rdhelper::GuidToString(id, rdhelper::GuidBraced);
}

// The message of the SecureNetworkException that `call` throws, or "" when it does not.
std::string Thrown(const std::function<void()>& call)
{
    try {
        call();
    } catch (const SecureNetworkException& e) {
        return e.what();
    }
    return "";
}

CertificateData SelfSignedMachine(uint32_t halvornId, const std::vector<uint32_t>& additionalIds)
{
    return CertificateCreatorMachine(halvornId, additionalIds).Create(true, CachedRsaKey(1));
}

TEST(CertificateTest, SelfSignedMachineCertificateVerifiesAndPrints)
{
    const CertificateData data = SelfSignedMachine(123456, {});
    const Certificate& certificate = data.certificate;
    ASSERT_TRUE(certificate.IsValid());
    EXPECT_EQ(data.privateKey, CachedRsaKey(1));
    EXPECT_EQ(certificate.GetSignerID().value, certificate.GetCertificateID().value);
    EXPECT_FALSE(certificate.GetCertificateID().value.is_nil());
    EXPECT_EQ(certificate.GetSingedFields().value, (std::vector<uint8_t>{1, 2, 3, 4, 8, 9}));
    EXPECT_EQ(certificate.GetSignature().GetLength(), 256u);
    EXPECT_EQ(certificate.GetPublicKey().value->ExportEncryptionKey(), CachedRsaKey(1)->ExportEncryptionKey());
    EXPECT_FALSE(certificate.GetPublicKey().value->IsDecryptionKey());
    const auto validator = std::make_shared<CertificateValidatorMachine>(123456, std::vector<uint32_t>{});
    EXPECT_TRUE(CertificateVerifier::Verify(certificate, certificate, validator));

    const CertificateMachine machine(certificate);
    const std::wstring id = Braced(certificate.GetCertificateID().value);
    const std::wstring base = L" Certificate: Type: CERT_MACHINE(s) ID: " + id + L"(s) Signer: " + id +
                              L"(s) Signed Fields:1,2,3,4,8,9(s) Key: Type:1 Wrap: 1(s)";
    EXPECT_EQ(certificate.ToString(), base);
    EXPECT_EQ(machine.ToString(), base + L" HalvornID: 123456(s) AdditionalIDs: [ ](u)");
    std::wostringstream printed;
    printed << machine;
    EXPECT_EQ(printed.str(), machine.ToString());
}

TEST(CertificateTest, AdditionalIdsAreListedAndReadBackInOrder)
{
    // Without a key a new pair is made and handed back with its private part.
    const CertificateData data = CertificateCreatorMachine(7, {30, 10, 20}).Create(true, nullptr);
    ASSERT_TRUE(data.privateKey && data.privateKey->IsDecryptionKey());
    const CertificateMachine machine(data.certificate);
    EXPECT_EQ(machine.GetSingedFields().value, (std::vector<uint8_t>{1, 2, 3, 4, 5, 8, 9}));
    EXPECT_EQ(machine.GetProviderIDs().value, (std::vector<uint32_t>{30, 10, 20}));
    EXPECT_TRUE(machine.GetProviderIDs().isSigned);
    EXPECT_EQ(machine.GetHalvornID().value, 7u);
    EXPECT_NE(machine.ToString().find(L" HalvornID: 7(s) AdditionalIDs: [ 30 10 20 ](s)"), std::wstring::npos);

    // A remainder of less than four bytes is ignored.
    const CertificateMachine cut(Edited(machine, [](BCommand& c) { c.SetParam(5, "\x01\x00\x00\x00\x02\x00", 6); }));
    EXPECT_EQ(cut.GetProviderIDs().value, std::vector<uint32_t>{1});
}

TEST(CertificateTest, UnsignedCertificateOverAPublicKey)
{
    const CertificateData data = CertificateCreatorMachine(5, {}).Create(false, rdtest::PublicPart(CachedRsaKey(1)));
    const Certificate& certificate = data.certificate;
    ASSERT_TRUE(certificate.IsValid());
    EXPECT_FALSE(data.privateKey);
    EXPECT_FALSE(rdtest::ToCommand(certificate.Serialize()).HasParam(Certificate::ParamSignature));
    EXPECT_TRUE(certificate.GetSignature().IsEmpty());
    EXPECT_EQ(certificate.GetSingedFields().value, (std::vector<uint8_t>{1, 2, 3, 4, 9}));
    for (uint8_t id : {1, 2, 3, 4, 9})
        EXPECT_FALSE(certificate.IsFieldSigned(id));
    EXPECT_EQ(certificate.ToString().find(L"(s)"), std::wstring::npos);
}

TEST(CertificateTest, SerializedFormRoundTripsAndCopiesShareIt)
{
    const Certificate original = SelfSignedMachine(99, {100}).certificate;
    const ByteBuffer bytes = original.Serialize();
    const Certificate parsed(bytes);
    EXPECT_EQ(parsed.Serialize(), bytes);
    EXPECT_EQ(parsed.GetCertificateID().value, original.GetCertificateID().value);
    EXPECT_EQ(parsed.GetSignableBytes(), original.GetSignableBytes());
    const Certificate copy = parsed;
    EXPECT_EQ(copy.Serialize(), bytes);
    EXPECT_EQ(copy.GetPublicKey().value, parsed.GetPublicKey().value);

    // A byte past the end is accepted (and logged); the record is the same.
    ByteBuffer longer(bytes.GetLength() + 1);
    std::copy(bytes.GetData().get(), bytes.GetData().get() + bytes.GetLength(), longer.GetData().get());
    longer.GetData()[bytes.GetLength()] = 0;
    EXPECT_EQ(Certificate(longer).Serialize(), bytes);
}

TEST(CertificateTest, InvalidRecordsGiveInvalidCertificates)
{
    rdtest::LogCapture log;
    const Certificate good = SelfSignedMachine(1, {}).certificate;
    const ByteBuffer bytes = good.Serialize();
    const std::pair<const char*, Certificate> table[] = {
        {"no class", Edited(good, [](BCommand& c) { c = Only(c, {1, 2, 3, 4, 8, 9, 10}); })},
        {"empty class", Edited(good, [](BCommand& c) { c.SetEmptyParam(254); })},
        {"class of two bytes", Edited(good, [](BCommand& c) { c.SetParamU16(254, 15); })},
        {"class 14", Edited(good, [](BCommand& c) { c.SetParamU8(254, 14); })},
        {"type 17", Edited(good, [](BCommand& c) { c.SetType(17); })},
        {"empty", Certificate(ByteBuffer())},
        {"truncated", Certificate(ByteBuffer(bytes.GetData().get(), bytes.GetLength() - 1))},
        {"default", Certificate()},
    };
    for (const auto& [name, entry] : table) {
        SCOPED_TRACE(name);
        const Certificate& certificate = entry; // clang 14 lambdas cannot capture a structured binding
        EXPECT_FALSE(certificate.IsValid());
        EXPECT_EQ(certificate.ToString(), L"Invalid Certificate");
        EXPECT_EQ(Thrown([&] { certificate.Serialize(); }), "Certificate::Serialize: !IsValid()");
        EXPECT_EQ(Thrown([&] { CertificateMutable mutable_(certificate); }), "Certificate::Serialize: !IsValid()");
    }
    EXPECT_NE(log.Text().find("Certificate::Certificate, error parsing Certificate exception:"), std::string::npos);

    const Certificate& invalid = table[0].second;
    const std::pair<std::function<void()>, const char*> accessors[] = {
        {[&] { invalid.GetSignableBytes(); }, "GetSignableBytes: !IsValid()"},
        {[&] { invalid.GetCertificateID(); }, "GetCertificateID: !IsValid()"},
        {[&] { invalid.GetPublicKey(); }, "GetPublicKey: !IsValid()"},
        {[&] { invalid.GetSignerID(); }, "GetSignerID: !IsValid()"},
        {[&] { invalid.GetSignature(); }, "GetSignature: !IsValid()"},
        {[&] { invalid.GetCertificateType(); }, "GetCertificateType: !IsValid()"},
        {[&] { invalid.GetSingedFields(); }, "GetSingedFields: !IsValid()"},
        {[&] { CertificateMachine(invalid).GetHalvornID(); }, "CertificateMachine::GetHalvornID: !IsValid()"},
        {[&] { CertificateMachine(invalid).GetProviderIDs(); }, "CertificateMachine::GetProviderIDs: !IsValid()"},
    };
    for (const auto& [call, message] : accessors)
        EXPECT_EQ(Thrown(call), message);
}

TEST(CertificateTest, KeyThatDoesNotImportMakesTheCertificateInvalid)
{
    rdtest::LogCapture log;
    const Certificate good = SelfSignedMachine(1, {}).certificate;
    EXPECT_FALSE(Edited(good, [](BCommand& c) { c.SetParam(2, "\x01\x02\x03", 3); }).IsValid());
    EXPECT_FALSE(Edited(good, [](BCommand& c) { c.SetEmptyParam(2); }).IsValid());
    EXPECT_NE(log.Text().find("Certificate::Certificate: Invalid public key:  exception:"), std::string::npos);
}

TEST(CertificateTest, SignedFlagNeedsASignatureAndNineListed)
{
    const Certificate good = SelfSignedMachine(1, {}).certificate;
    const Certificate nineUnlisted = Edited(good, [](BCommand& c) { rdtest::SetList(c, 9, {1, 2, 3, 4, 8}); });
    ASSERT_TRUE(nineUnlisted.IsValid());
    EXPECT_FALSE(nineUnlisted.IsFieldSigned(1));
    EXPECT_EQ(nineUnlisted.ToString().find(L"(s)"), std::wstring::npos);
    EXPECT_EQ(CertificateMachine(nineUnlisted).ToString().find(L"(s)"), std::wstring::npos);

    const Certificate emptySignature = Edited(good, [](BCommand& c) { c.SetEmptyParam(10); });
    EXPECT_FALSE(emptySignature.IsFieldSigned(9));
    EXPECT_FALSE(emptySignature.GetCertificateID().isSigned);

    // Fields of the wrong length read as zero.
    for (int length : {15, 17}) {
        const Certificate odd = Edited(good, [length](BCommand& c) { c.SetParam(1, "xxxxxxxxxxxxxxxxx", length); });
        EXPECT_TRUE(odd.GetCertificateID().value.is_nil());
        EXPECT_TRUE(odd.GetCertificateID().isSigned);
    }
    EXPECT_EQ(Edited(good, [](BCommand& c) { c.SetParamU16(3, 2); }).GetCertificateType().value, 0u);
}

TEST(CertificateTest, SignableBytesFollowTheListAsItIs)
{
    BCommand command(18);
    command.SetParamU8(1, 0xaa);
    command.SetParam(3, "\x01\x02", 2);
    rdtest::SetList(command, 9, {3, 7, 1, 3});
    EXPECT_EQ(Str(SerializeSignedFields(command, 9)),
              rdtest::FromHex("03 02000000 0102  07 00000000  01 01000000 aa  03 02000000 0102"));
    EXPECT_TRUE(SerializeSignedFields(command, 20).IsEmpty());
    command.SetEmptyParam(9);
    EXPECT_TRUE(SerializeSignedFields(command, 9).IsEmpty());
}

TEST(CertificateTest, CertificateMachineTakesOnlyMachineCertificates)
{
    const Certificate ca = rdtest::BuiltInRoot(true);
    ASSERT_TRUE(ca.IsValid());
    const CertificateMachine machine(ca);
    EXPECT_FALSE(machine.IsValid());
    EXPECT_EQ(machine.ToString(), L"Invalid Certificate No Machine Data");
    EXPECT_FALSE(CertificateMachine(ca.Serialize()).IsValid());
    EXPECT_EQ(CertificateMachine().ToString(), L"Invalid Certificate No Machine Data");
}

TEST(CertificateTest, MutableListsWhatItSetsAndDropsASignatureThatNoLongerCoversTheList)
{
    CertificateMutable fresh;
    EXPECT_EQ(fresh.GetSingedFields().value, std::vector<uint8_t>{9});
    EXPECT_EQ(Str(fresh.Serialize()), rdtest::FromHex("12 02  09 01000000 09  fe 01000000 0f"));

    const Certificate signed_ = SelfSignedMachine(3, {}).certificate;
    // An empty list of additional IDs is listed but not written; readers get it empty and signed.
    CertificateMutable noIds(signed_);
    noIds.SetProviderIDs({});
    noIds.SetSignature(ByteBuffer("sig", 3));
    EXPECT_FALSE(rdtest::ToCommand(noIds.Serialize()).HasParam(5));
    const CertificateField<std::vector<uint32_t>> ids = CertificateMachine(Certificate(noIds)).GetProviderIDs();
    EXPECT_TRUE(ids.value.empty());
    EXPECT_TRUE(ids.isSigned);

    const auto validator = [] { return std::make_shared<CertificateValidatorMachine>(3, std::vector<uint32_t>{}); };

    // Changing a listed field keeps the signature, which then fails.
    CertificateMutable changed(signed_);
    EXPECT_TRUE(changed.IsFieldSigned(4));
    changed.SetHalvornID(3);
    EXPECT_TRUE(CertificateVerifier::Verify(Certificate(changed), signed_, validator()));
    changed.SetCertificateType(CERT_MACHINE);
    changed.SetHalvornID(4);
    EXPECT_FALSE(changed.GetSignature().IsEmpty());
    EXPECT_FALSE(CertificateVerifier::Verify(Certificate(changed), signed_, validator()));

    // Listing a new field removes the signature altogether.
    CertificateMutable extended(signed_);
    extended.SetProviderIDs({8});
    EXPECT_FALSE(rdtest::ToCommand(extended.Serialize()).HasParam(Certificate::ParamSignature));
    EXPECT_FALSE(extended.IsFieldSigned(1));
    EXPECT_EQ(extended.GetSingedFields().value, (std::vector<uint8_t>{1, 2, 3, 4, 5, 8, 9}));
    extended.SetSignature(ByteBuffer("sig", 3));
    EXPECT_TRUE(Certificate(extended).IsFieldSigned(5));

    // A copy is a copy: changing it leaves the source and what was taken from it alone.
    const Certificate taken = extended;
    CertificateMutable copy = extended;
    copy.SetHalvornID(77);
    EXPECT_EQ(CertificateMachine(taken).GetHalvornID().value, 3u);
    EXPECT_EQ(CertificateMachine(Certificate(extended)).GetHalvornID().value, 3u);
    EXPECT_EQ(CertificateMachine(Certificate(copy)).GetHalvornID().value, 77u);
}

TEST(CertificateTest, MutableFromACertificateWithoutNineListsNineAndDropsItsSignature)
{
    const Certificate signed_ = SelfSignedMachine(3, {}).certificate;
    const Certificate nineUnlisted = Edited(signed_, [](BCommand& c) { rdtest::SetList(c, 9, {4, 1, 2, 3, 8}); });
    const CertificateMutable mutable_(nineUnlisted);
    EXPECT_EQ(mutable_.GetSingedFields().value, (std::vector<uint8_t>{1, 2, 3, 4, 8, 9}));
    EXPECT_FALSE(rdtest::ToCommand(mutable_.Serialize()).HasParam(Certificate::ParamSignature));

    // A key that is not RSA cannot be set.
    CertificateMutable keyless;
    EXPECT_THROW(keyless.SetPublicKey(nullptr), CryptoException);
    EXPECT_TRUE(keyless.ToString().ends_with(L" Key: Type:0 Wrap: 0(u)"));
}

} // namespace
