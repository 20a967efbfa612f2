#include "session/CSRPPasswordHelper.h"

#include "core/CException.h"
#include "core/ModuleType.h"
#include "crypto/SRP.h"
#include "session/ClientSettings.h"
#include "settings/Property.h"
#include "support/HexBytes.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using rdclientbase::CSRPPasswordHelper;
using rdclientbase::SRPVerifierRecord;
using rdhelper::ByteArrayTuple;

ByteArrayTuple Bytes(const std::vector<uint8_t>& bytes)
{
    auto tuple = ByteArrayTuple::Allocate(static_cast<uint32_t>(bytes.size()));
    std::copy(bytes.begin(), bytes.end(), tuple.data.get());
    return tuple;
}

ByteArrayTuple Prefix(const ByteArrayTuple& bytes, uint32_t length)
{
    return Bytes(std::vector<uint8_t>(bytes.begin(), bytes.begin() + length));
}

const SRPVerifierRecord kRecord{Bytes({0xa1, 0xa2}), Bytes({0xb1, 0xb2, 0xb3})};
const ByteArrayTuple kPacked = Bytes({2, 0, 0, 0, 0xa1, 0xa2, 3, 0, 0, 0, 0xb1, 0xb2, 0xb3});

TEST(CSRPPasswordHelperTest, PacksVerifierThenSaltAndUnpacksItBack)
{
    EXPECT_EQ(CSRPPasswordHelper::SerializeVerifier(kRecord), kPacked);
    const SRPVerifierRecord record = CSRPPasswordHelper::DeserializeVerifier(kPacked);
    EXPECT_EQ(record.verifier, kRecord.verifier);
    EXPECT_EQ(record.salt, kRecord.salt);

    const auto password = CSRPPasswordHelper::DeserializePassword(kPacked);
    EXPECT_EQ(password.verifier, kRecord.verifier);
    EXPECT_EQ(password.salt, kRecord.salt);
}

TEST(CSRPPasswordHelperTest, MalformedOrIncompleteRecordsThrow)
{
    ByteArrayTuple longer = Bytes({2, 0, 0, 0, 0xa1, 0xa2, 3, 0, 0, 0, 0xb1, 0xb2, 0xb3, 0});
    const ByteArrayTuple malformed[] = {
        Prefix(kPacked, 12),
        longer,
        Prefix(kPacked, 7),
        ByteArrayTuple(),
        Bytes({5, 0, 0, 0, 1, 2, 3, 0}),              // no room for the second length
        Bytes({0xfc, 0xff, 0xff, 0xff, 0, 0, 0, 0}),  // a length that wraps 32 bits
        Bytes({0, 0, 0, 0, 0xfc, 0xff, 0xff, 0xff}),
    };
    for (const ByteArrayTuple& bytes : malformed) {
        EXPECT_THROW(CSRPPasswordHelper::DeserializeVerifier(bytes), rdhelper::CSerializationException)
            << rdtest::ToHex(bytes);
        EXPECT_THROW(CSRPPasswordHelper::DeserializePassword(bytes), rdhelper::CSerializationException);
    }
    // Empty parts are a valid packing on the way in, never on the way out.
    EXPECT_NO_THROW(CSRPPasswordHelper::DeserializeVerifier(Bytes({0, 0, 0, 0, 0, 0, 0, 0})));
    EXPECT_THROW(CSRPPasswordHelper::SerializeVerifier({kRecord.verifier, {}}), rdhelper::CSerializationException);
    EXPECT_THROW(CSRPPasswordHelper::SerializeVerifier({{}, kRecord.salt}), rdhelper::CSerializationException);
    EXPECT_TRUE(CSRPPasswordHelper::IsVerifierValid(kRecord));
    EXPECT_FALSE(CSRPPasswordHelper::IsVerifierValid({kRecord.verifier, {}}));
}

TEST(CSRPPasswordHelperTest, IdentifierHashIsBase64OfSha512OfUtf8)
{
    EXPECT_EQ(CSRPPasswordHelper::HashIdentifier(L"2GUID-\u00e4"),
              L"msXxM82yL86lYTiSNGU7EtPsLS1HV4TPCVWwd6gJuqh1+cES02dH0pWNYNo9m0IqicinVfnsBii39OkwxNl+YQ==");
    EXPECT_EQ(CSRPPasswordHelper::HashIdentifier(L""),
              L"z4PhNX7vuL3xVChQ1m2AB9Yg5AULVxXcg/SpIdNs6c5H0NE8XYXysP+DGNKHfuwvY7kxvUdBeoGlODJ6+SfaPg==");
}

TEST(CSRPPasswordHelperTest, StorePasswordMakesTheVerifierForThisMachinesIdentity)
{
    rdtest::LogFolder folder; // no serial number to read
    rdhelper::SetModuleType(1);
    rdclientbase::ClientSettings settings(rdhelper::MachineDomainFlags, {});
    const wchar_t* const stored = CSRPPasswordHelper::kSRPPasswordMachineIdentifier;

    EXPECT_TRUE(CSRPPasswordHelper::StorePassword(L"", settings).empty());
    EXPECT_EQ(settings.GetString(stored), L"");

    // The attraction GUID wins over the serial number.
    for (const auto& [guid, source] : {std::pair<std::wstring, std::wstring>{L"", L"12345678"},
                                       std::pair<std::wstring, std::wstring>{L"{guid}", L"{guid}"}}) {
        settings.SetProperty(L"MIDAttractionGUID", guid, false, rdhelper::ChangedByUser);
        const ByteArrayTuple packed = CSRPPasswordHelper::StorePassword(L"secret", settings);
        const SRPVerifierRecord record = CSRPPasswordHelper::DeserializeVerifier(packed);
        const std::wstring identity = CSRPPasswordHelper::HashIdentifier(L"2" + source);
        EXPECT_EQ(settings.GetString(stored), identity);
        EXPECT_EQ(record.salt.length, 32u);
        const rdhelper::ByteBuffer expected = rdencrypt::SRP::CreatePasswordVerifier(
            rdhelper::ByteBuffer(record.salt.data.get(), record.salt.length), identity, L"secret");
        EXPECT_TRUE(record.verifier == expected.GetTuple()) << guid;
    }
}

// The customised quick-support edition's predefined password names its own identity.
TEST(CSRPPasswordHelperTest, PredefinedPasswordBringsItsIdentifier)
{
    rdtest::LogCapture log;
    rdhelper::SetModuleType(3);
    rdclientbase::ClientSettings settings(rdhelper::MachineDomainFlags, {});
    settings.SetProperty(L"MIDAttractionGUID", std::wstring(L"{guid}"), false, rdhelper::ChangedByUser);
    settings.SetProperty(L"COVPasswordData", Bytes({1, 2, 3}), false, rdhelper::ChangedByUser);
    settings.SetProperty(L"COVPasswordId", std::wstring(L"cov-identity"), false, rdhelper::ChangedByUser);
    EXPECT_EQ(CSRPPasswordHelper::GetMyIdentifier(settings), L"cov-identity");

    settings.SetProperty(L"COVPasswordId", std::wstring(L""), false, rdhelper::ChangedByUser);
    EXPECT_EQ(CSRPPasswordHelper::GetMyIdentifier(settings), CSRPPasswordHelper::HashIdentifier(L"2{guid}"));
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "CSRPPasswordHelper::GetMyIdentifier: COV with predefined "
                                                   "password without srp identifier"),
              1);
    rdhelper::SetModuleType(1);
    EXPECT_EQ(CSRPPasswordHelper::GetMyIdentifier(settings), CSRPPasswordHelper::HashIdentifier(L"2{guid}"));
}

} // namespace
