/*
 * Checks how certificates are issued, validated and verified against a CA, how validity records
 * are judged, and where the root certificates come from. A test usually issues a certificate,
 * alters its underlying command, signs it again or leaves the old signature, and then asks a
 * validator and CertificateVerifier::Verify for their verdicts. Whether the altered copy is signed
 * again decides what is tested: with a genuine signature the field rules must refuse it, without
 * one the signature must. Parameters are addressed by number: 1 certificate ID, 2 public key, 3
 * type, 4 Halvorn ID, 5 additional IDs, 8 signer ID, 9 signed-field list, 10 signature. The root
 * certificates are state of the whole process, so the test that replaces one has to put it back.
 */
#include "crypto/CertificateValidator.h"

#include "core/BCommand.h"
#include "core/CException.h"
#include "core/ModuleType.h"
#include "crypto/CertificateMachine.h"
#include "crypto/CertificateMutable.h"
#include "crypto/CertificateRoots.h"
#include "crypto/CertificateValidityResult.h"
#include "crypto/CertificateVerifier.h"
#include "crypto/CertificationAuthority.h"
#include "settings/Property.h"
#include "settings/Settings.h"
#include "support/LogCapture.h"
#include "support/TestCertificates.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace rdencrypt;
using rdhelper::BCommand;
using rdhelper::ByteBuffer;
using rdtest::CachedRsaKey;
using rdtest::Edited;
namespace pt = boost::posix_time;

// Without a second argument no additional ID is allowed, so a certificate that carries one is
// refused.
std::shared_ptr<CertificateValidator> MachineValidator(uint32_t halvornId, std::vector<uint32_t> allowed = {})
{
    return std::make_shared<CertificateValidatorMachine>(halvornId, std::move(allowed));
}

std::shared_ptr<CertificateValidator> CAValidator()
{
    return std::make_shared<CertificateValidatorCA>();
}

// Fixture with a root certificate and a machine certificate that this root signed. GoogleTest
// builds a new fixture for each test, and since both certificates are const, tests work on edited
// copies.
class CertificateValidationTest : public testing::Test {
protected:
    // Substring search, so a test can give just the fixed beginning of a message and leave out the
    // part that varies.
    bool Logged(const std::string& text) const { return log.Text().find(text) != std::string::npos; }
    // A certificate whose record `edit` changed and that the root key then signs again as it is,
    // so that only the edit decides.
    Certificate Resigned(const Certificate& certificate, const std::function<void(BCommand&)>& edit) const
    {
        // The edit has to run before SignRaw, because the signature is computed over the edited
        // fields. In the other order each copy would fail on its signature, and the rule under
        // test would not be reached.
        return Edited(certificate, [&](BCommand& c) {
            edit(c);
            rdtest::SignRaw(c, rdtest::RootCAKey(true));
        });
    }

    rdtest::LogCapture log;
    // The test root, taken from the built-in certificates. GetRootCertificate(true) can return
    // another one once the machine settings have changed.
    const Certificate root = rdtest::BuiltInRoot(true);
    // Halvorn ID 42 and no additional IDs, so parameter 5 is not in its signed-field list.
    const Certificate machine = rdtest::IssueMachineCertificate(42, {}, CachedRsaKey(1));
};

TEST_F(CertificateValidationTest, BuiltInRootsAreSelfSignedCACertificates)
{
    for (bool test : {false, true}) {
        SCOPED_TRACE(test);
        const ByteBuffer bytes = GetBuiltInRootCertificateBytes(test);
        EXPECT_EQ(bytes.GetLength(), 608u);
        const Certificate anchor = GetRootCertificate(test);
        // Parsing and serializing must give back the same bytes. The signature is checked over the
        // serialized form's fields, so a certificate has to survive the round trip unchanged.
        EXPECT_EQ(anchor.Serialize(), bytes);
        EXPECT_EQ(anchor.GetCertificateType().value, CERT_CA);
        EXPECT_EQ(anchor.GetSignerID().value, anchor.GetCertificateID().value);
        // Neither 4 nor 5 is listed: a CA certificate has no Halvorn ID and no additional IDs.
        EXPECT_EQ(anchor.GetSingedFields().value, (std::vector<uint8_t>{1, 2, 3, 8, 9}));
        EXPECT_EQ(rdtest::ToCommand(bytes).GetParam(Certificate::ParamPublicKey).length, 273u);
        // An RSA signature is as long as the modulus, so 256 bytes mean a 2048-bit key.
        EXPECT_EQ(anchor.GetSignature().GetLength(), 256u);
        // The anchor is both the candidate and the CA here, which is what makes it self-signed:
        // its own public key must verify its signature.
        EXPECT_TRUE(CertificateVerifier::Verify(anchor, anchor, CAValidator()));
        // The tests' private key belongs to it.
        EXPECT_EQ(rdtest::RootCAKey(test)->ExportEncryptionKey(), anchor.GetPublicKey().value->ExportEncryptionKey());
    }
    EXPECT_NE(GetRootCertificate(false).GetCertificateID().value, GetRootCertificate(true).GetCertificateID().value);
    // Both are genuine CA certificates that pass the validator. The check fails because neither
    // root vouches for the other.
    EXPECT_FALSE(CertificateVerifier::Verify(GetRootCertificate(false), GetRootCertificate(true), CAValidator()));
}

TEST_F(CertificateValidationTest, IssuedMachineCertificateVerifiesOnlyAgainstItsCA)
{
    EXPECT_EQ(machine.GetSignerID().value, root.GetCertificateID().value);
    // Compared with a root's list this one gains 4, the Halvorn ID. 5 is added when there are
    // additional IDs.
    EXPECT_EQ(machine.GetSingedFields().value, (std::vector<uint8_t>{1, 2, 3, 4, 8, 9}));
    EXPECT_TRUE(CertificateVerifier::Verify(machine, root, MachineValidator(42)));
    // The other built-in root has a different ID, so the signer ID already rules it out, as the
    // logged message shows.
    EXPECT_FALSE(CertificateVerifier::Verify(machine, rdtest::BuiltInRoot(false), MachineValidator(42)));
    EXPECT_TRUE(Logged("CertificateVerifier::Verify: Certificate not signed by expected CA-Certificate: candidate:"));
    EXPECT_FALSE(CertificateVerifier::Verify(machine, Certificate(), MachineValidator(42)));
    EXPECT_TRUE(Logged("CertificateVerifier::Verify: invalid CA Certificate"));
    // A null validator makes Verify return false for a certificate that passed above with a real
    // one; it is not read as "no further checks".
    EXPECT_FALSE(CertificateVerifier::Verify(machine, root, nullptr));

    // Another key of the same CA identity: the signature does not verify.
    const Certificate impostor = Edited(root, [](BCommand& c) {
        // Parameter 1 stays as it is, so the machine certificate's signer ID still matches this
        // CA. The comparison of IDs passes and the replaced key decides.
        c.SetParamByteBuffer(2, CachedRsaKey(2)->ExportEncryptionKey(), true);
    });
    EXPECT_FALSE(CertificateVerifier::Verify(machine, impostor, MachineValidator(42)));
}

TEST_F(CertificateValidationTest, TamperingWithASignedFieldBreaksTheSignature)
{
    const Certificate withIds = rdtest::IssueMachineCertificate(42, {7}, CachedRsaKey(1));
    // The starting point must be accepted, otherwise the failures below would prove nothing.
    // Allowing 8 as well as 7 does no harm: the allowed IDs may be more than the certificate has.
    ASSERT_TRUE(CertificateVerifier::Verify(withIds, root, MachineValidator(42, {7, 8})));
    // Each edit leaves a certificate that the validator accepts, so only the signature can fail it.
    struct Edit {
        const char* name;
        std::function<void(BCommand&)> edit;
        // Expects the value after the edit. For the Halvorn ID the edit writes 43, so the
        // validator is made for 43; one for 42 would refuse the certificate before its signature
        // mattered.
        std::shared_ptr<CertificateValidator> validator;
    };
    const Edit edits[] = {
        {"certificate ID", [](BCommand& c) { c.SetParamGuid(1, rdhelper::CreateGuid()); }, MachineValidator(42, {7})},
        {"public key", [](BCommand& c) { c.SetParamByteBuffer(2, CachedRsaKey(2)->ExportEncryptionKey(), true); },
         MachineValidator(42, {7})},
        {"type", [](BCommand& c) { c.SetParamU32(3, CERT_CA); }, CAValidator()},
        {"Halvorn ID", [](BCommand& c) { c.SetParamU32(4, 43); }, MachineValidator(43, {7})},
        {"additional IDs", [](BCommand& c) { c.SetParamU32(5, 8); }, MachineValidator(42, {8})},
        {"signed-field list", [](BCommand& c) { rdtest::SetList(c, 9, {1, 2, 3, 4, 5, 8, 9, 9}); },
         MachineValidator(42, {7})},
        {"signature",
         [](BCommand& c) {
             const ByteBuffer signature = c.GetParamByteBuffer(10);
             ByteBuffer flipped(signature.GetData().get(), signature.GetLength());
             // Flips one bit of byte 100 of the 256-byte signature. The length stays the same, so
             // the certificate still parses and still satisfies the validator.
             flipped.GetData()[100] ^= 1;
             c.SetParamByteBuffer(10, flipped, true);
         },
         MachineValidator(42, {7})},
    };
    for (const Edit& edit : edits) {
        const Certificate tampered = Edited(withIds, edit.edit);
        // Proves that the validator has no objection, so that the failure on the next line can be
        // put down to the signature. An edit added to the table needs a validator that accepts its
        // result.
        ASSERT_TRUE(edit.validator->Validate(tampered)) << edit.name;
        EXPECT_FALSE(CertificateVerifier::Verify(tampered, root, edit.validator)) << edit.name;
    }
    // The signer ID is covered as well: naming another CA fails before the signature is looked at.
    const Certificate otherSigner = Edited(withIds, [](BCommand& c) { c.SetParamGuid(8, rdhelper::CreateGuid()); });
    // The validator fits this certificate's IDs, so the unknown signer is what fails it.
    EXPECT_FALSE(CertificateVerifier::Verify(otherSigner, root, MachineValidator(42, {7})));
    // A parameter that is not listed is not covered.
    const Certificate extra = Edited(withIds, [](BCommand& c) { c.SetParamU32(20, 1); });
    EXPECT_TRUE(CertificateVerifier::Verify(extra, root, MachineValidator(42, {7})));
}

TEST_F(CertificateValidationTest, RequiredFieldsMustBeListedEvenUnderAGenuineSignature)
{
    // The ID, the type and the list itself. For 3 the signed list becomes {1, 2, 4, 8, 9}: the
    // type is still in the certificate, but the signature no longer vouches for it.
    for (uint8_t missing : {1, 3, 9}) {
        std::vector<uint8_t> list = {1, 2, 3, 4, 8, 9};
        std::erase(list, missing);
        const Certificate candidate = Resigned(machine, [&](BCommand& c) { rdtest::SetList(c, 9, list); });
        // The validator refuses the short list by itself, without a CA or a look at the signature.
        // Verify must then come to the same result.
        EXPECT_FALSE(MachineValidator(42)->Validate(candidate)) << int(missing);
        EXPECT_FALSE(CertificateVerifier::Verify(candidate, root, MachineValidator(42))) << int(missing);
    }
    EXPECT_TRUE(Logged("CertificateVerifier::Verify: Not all required fields are signed: candidate: Certificate:"));

    // The Halvorn ID, and the signer ID, must be listed too.
    const auto listing = [this](std::vector<uint8_t> list) {
        // The list is captured by value, so the edit keeps its own copy and does not depend on the
        // parameter of the outer lambda.
        return Resigned(machine, [list](BCommand& c) { rdtest::SetList(c, 9, list); });
    };
    EXPECT_FALSE(CertificateVerifier::Verify(listing({1, 2, 3, 8, 9}), root, MachineValidator(42)));
    // Here 8 is missing. The signer ID in the certificate is the right one, but as it is not
    // signed it does not count, and the message is the same as for a wrong CA.
    EXPECT_FALSE(CertificateVerifier::Verify(listing({1, 2, 3, 4, 9}), root, MachineValidator(42)));
    EXPECT_TRUE(Logged("Certificate not signed by expected CA-Certificate"));
    // Control case: signed again without an edit, the certificate passes. The failures above
    // therefore come from the lists and not from the way Resigned signs.
    EXPECT_TRUE(CertificateVerifier::Verify(Resigned(machine, [](BCommand&) {}), root, MachineValidator(42)));
}

TEST_F(CertificateValidationTest, KeysMustBePublicWrappingRsaKeysAndIdsNotNil)
{
    // Each edit leaves the certificate readable and is followed by a genuine signature, so the
    // content of the one changed field is what the validator has to refuse.
    const std::pair<const char*, std::function<void(BCommand&)>> edits[] = {
        {"private part", [](BCommand& c) { c.SetParamByteBuffer(2, CachedRsaKey(1)->ExportFullKey(), true); }},
        {"not wrapping", [](BCommand& c) {
             c.SetParamByteBuffer(2, CryptoKeyRSA(false).ExportEncryptionKey(), true);
         }},
        {"nil ID", [](BCommand& c) { c.SetParamGuid(1, boost::uuids::uuid{}); }},
        {"type 0", [](BCommand& c) { c.SetParamU32(3, 0); }},
    };
    for (const auto& [name, edit] : edits) {
        const Certificate candidate = Resigned(machine, edit);
        // IsValid accepts these certificates, so it does not replace the validator: a nil ID or a
        // type of 0 gets past it.
        ASSERT_TRUE(candidate.IsValid()) << name;
        EXPECT_FALSE(MachineValidator(42)->Validate(candidate)) << name;
    }
    // Each validator accepts its own type of certificate. A machine certificate can't pass as a
    // CA, nor a root as a machine, even though both are correctly signed.
    EXPECT_FALSE(CAValidator()->Validate(machine));
    EXPECT_FALSE(MachineValidator(42)->Validate(root));
    EXPECT_FALSE(MachineValidator(42)->Validate(Certificate()));
}

TEST_F(CertificateValidationTest, AdditionalIdsMustBeAllowedAndListed)
{
    const Certificate one = rdtest::IssueMachineCertificate(42, {9}, CachedRsaKey(1));
    // The IDs are given in descending order here, so that no case depends on sorted input.
    const Certificate two = rdtest::IssueMachineCertificate(42, {30, 10}, CachedRsaKey(1));
    // Still carries the additional ID 9, but 5 is missing from the list, so the genuine signature
    // does not cover that ID.
    const Certificate unlisted = Resigned(one, [](BCommand& c) { rdtest::SetList(c, 9, {1, 2, 3, 4, 8, 9}); });
    struct Case {
        const char* name;
        // A reference, so the certificates have to outlive the table. They are the fixture's
        // member and locals declared above it.
        const Certificate& candidate;
        std::vector<uint32_t> allowed;
        uint32_t halvornId;
        bool valid;
    };
    // Every ID in the certificate must be among the allowed ones. IDs {30, 10} pass with {30, 5,
    // 10}, where 5 is simply not used, and fail with {30}, because 10 is missing. An empty allowed
    // list permits no ID, and does not mean that any ID will do.
    const Case cases[] = {
        {"none, 5 unlisted", machine, {}, 42, true},
        {"none, others allowed", machine, {1, 2}, 42, true},
        {"one allowed", one, {9}, 42, true},
        {"one not allowed", one, {8}, 42, false},
        {"one with nothing allowed", one, {}, 42, false},
        {"allowed in any order", two, {30, 5, 10}, 42, true},
        {"one of two not allowed", two, {30}, 42, false},
        {"one but 5 unlisted", unlisted, {9}, 42, false},
        {"other Halvorn ID", machine, {}, 43, false},
    };
    for (const Case& c : cases) {
        // The signatures are all genuine, so Verify must give the same verdict as the validator
        // alone.
        EXPECT_EQ(MachineValidator(c.halvornId, c.allowed)->Validate(c.candidate), c.valid) << c.name;
        EXPECT_EQ(CertificateVerifier::Verify(c.candidate, root, MachineValidator(c.halvornId, c.allowed)), c.valid)
            << c.name;
    }
    // Listed but absent: an empty list, signed.
    const Certificate fiveListed = Resigned(machine, [](BCommand& c) { rdtest::SetList(c, 9, {1, 2, 3, 4, 5, 8, 9}); });
    // Together with the unlisted case above this gives the rule: additional IDs that are present
    // must be listed, but listing 5 without having any is accepted.
    EXPECT_TRUE(MachineValidator(42)->Validate(fiveListed));
}

TEST_F(CertificateValidationTest, SigningNeedsAValidCertificateAndAPrivateKey)
{
    // Turns the outcome of a call into a code and a text. (0, "") means that nothing was thrown;
    // an exception of another type is not caught here and fails the test.
    auto code = [](const std::function<void()>& call) {
        try {
            call();
        } catch (const CertificateException& e) {
            return std::make_pair(e.Code(), std::string(e.what()));
        }
        return std::make_pair(0, std::string());
    };
    // The result of Create(false, ...) is a request that still needs a CA's signature; with true
    // the certificate signs itself.
    const Certificate request = CertificateCreatorMachine(42, {}).Create(false, CachedRsaKey(1)).certificate;
    const Certificate nilId = Edited(request, [](BCommand& c) { c.SetParamGuid(1, boost::uuids::uuid{}); });
    EXPECT_EQ(code([&] { rdtest::RootAuthority(true).SignCertificate(nilId, MachineValidator(42)); }),
              std::make_pair(1, std::string("CertificationAuthority::SignCertificate: invalid Certificate to sign")));
    // A missing validator has the same code as an invalid certificate, so the code alone does not
    // tell the two apart.
    EXPECT_EQ(code([&] { rdtest::RootAuthority(true).SignCertificate(request, nullptr); }).first, 1);

    // An authority can be created without the private key. The lack of it shows when
    // SignCertificate is called, with code 2 instead of 1.
    CertificationAuthority publicOnly(root, rdtest::PublicPart(rdtest::RootCAKey(true)));
    const auto [failure, text] = code([&] { publicOnly.SignCertificate(request, MachineValidator(42)); });
    EXPECT_EQ(failure, 2);
    // Just the start is compared, because the text after "Error: " comes from the failure
    // underneath.
    EXPECT_TRUE(text.starts_with("CertificationAuthority::SignCertificate: could not sign Certificate (Error: "))
        << text;
}

TEST_F(CertificateValidationTest, SigningKeepsAListThatHasEightAndNineAndSortsOneThatGainsThem)
{
    // Listed out of order but complete: kept as it is.
    const Certificate shuffled = Resigned(machine, [](BCommand& c) { rdtest::SetList(c, 9, {9, 8, 4, 3, 2, 1}); });
    // The certificate already has a signature. SignCertificate accepts it all the same and signs
    // anew.
    const Certificate kept = rdtest::RootAuthority(true).SignCertificate(shuffled, MachineValidator(42));
    EXPECT_EQ(kept.GetSingedFields().value, (std::vector<uint8_t>{9, 8, 4, 3, 2, 1}));
    EXPECT_TRUE(CertificateVerifier::Verify(kept, root, MachineValidator(42)));
    // List, signer and key are the same on both sides, and still the signatures must differ: the
    // old one is replaced, and signing twice does not give the same bytes.
    EXPECT_NE(kept.GetSignature(), shuffled.GetSignature());

    // Without 8: rewritten in ascending order with it, and signed by the new CA.
    const Certificate noSigner = Edited(machine, [](BCommand& c) { rdtest::SetList(c, 9, {9, 4, 3, 2, 1}); });
    // The list was edited without signing again, so the old signature no longer fits. That does
    // not stop SignCertificate, which judges the content and replaces the signature. The list {9,
    // 4, 3, 2, 1} gains 8 and comes out as {1, 2, 3, 4, 8, 9}, and the signer ID becomes that of
    // the new CA.
    const Certificate resigned = rdtest::RootAuthority(false).SignCertificate(noSigner, MachineValidator(42));
    EXPECT_EQ(resigned.GetSingedFields().value, (std::vector<uint8_t>{1, 2, 3, 4, 8, 9}));
    EXPECT_TRUE(CertificateVerifier::Verify(resigned, rdtest::BuiltInRoot(false), MachineValidator(42)));
}

// Validity records as the certificate provider issues them.
class ValidityRecordTest : public CertificateValidationTest {
protected:
    // The content of a record before it is turned into a command. Make writes the time to
    // parameter 1, the certificate ID to 2, the list to 3, the issuer ID to 4 and the signature to
    // 5.
    struct Record {
        std::string validUntil = "20300102T030405";
        CertificateID certificateId;
        CertificateID issuerId;
        // Everything but the signature itself, which can't cover its own bytes.
        std::vector<uint8_t> list = {1, 2, 3, 4};
        // Changes the time after signing, so that the signature no longer fits.
        bool tamper = false;
    };
    Record Valid() const
    {
        // Sets the first three members; list and tamper keep their defaults. The order of the
        // members in Record therefore matters here.
        return {"20300102T030405", machine.GetCertificateID().value, root.GetCertificateID().value};
    }
    ByteBuffer Make(const Record& record) const
    {
        BCommand command(17, BCommand::ClassSecureNetwork);
        command.SetParamByteString(1, record.validUntil);
        command.SetParamGuid(2, record.certificateId);
        rdtest::SetList(command, 3, record.list);
        command.SetParamGuid(4, record.issuerId);
        // Comes after the parameters are set, since it signs their values. 3 and 5 name the list
        // and the signature, which sit elsewhere than in a certificate.
        rdtest::SignRaw(command, rdtest::RootCAKey(true), 3, 5);
        // The new time is later than the signed one, so the time by itself would pass and the
        // broken signature has to fail the record.
        if (record.tamper)
            command.SetParamByteString(1, "20990102T030405");
        return rdtest::ToBytes(command);
    }
    bool Check(const Record& record, const pt::ptime& reference = Reference()) const
    {
        return CertificateValidityResult(Make(record)).Check(machine, root, reference);
    }
    // The same instant as the default validUntil, so an unchanged record is checked exactly at its
    // limit. Static because it serves as a default argument, where no object is available.
    static pt::ptime Reference() { return pt::ptime(boost::gregorian::date(2030, 1, 2), pt::time_duration(3, 4, 5)); }
};

TEST_F(ValidityRecordTest, ValidUntilTheInstantItNames)
{
    // The limit is inclusive: at 03:04:05 the record still passes, and one microsecond later it
    // does not.
    EXPECT_TRUE(Check(Valid()));
    // A year before the limit passes too, so a record has an end but no start.
    EXPECT_TRUE(Check(Valid(), Reference() - pt::hours(24 * 365)));
    EXPECT_FALSE(Check(Valid(), Reference() + pt::microseconds(1)));

    Record fraction = Valid();
    // The fraction counts to the microsecond: the limit moves to 03:04:05.000001, which one
    // microsecond after the reference just meets and two exceed.
    fraction.validUntil = "20300102T030405.000001";
    EXPECT_TRUE(Check(fraction, Reference() + pt::microseconds(1)));
    EXPECT_FALSE(Check(fraction, Reference() + pt::microseconds(2)));
    // A comma separates the fraction as well as a point does, and ",5" is half a second, so 500 ms
    // pass and 501 ms fail.
    fraction.validUntil = "20300102T030405,5";
    EXPECT_TRUE(Check(fraction, Reference() + pt::milliseconds(500)));
    EXPECT_FALSE(Check(fraction, Reference() + pt::milliseconds(501)));

    // Without a current time nothing is valid.
    EXPECT_FALSE(Check(Valid(), pt::ptime(pt::not_a_date_time)));
    // Negative infinity is earlier than any limit, so a plain comparison would let it pass. It has
    // to be refused as a time that is not real.
    EXPECT_FALSE(Check(Valid(), pt::ptime(pt::neg_infin)));
}

TEST_F(ValidityRecordTest, ValidUntilTextsThatAreNoTimeFail)
{
    // Missing or short parts, a month 13, a 30 February, an hour 25, and characters left over at
    // the end. The parser must not round such values to a nearby date, nor accept the special
    // values: "+infinity" would be a record that never ends.
    for (const char* text : {"20300102", "20300102T", "2030010T030405", "20300102T0304", "20301302T030405",
                             "20300230T030405", "20300102T250405", "20300102T030405x", "20300102T030405.", "+infinity",
                             "not-a-date-time", "-20300102T030405", ""}) {
        Record record = Valid();
        record.validUntil = text;
        EXPECT_FALSE(Check(record)) << text;
    }
    EXPECT_TRUE(Logged("CertificateValidityResult::Check: Parsing of CARevocationCheckResult_ValidUntil failed with "
                       "exception: exception:"));
}

TEST_F(ValidityRecordTest, RecordMustBeAboutTheCertificateFromItsCAAndSigned)
{
    // In the first two and the last two cases Make signs after the edit, so the signature is
    // genuine and the wrong ID or the incomplete list must fail the record.
    const std::pair<const char*, std::function<void(Record&)>> edits[] = {
        {"other certificate", [](Record& r) { r.certificateId = rdhelper::CreateGuid(); }},
        {"other issuer", [](Record& r) { r.issuerId = rdhelper::CreateGuid(); }},
        {"changed after signing", [](Record& r) { r.tamper = true; }},
        {"2 not listed", [](Record& r) { r.list = {1, 3, 4}; }},
        {"4 not listed", [](Record& r) { r.list = {1, 2, 3}; }},
    };
    for (const auto& [name, edit] : edits) {
        Record record = Valid();
        edit(record);
        EXPECT_FALSE(Check(record)) << name;
    }
    Record listedTwice = Valid();
    // Order and repetition in the list don't matter as long as 1 to 4 are there and the signature
    // was made over this very list.
    listedTwice.list = {4, 3, 2, 1, 1};
    EXPECT_TRUE(Check(listedTwice));

    const ByteBuffer good = Make(Valid());
    // A certificate that another CA signed, or no CA at all.
    const Certificate selfSigned = CertificateCreatorMachine(42, {}).Create(true, CachedRsaKey(1)).certificate;
    EXPECT_FALSE(CertificateValidityResult(good).Check(selfSigned, root, Reference()));
    EXPECT_FALSE(CertificateValidityResult(good).Check(machine, Certificate(), Reference()));
    EXPECT_TRUE(Logged("CertificateValidityResult::Check: No CA Certificate present"));
    EXPECT_FALSE(CertificateValidityResult(good).Check(Certificate(), root, Reference()));
    EXPECT_TRUE(Logged("CertificateValidityResult::Check: certificate not valid"));
    // A record that does not parse never passes.
    EXPECT_FALSE(CertificateValidityResult(ByteBuffer("\x11\x05", 2)).Check(machine, root, Reference()));
    EXPECT_FALSE(CertificateValidityResult(ByteBuffer()).Check(machine, root, Reference()));
}

// The anchors are machine settings: a self-signed CA certificate replaces one, anything else is
// refused, and no other process and no user settings can change them.
TEST_F(CertificateValidationTest, RootCertificatesComeFromTheMachineSettings)
{
    rdhelper::SetModuleType(1);
    using rdhelper::Settings;
    // No converters are passed, so the settings work on the values as they are given.
    auto machineSettings = std::make_shared<Settings>(rdhelper::MachineDomainFlags,
                                                      std::vector<std::shared_ptr<rdhelper::ISettingsConverter>>{});
    auto userSettings = std::make_shared<Settings>(rdhelper::UserDomainFlags,
                                                   std::vector<std::shared_ptr<rdhelper::ISettingsConverter>>{});
    // The root certificates are not properties of the user settings at all, so there is nothing a
    // user could override.
    EXPECT_FALSE(userSettings->HasProperty(Settings::kRootCertificateTest));
    EXPECT_EQ(machineSettings->GetByteArray(Settings::kRootCertificate),
              GetBuiltInRootCertificateBytes(false).GetTuple());

    // The production root as the test anchor.
    const ByteBuffer production = GetBuiltInRootCertificateBytes(false);
    // No further call is needed: setting the property replaces the certificate that
    // GetRootCertificate(true) returns in this process.
    machineSettings->SetProperty(Settings::kRootCertificateTest, production.GetTuple(), true, rdhelper::ChangedByLogic);
    EXPECT_EQ(GetRootCertificate(true).Serialize(), production);

    // A machine certificate is no anchor.
    machineSettings->SetProperty(Settings::kRootCertificateTest, machine.Serialize().GetTuple(), true,
                                 rdhelper::ChangedByLogic);
    // What stays is the current root, set in the step before, and not the built-in one.
    EXPECT_EQ(GetRootCertificate(true).Serialize(), production);
    EXPECT_TRUE(Logged("SetRootCertificate: not a self-signed CA certificate; kept the current root certificate"));

    BCommand fromOtherProcess(3, BCommand::ClassIpcControl);
    fromOtherProcess.SetParamString(Settings::ParamKey, Settings::kRootCertificateTest);
    // The value is the genuine built-in test root, which would be acceptable as such. The refusal
    // is thus due to the way it arrives and not to its content.
    fromOtherProcess.AddParamAny(Settings::ParamValue, GetBuiltInRootCertificateBytes(true).GetTuple(),
                                 Settings::ParamValueType);
    machineSettings->ApplySettingsCommand(fromOtherProcess);
    EXPECT_TRUE(Logged("'SecureNetworkRootCertificateTest' is not taken from other processes"));
    EXPECT_EQ(GetRootCertificate(true).Serialize(), production);

    // The same bytes are accepted when set directly. This also restores the test root for the
    // tests that run later in this process and expect the built-in one.
    machineSettings->SetProperty(Settings::kRootCertificateTest, GetBuiltInRootCertificateBytes(true).GetTuple(), true,
                                 rdhelper::ChangedByLogic);
    EXPECT_EQ(GetRootCertificate(true).Serialize(), GetBuiltInRootCertificateBytes(true));
}

} // namespace
