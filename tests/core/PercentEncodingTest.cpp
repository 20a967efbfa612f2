#include "core/PercentEncoding.h"

#include <gtest/gtest.h>

using namespace rdhelper;

namespace {

std::wstring Decoded(std::wstring text)
{
    PercentDecodeInPlace(text);
    return text;
}

} // namespace

TEST(PercentEncoding, Encode)
{
    EXPECT_EQ(PercentEncode("a b/\xc3\xa9"), "a%20b%2f%c3%a9");
    EXPECT_EQ(PercentEncode("AZaz09-._~"), "AZaz09-._~");
    EXPECT_EQ(PercentEncode(std::string("%+\0\xff", 4)), "%25%2b%00%ff");
    EXPECT_EQ(PercentEncodeWide(L"a b/\u00e9\U0001F600"), L"a%20b%2f%c3%a9%f0%9f%98%80");
    // An invalid code point gives nothing at all.
    EXPECT_EQ(PercentEncodeWide(std::wstring(L"a") + wchar_t(0xD800)), L"");
}

TEST(PercentEncoding, Decode)
{
    const std::pair<std::wstring, std::wstring> table[] = {
        {L"%41%42", L"AB"},
        {L"%zz%41", L"%zzA"},
        {L"%00", L"%00"},
        {L"%2541", L"%41"},
        {L"a%2fb%2F", L"a/b/"},
        {L"100%", L"100%"},
        {L"%4", L"%4"},
        {L"%%41", L"%A"},
        // Escaped bytes are read as UTF-8, so decoding undoes PercentEncodeWide.
        {L"%c3%a9", L"\u00e9"},
        {L"%C3%A9x%f0%9f%98%80", L"\u00e9x\U0001F600"},
        // Exactly two hex digits: no blanks, no sign.
        {L"% 1%-1%+f", L"% 1%-1%+f"},
        // Bytes that are no valid UTF-8 sequence stay escaped, the rest of the run is decoded.
        {L"%c3", L"%c3"},
        {L"%41%c3%42", L"A%c3B"},
        {L"%a9%c3%a9", L"%a9\u00e9"},
        {L"%c0%af", L"%c0%af"},
        {L"%ed%a0%80", L"%ed%a0%80"},
        {L"%f4%90%80%80", L"%f4%90%80%80"},
        {L"%41%00%42", L"A%00B"},
        // Characters that were decoded before are left alone.
        {L"\u00e9%20", L"\u00e9 "},
        {L"", L""},
    };
    for (const auto& [text, decoded] : table)
        EXPECT_EQ(Decoded(text), decoded) << text;
}

TEST(PercentEncoding, DecodeUndoesEncode)
{
    for (const std::wstring text : {L"a b/?&#=%+", L"\u00e9\u4e2d\U0001F600", L"%41", L"~-._"})
        EXPECT_EQ(Decoded(PercentEncodeWide(text)), text) << text;
}
