#include "gui/host/CServerGUI.h"

#include "core/ByteBuffer.h"
#include "crypto/SRP.h"
#include "session/CSRPPasswordHelper.h"
#include "support/TestUserSettings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cwctype>
#include <utility>
#include <string>

namespace cserverguitest {
namespace {

using rdclientbase::CSRPPasswordHelper;
using rdgui::CServerGUI;

class CServerGUITest : public testing::Test {
protected:
    void Set(const std::wstring& key, const rdhelper::PropertyValue& value)
    {
        settings->SetProperty(key, value, false, rdhelper::ChangedByUser);
    }
    std::wstring Text() const { return settings->GetString(CServerGUI::kSessionPasswordText); }
    rdhelper::ByteArrayTuple Record() const { return settings->GetByteArray(CServerGUI::kSessionPasswordData); }

    // Whether the stored record is the SRP verifier of the password for this machine's identity.
    bool RecordIsFor(const std::wstring& password) const
    {
        const rdhelper::ByteArrayTuple packed = Record();
        if (packed.empty())
            return false;
        const auto record = CSRPPasswordHelper::DeserializeVerifier(packed);
        const rdhelper::ByteBuffer expected = rdencrypt::SRP::CreatePasswordVerifier(
            rdhelper::ByteBuffer(record.salt.data.get(), record.salt.length),
            CSRPPasswordHelper::GetMyIdentifier(*settings), password);
        return expected.GetLength() == record.verifier.length &&
               std::equal(record.verifier.data.get(), record.verifier.data.get() + record.verifier.length,
                          expected.GetData().get());
    }

    std::shared_ptr<rdtest::TestUserSettings> settings = std::make_shared<rdtest::TestUserSettings>();
    CServerGUI gui{settings};
};

TEST_F(CServerGUITest, FixedPasswordGivesTheVerifierAndLeavesTheShownTextAlone)
{
    Set(CServerGUI::kFixedPassword, std::wstring(L"fixed-4711"));
    Set(CServerGUI::kSessionPasswordText, std::wstring(L"shown"));
    Set(CServerGUI::kPasswordStrength, int32_t(1));
    gui.UpdateSessionPassword(false);
    EXPECT_EQ(Text(), L"shown");
    ASSERT_TRUE(RecordIsFor(L"fixed-4711"));
    EXPECT_FALSE(RecordIsFor(L"shown"));
    const rdhelper::ByteArrayTuple first = Record();

    // A forced new password renews only the record (a new salt), for the same fixed password.
    gui.UpdateSessionPassword(true);
    EXPECT_EQ(Text(), L"shown");
    EXPECT_TRUE(RecordIsFor(L"fixed-4711"));
    const rdhelper::ByteArrayTuple second = Record();
    EXPECT_FALSE(first.length == second.length &&
                 std::equal(first.data.get(), first.data.get() + first.length, second.data.get()));
}

TEST_F(CServerGUITest, WithoutAFixedPasswordTheTextIsKeptOrDrawnAndTheRecordFollowsIt)
{
    struct Case {
        const char* name;
        int32_t strength;
        const wchar_t* before;
        bool forceNew;
        bool keeps;         // the text before survives
        std::size_t length; // of the text after; 0: empty
    };
    const Case cases[] = {
        {"existing text survives a start", 1, L"keep12", false, true, 6},
        {"forced new draws anew", 1, L"keep12", true, false, 6},
        {"missing text is generated", 4, L"", false, false, 8},
        {"strength 3 has no password", 3, L"", false, true, 0},
        {"strength 3 keeps an existing text", 3, L"mine", false, true, 4},
        {"strength 3 forced new empties it", 3, L"mine", true, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Set(CServerGUI::kPasswordStrength, c.strength);
        Set(CServerGUI::kSessionPasswordText, std::wstring(c.before));
        gui.UpdateSessionPassword(c.forceNew);
        const std::wstring text = Text();
        EXPECT_EQ(text.size(), c.length);
        EXPECT_EQ(text == c.before, c.keeps);
        EXPECT_EQ(text.empty() ? Record().empty() : RecordIsFor(text), true);
    }
}

TEST(CServerGUIPassword, GeneratedPasswordsHaveTheShapeOfTheirStrength)
{
    const std::wstring alphabet = CServerGUI::kPasswordAlphabet;
    ASSERT_EQ(alphabet.size(), 80u);
    const auto index = [&](wchar_t c) { return alphabet.find(c); };
    for (int round = 0; round < 200; ++round) {
        const std::wstring six = CServerGUI::GeneratePassword(1);
        const std::wstring eight = CServerGUI::GeneratePassword(4);
        for (const auto& [text, digits] : {std::pair{six, 3u}, std::pair{eight, 4u}}) {
            ASSERT_EQ(text.size(), 2 * digits) << round;
            unsigned counted = 0;
            for (const wchar_t c : text) {
                const std::size_t i = index(c);
                ASSERT_TRUE(i >= 1 && i <= 33) << int(c);
                counted += i <= 9;
            }
            EXPECT_EQ(counted, digits);
        }
        const std::wstring ten = CServerGUI::GeneratePassword(2);
        ASSERT_EQ(ten.size(), 10u);
        for (const wchar_t c : ten)
            ASSERT_TRUE(index(c) >= 1 && index(c) != std::wstring::npos) << int(c);
        const std::wstring four = CServerGUI::GeneratePassword(0);
        ASSERT_EQ(four.size(), 4u);
        EXPECT_NE(four[0], L'0');
        for (const wchar_t c : four)
            ASSERT_TRUE(std::iswdigit(c));
    }
}

} // namespace
} // namespace cserverguitest
