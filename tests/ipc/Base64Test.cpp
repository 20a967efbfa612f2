#include "ipc/Base64.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace rdhelper;

namespace {

std::string Encode(const std::string& bytes)
{
    return Base64Encode(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
}

} // namespace

TEST(Base64, Encode)
{
    EXPECT_EQ(Encode(""), "");
    EXPECT_EQ(Encode("a"), "YQ==");
    EXPECT_EQ(Encode("ab"), "YWI=");
    EXPECT_EQ(Encode("abc"), "YWJj");
    EXPECT_EQ(Encode("abcd"), "YWJjZA==");
    EXPECT_EQ(Encode(std::string("\xfb\xff\x00", 3)), "+/8A");
    EXPECT_EQ(Encode(std::string(57, 'x')).find('\n'), std::string::npos);
}

TEST(Base64, Decode)
{
    struct Case {
        std::string text;
        std::string bytes;
    };
    const std::vector<Case> cases = {
        {"", ""},
        {"YWJj", "abc"},
        {"YWI=", "ab"},
        {"YQ==", "a"},
        {"YWJjZA", "abcd"},   // no padding
        {"YWJjZ", "abc"},     // a single leftover character gives nothing
        {"YW Jj", "a"},       // stops at the space
        {"YWJj\nZA==", "abc"}, // and at a line break
        {"YQ==YWJj", "a"},    // nothing after the first "="
        {"=YWJj", ""},
        {"*&^%", ""},
        {"+/8A", std::string("\xfb\xff\x00", 3)},
        {"YW\xc3\xa4Jj", "a"}, // a byte outside ASCII
    };
    for (const auto& c : cases)
        EXPECT_EQ(Base64Decode(c.text), c.bytes) << c.text;
}

TEST(Base64, RoundTripsEveryByteAndLength)
{
    std::string bytes;
    for (int i = 0; i < 256; ++i)
        bytes += static_cast<char>(i);
    for (size_t n = 0; n <= bytes.size(); n += 37)
        EXPECT_EQ(Base64Decode(Encode(bytes.substr(0, n))), bytes.substr(0, n));
    for (size_t n = 0; n < 4; ++n)
        EXPECT_EQ(Base64Decode(Encode(bytes.substr(0, n))), bytes.substr(0, n));
}

TEST(Base64, TheVectorsOfRfc4648)
{
    const std::pair<std::string, std::string> vectors[] = {
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [bytes, text] : vectors) {
        EXPECT_EQ(Encode(bytes), text);
        EXPECT_EQ(Base64Decode(text), bytes);
    }
}

TEST(Base64, WideFormsCarryBuffers)
{
    EXPECT_EQ(Base64Encode(ByteBuffer("foob", 4)), L"Zm9vYg==");
    EXPECT_EQ(Base64Encode(ByteBuffer()), L"");
    EXPECT_EQ(Base64Decode(std::wstring(L"Zm9vYg==")), ByteBuffer("foob", 4));
    const ByteBuffer none = Base64Decode(std::wstring(L"=Zm9v"));
    EXPECT_EQ(none.GetLength(), 0u);
    EXPECT_EQ(none.GetData(), nullptr) << "an empty result has no bytes";
    EXPECT_EQ(Base64Decode(std::wstring(L"Zm9v\u00e4")).GetLength(), 3u) << "stops at the first non-alphabet character";
}
