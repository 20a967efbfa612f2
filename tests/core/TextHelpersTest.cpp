#include "core/TextHelpers.h"

#include "core/ConfigurationText.h"
#include "core/ParticipantValue.h"
#include "core/TextConversion.h"
#include "crypto/StoredBytesAES.h"
#include "crypto/StoredBytesKey.h"
#include "ipc/Base64.h"

#include <gtest/gtest.h>

#include <locale>
#include <numeric>
#include <vector>

using namespace rdhelper;

namespace {

using HelperBytes = std::vector<uint8_t>;

std::wstring Hex(const HelperBytes& bytes, bool reverse)
{
    return BytesToHexString(bytes.data(), uint32_t(bytes.size()), reverse);
}

std::wstring Dump(const HelperBytes& bytes)
{
    return HexDump(bytes.data(), uint32_t(bytes.size()));
}

HelperBytes CountingFrom(size_t count, uint8_t first)
{
    HelperBytes bytes(count);
    std::iota(bytes.begin(), bytes.end(), first);
    return bytes;
}

} // namespace

TEST(TextHelpers, BytesToHexString)
{
    EXPECT_EQ(Hex({0x01, 0xAB}, false), L"0x01ab");
    EXPECT_EQ(Hex({0x01, 0xAB}, true), L"0xab01");
    EXPECT_EQ(Hex({}, false), L"0x");
    EXPECT_EQ(Hex({0x00, 0xff, 0x10}, true), L"0x10ff00");
}

TEST(TextHelpers, HexDumpRows)
{
    EXPECT_EQ(Dump({}), L"");

    // A full row, then a short one: 15 missing bytes of three blanks, the ten blanks, the text.
    const std::wstring dump = Dump(CountingFrom(17, 0x41));
    const std::wstring first = L"0000  41 42 43 44 45 46 47 48 49 4a 4b 4c 4d 4e 4f 50           ABCDEFGHIJKLMNOP\n";
    const std::wstring second = L"0010  51 " + std::wstring(45, L' ') + std::wstring(10, L' ') + L"Q\n";
    EXPECT_EQ(dump, first + second);

    // Below 0x20 and from 0x80 up show as full stops; 0x7F stands for itself.
    EXPECT_EQ(Dump({0x1f, 0x20, 0x7f, 0x80, 0xe9}),
              L"0000  1f 20 7f 80 e9 " + std::wstring(33, L' ') + std::wstring(10, L' ') + L". \x7f..\n");
}

TEST(TextHelpers, HexDumpOffsetsGrowPastFourDigits)
{
    const std::wstring dump = Dump(HelperBytes(0x10010, 0x30));
    EXPECT_EQ(dump.substr(dump.rfind(L'\n', dump.size() - 2) + 1, 8), L"10000  3");
}

TEST(TextHelpers, EscapeJsonString)
{
    const std::pair<std::wstring, std::wstring> table[] = {
        {L"\t/", L"\\t\\/"},
        {L"a\"b\\c", L"a\\\"b\\\\c"},
        {L"\b\f\n\r", L"\\b\\f\\n\\r"},
        // Other control characters are escaped too, so the result stays valid JSON.
        {std::wstring(1, L'\0') + L"\x01\x1f", L"\\u0000\\u0001\\u001f"},
        {L"\x20\x7f\u00e9\U0001F600", L"\x20\x7f\u00e9\U0001F600"},
        {L"", L""},
    };
    for (const auto& [text, escaped] : table) {
        EXPECT_EQ(EscapeJsonString(text, false), escaped);
        EXPECT_EQ(EscapeJsonString(text, true), L"\"" + escaped + L"\"");
    }
}

TEST(TextHelpers, ToLowerCopyFollowsTheLocale)
{
    EXPECT_EQ(ToLowerCopy(L"AbC-Z\u00c9", std::locale::classic()), L"abc-z\u00c9");
    std::locale utf8;
    try {
        utf8 = std::locale("C.UTF-8");
    } catch (const std::runtime_error&) {
        GTEST_SKIP() << "no C.UTF-8 locale here";
    }
    EXPECT_EQ(ToLowerCopy(L"AbC-Z\u00c9", utf8), L"abc-z\u00e9");
}

TEST(TextHelpers, ParticipantValueConversions)
{
    EXPECT_EQ(ParticipantValueToWire(-5), -5);
    EXPECT_EQ(ParticipantValueToWire(2), 2);
    const std::pair<uint32_t, int32_t> table[] = {{0, 0}, {1, 1}, {2, 2}, {3, 2}, {0xFFFFFFFF, 2}};
    for (const auto& [wire, value] : table)
        EXPECT_EQ(ParticipantValueFromWire(wire), value) << wire;
}

class ConfigurationTextTest : public testing::Test {
protected:
    void TearDown() override { StoredBytesKey::SetCurrent(StoredBytesKey()); }

    // The way the configuration stores a text: UTF-16 without a terminator, encrypted, base64.
    static std::wstring Encrypt(const std::wstring& text, const StoredBytesKey& key)
    {
        const ByteArrayTuple utf16 = WStringToUtf16Buffer(text, false);
        uint32_t length = utf16.length;
        const auto cipher = EncryptStoredBytes(utf16.data.get(), length, 0, key);
        return Utf8ToWString(Base64Encode(cipher.get(), length));
    }
};

TEST_F(ConfigurationTextTest, DecryptsWithTheKeyTheSettingsSet)
{
    StoredBytesKey installed;
    ASSERT_TRUE(installed.SetKeyAndIv(ByteArrayTuple::Allocate(16), ByteArrayTuple::Allocate(16)));
    const std::wstring stored = Encrypt(L"Support \u00e9\U0001F600", installed);

    // Under the shipped key the same text does not come back.
    EXPECT_NE(DecryptConfigurationText(stored), L"Support \u00e9\U0001F600");
    StoredBytesKey::SetCurrent(installed);
    EXPECT_EQ(DecryptConfigurationText(stored), L"Support \u00e9\U0001F600");
}

TEST_F(ConfigurationTextTest, TrailingNulsAndMalformedInput)
{
    const StoredBytesKey key;
    // Exactly one block, no padding: nothing is cut from the text itself.
    EXPECT_EQ(DecryptConfigurationText(Encrypt(L"12345678", key)), L"12345678");
    EXPECT_EQ(DecryptConfigurationText(Encrypt(std::wstring(3, L'\0'), key)), L"");
    EXPECT_EQ(DecryptConfigurationText(Encrypt(std::wstring(L"ab\0c", 4), key)), std::wstring(L"ab\0c", 4));
    // Not base64, nothing, and a length the cipher refuses.
    EXPECT_EQ(DecryptConfigurationText(L"***"), L"");
    EXPECT_EQ(DecryptConfigurationText(L""), L"");
    EXPECT_EQ(DecryptConfigurationText(L"QUJD"), L"");
}
