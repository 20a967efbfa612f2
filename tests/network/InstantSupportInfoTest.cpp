#include "network/InstantSupportInfo.h"

#include "core/BCommand.h"
#include "network/RDSessionInformation.h"
#include "network/RDSessionInformationManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace instantsupportinfotest {
namespace {

using rdnetwork::InstantSupportInfo;
using Block = rdnetwork::SessionSupportBlock;

rdhelper::ByteArrayTuple Bytes(const std::string& text)
{
    auto bytes = rdhelper::ByteArrayTuple::Allocate(static_cast<uint32_t>(text.size()));
    std::copy(text.begin(), text.end(), bytes.data.get());
    return bytes;
}

class InstantSupportInfoTest : public ::testing::Test {
protected:
    rdnetwork::RDSessionInformationManager registry;
    std::shared_ptr<rdnetwork::RDSessionInformation> record = registry.CreateSession(0);
    Block& block() { return record->SupportBlock; }
    std::string Json(const std::wstring& user = L"abc", const std::string& extra = "")
    {
        return InstantSupportInfo(*record).ToConsoleJson(user, extra);
    }
};

TEST_F(InstantSupportInfoTest, TheConsoleExampleIsWrittenByteForByte)
{
    block().Identifier = rdhelper::SupportSessionIdentifier(123456789);
    block().SupportSessionFlags = Block::kProviderSide;
    block().CaseTexts[1] = L"x";
    EXPECT_EQ(Json(), R"({"LocalSystemUser":"abc","InstantSupportID":123456789,"CreatedAt":"","Custom2":"x"})");
}

TEST_F(InstantSupportInfoTest, EveryKeyInItsPlaceAndTheExtraMembersLast)
{
    block().Identifier = rdhelper::SupportSessionIdentifier(7);
    for (std::size_t index = 0; index < Block::kCaseTextCount; ++index)
        block().CaseTexts[index] = L"t" + std::to_wstring(index);
    block().AssignedAccount = 4294967295u;
    block().AssignedAt = L"at";
    EXPECT_EQ(Json(L"u", R"(,"PartnerID":1)"),
              R"({"LocalSystemUser":"u","InstantSupportID":7,"CreatedAt":"t11","ValidUntil":"t12","CustomAPI":"t10",)"
              R"("Custom1":"t0","Custom2":"t1","Custom3":"t2","Custom4":"t3","Custom5":"t4","Custom6":"t5",)"
              R"("Custom7":"t6","Custom8":"t7","Custom9":"t8","Custom10":"t9","AssignedAccount":4294967295,)"
              R"("AssignedAt":"at","InstantSupportNote":"t13","EndCustomerName":"t14","EndCustomerEmail":"t15",)"
              R"("PartnerID":1})");

    // Only the tenth custom text, and no assignment.
    block() = Block();
    block().CaseTexts[9] = L"ten";
    EXPECT_EQ(Json(L""), R"({"LocalSystemUser":"","InstantSupportID":0,"CreatedAt":"","Custom10":"ten"})");
}

// Whatever a user name or a case text holds, the console gets valid JSON in UTF-8: the named
// escapes, \u00XX for the other control characters, and an empty string for a text that has no
// UTF-8 form.
TEST_F(InstantSupportInfoTest, TextsAreEscapedIntoValidJson)
{
    struct Case {
        std::wstring text;
        std::string quoted;
    };
    const Case cases[] = {
        {L"a\"b/c\td\\e", R"("a\"b\/c\td\\e")"},
        {L"\b\f\n\r", R"("\b\f\n\r")"},
        {std::wstring(L"x\x01y\x1f", 4) + L'\0', R"("x\u0001y\u001f\u0000")"},
        {L"Jörg €", "\"J\xc3\xb6rg \xe2\x82\xac\""},
        {std::wstring(1, wchar_t(0xD800)), R"("")"},
        {std::wstring(L"ok") + wchar_t(0x110000), R"("")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.quoted);
        EXPECT_EQ(InstantSupportInfo::QuotedText(c.text), c.quoted);
    }
    block().CaseTexts[Block::kTextNote] = L"line1\nline2\x02";
    EXPECT_EQ(Json(L"me\t"), R"({"LocalSystemUser":"me\t","InstantSupportID":0,"CreatedAt":"",)"
                             R"("InstantSupportNote":"line1\nline2\u0002"})");
}

TEST_F(InstantSupportInfoTest, TheAnnouncementCarriesTheCaseOnlyForAnInstantSupportSession)
{
    rdhelper::BCommand plain(3, 2);
    InstantSupportInfo(*record).AddToAnnouncement(plain);
    EXPECT_FALSE(plain.HasParam(18) || plain.HasParam(19) || plain.HasParam(20) || plain.HasParam(21));

    block().Identifier = rdhelper::SupportSessionIdentifier(987);
    block().SupportSessionFlags = Block::kCallingSide;
    rdhelper::BCommand calling(3, 2);
    InstantSupportInfo(*record).AddToAnnouncement(calling);
    EXPECT_EQ(calling.GetParamU32(18).value, 987u);
    EXPECT_EQ(calling.GetParamU32(19).value, 1u);
    ASSERT_TRUE(calling.HasParam(20) && calling.HasParam(21));
    EXPECT_EQ(calling.GetParam(20).length, 0u);
    EXPECT_EQ(calling.GetParam(21).length, 0u);

    block().SupportSessionFlags = Block::kProviderSide;
    block().PasswordVerifier = Bytes("verifier");
    block().Salt = Bytes("salt");
    rdhelper::BCommand provider(3, 2);
    InstantSupportInfo(*record).AddToAnnouncement(provider);
    EXPECT_EQ(provider.GetParamU32(19).value, 2u);
    EXPECT_EQ(provider.GetParamByteString(20).value, "verifier");
    EXPECT_EQ(provider.GetParamByteString(21).value, "salt");
}

TEST_F(InstantSupportInfoTest, OnlyTheProviderBitMakesTheProvider)
{
    for (const auto& [flags, provider] : {std::pair{0u, false}, {1u, false}, {2u, true}, {3u, true}}) {
        block().SupportSessionFlags = flags;
        EXPECT_EQ(InstantSupportInfo(*record).IsProvider(), provider) << flags;
    }
}

} // namespace
} // namespace instantsupportinfotest
