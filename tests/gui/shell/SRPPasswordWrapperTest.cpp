// The interface's password store: a password becomes the packed verifier record under its key,
// the text a field shows for a stored record changes nothing, and a record built from base64
// verifier and salt has the same layout.
#include "gui/shell/SRPPasswordWrapper.h"

#include "core/ByteBuffer.h"
#include "core/TextConversion.h"
#include "crypto/SRP.h"
#include "session/CSRPPasswordHelper.h"
#include "settings/UserSettingsKeys.h"
#include "support/ScratchFolder.h"
#include "support/TestUserSettings.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using rdclientbase::CSRPPasswordHelper;
using rdgui::SRPPasswordWrapper;
using rdhelper::ByteArrayTuple;

constexpr const wchar_t* kKey = L"PermanentPassword";

uint32_t LengthAt(const ByteArrayTuple& record, uint32_t offset)
{
    const uint8_t* p = record.data.get() + offset;
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

std::vector<uint8_t> Bytes(const ByteArrayTuple& record) { return {record.begin(), record.end()}; }

class SRPPasswordWrapperTest : public testing::Test {
protected:
    SRPPasswordWrapperTest() { rdshared::UserSettingsInstance.Set(settings); }
    ~SRPPasswordWrapperTest() override { rdshared::UserSettingsInstance.Reset(); }

    ByteArrayTuple Stored() const { return settings->GetByteArray(kKey); }

    rdtest::ScopedConfigFolders folders;
    std::shared_ptr<rdtest::TestUserSettings> settings = std::make_shared<rdtest::TestUserSettings>();
};

// The record: verifier length, verifier, salt length, salt; the verifier is the SRP verifier of
// this very password for the identity recorded beside it, and a fresh salt makes each one new.
TEST_F(SRPPasswordWrapperTest, APasswordIsStoredAsItsVerifierRecord)
{
    SRPPasswordWrapper::storeSRPPassword(std::wstring(L"personal-1"), kKey);
    const ByteArrayTuple record = Stored();
    ASSERT_GE(record.length, 8u);
    const uint32_t v = LengthAt(record, 0);
    ASSERT_GT(v, 0u);
    ASSERT_LE(8u + v, record.length);
    const uint32_t s = LengthAt(record, 4 + v);
    EXPECT_EQ(s, CSRPPasswordHelper::StoredSaltSize);
    EXPECT_EQ(record.length, 4 + v + 4 + s);

    const std::wstring identity = settings->GetString(CSRPPasswordHelper::kSRPPasswordMachineIdentifier);
    ASSERT_FALSE(identity.empty());
    const rdhelper::ByteBuffer salt(record.data.get() + 8 + v, s);
    const std::vector<uint8_t> verifier(record.data.get() + 4, record.data.get() + 4 + v);
    const auto verifierOf = [&](const wchar_t* password) {
        const ByteArrayTuple made = rdencrypt::SRP::CreatePasswordVerifier(salt, identity, password).GetTuple();
        return Bytes(made);
    };
    EXPECT_EQ(verifierOf(L"personal-1"), verifier);
    EXPECT_NE(verifierOf(L"personal-2"), verifier);

    SRPPasswordWrapper::storeSRPPassword(std::wstring(L"personal-1"), kKey);
    EXPECT_NE(Bytes(Stored()), Bytes(record)) << "the salt is made anew";
}

// The field's text for a stored record keeps it; no password and the empty one clear it.
TEST_F(SRPPasswordWrapperTest, TheShownTextKeepsTheRecordAndNoPasswordClearsIt)
{
    struct Case {
        std::optional<std::wstring> password;
        bool kept;
    };
    for (const Case& c : {Case{std::wstring(L"********"), true}, Case{std::wstring(), false}, Case{std::nullopt, false}}) {
        SCOPED_TRACE(c.password ? rdhelper::WStringToUtf8(*c.password) : "nullopt");
        SRPPasswordWrapper::storeSRPPassword(std::wstring(L"before"), kKey);
        const std::vector<uint8_t> before = Bytes(Stored());
        ASSERT_FALSE(before.empty());
        SRPPasswordWrapper::storeSRPPassword(c.password, kKey);
        EXPECT_EQ(Bytes(Stored()), c.kept ? before : std::vector<uint8_t>{});
    }
}

TEST_F(SRPPasswordWrapperTest, WithoutUserSettingsNothingIsStored)
{
    rdshared::UserSettingsInstance.Reset();
    SRPPasswordWrapper::storeSRPPassword(std::wstring(L"personal-1"), kKey);
    EXPECT_TRUE(Stored().empty());
}

// Base64 verifier and salt, each decoded up to its first character outside the alphabet.
TEST(SRPPasswordWrapper, ARecordIsBuiltFromBase64VerifierAndSalt)
{
    struct Case {
        const char* verifier;
        const char* salt;
        std::vector<uint8_t> record;
    };
    const std::vector<Case> cases = {
        {"AQID", "BAUGBw==", {3, 0, 0, 0, 1, 2, 3, 4, 0, 0, 0, 4, 5, 6, 7}},
        {"AQID*BAUG", "CA", {3, 0, 0, 0, 1, 2, 3, 1, 0, 0, 0, 8}},
        {"AQID", "", {}},
        {"", "BAUG", {}},
        {"AQID", "*BAUG", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.verifier) + " / " + c.salt);
        EXPECT_EQ(Bytes(SRPPasswordWrapper::serializedPasswordVerifier(c.verifier, c.salt)), c.record);
    }
}

} // namespace
