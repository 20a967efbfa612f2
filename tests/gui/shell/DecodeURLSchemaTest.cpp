// Request URLs taken apart into the decoded path and the first-wins decoded parameters.
#include "gui/shell/DecodeURLSchema.h"

#include "core/Logging.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

using Parameters = std::map<std::wstring, std::wstring>;

struct Decoded {
    std::wstring path;
    Parameters parameters;
    bool operator==(const Decoded&) const = default;
};

void PrintTo(const Decoded& decoded, std::ostream* out)
{
    *out << "path \"" << testing::PrintToString(decoded.path) << "\" {";
    for (const auto& [name, value] : decoded.parameters)
        *out << testing::PrintToString(name) << "=" << testing::PrintToString(value) << " ";
    *out << "}";
}

Decoded Decode(const std::wstring& url)
{
    const rdgui::DecodeURLSchema schema(url);
    return {schema.path, schema.parameters};
}

const std::string kWarning = "DecodeURLSchema: invalid segments structure";

TEST(DecodeURLSchemaTest, SplitsPathAndParametersAndDecodesEach)
{
    struct Case {
        std::wstring url;
        Decoded expected;
    };
    const Case cases[] = {
        {L"", {L"", {}}},
        {L"abc.cmd", {L"abc.cmd", {}}},
        {L"abc.cmd?a=1&b=x%20y", {L"abc.cmd", {{L"a", L"1"}, {L"b", L"x y"}}}},
        // A plus sign is no space here.
        {L"page/?q=a+b", {L"page", {{L"q", L"a+b"}}}},
        // The first occurrence of a name wins, also when a later one is spelled with escapes.
        {L"x?a=1&&a=2", {L"x", {{L"", L""}, {L"a", L"1"}}}},
        {L"x?a=1&%61=2&b=3", {L"x", {{L"a", L"1"}, {L"b", L"3"}}}},
        {L"x?flag", {L"x", {{L"flag", L""}}}},
        {L"x?=v", {L"x", {{L"", L"v"}}}},
        {L"x?", {L"x", {{L"", L""}}}},
        {L"x?a=b=c", {L"x", {{L"a", L"b=c"}}}},
        {L"?a=1", {L"", {{L"a", L"1"}}}},
        {L"dir/", {L"dir", {}}},
        {L"/", {L"", {}}},
        {L"dir//", {L"dir/", {}}},
        // Escaped separators are text, not structure; the trailing slash goes after decoding.
        {L"a%3Fb?k%26=v%3D1%26c", {L"a?b", {{L"k&", L"v=1&c"}}}},
        {L"dir%2F", {L"dir", {}}},
        // Escapes are bytes of the UTF-8 form; letters of either case.
        {L"caf%C3%A9?n=%e2%82%ac", {L"caf\u00e9", {{L"n", L"\u20ac"}}}},
        {L"\u00fcber?\u4e2d=\u6587", {L"\u00fcber", {{L"\u4e2d", L"\u6587"}}}},
        // What is no complete escape stays as it is.
        {L"a%2", {L"a%2", {}}},
        {L"a%", {L"a%", {}}},
        {L"%zz%g1%1g?v=%%41", {L"%zz%g1%1g", {{L"v", L"%A"}}}},
        // A decoded "%" starts no further escape.
        {L"%2541", {L"%41", {}}},
        // %00 is the byte 0, kept inside the text.
        {L"x?a=%00b", {L"x", {{L"a", std::wstring(L"\0b", 2)}}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Decode(c.url), c.expected) << testing::PrintToString(c.url);
}

TEST(DecodeURLSchemaTest, MoreThanOneQuestionMarkGivesNothingAndAWarning)
{
    for (const wchar_t* url : {L"x??y=1", L"x?y=1?z=2", L"??", L"a/?b?"}) {
        rdtest::LogCapture log(rdhelper::LogLevel::Warning);
        EXPECT_EQ(Decode(url), (Decoded{})) << testing::PrintToString(std::wstring(url));
        EXPECT_EQ(rdtest::CountContaining(log.Lines(), kWarning), 1) << log.Text();
    }
    rdtest::LogCapture log(rdhelper::LogLevel::Warning);
    Decode(L"x?a=%3F");
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), kWarning), 0) << "an escaped question mark is no separator";
}

TEST(DecodeURLSchemaTest, TakesLongAndMalformedTextWithoutThrowing)
{
    std::wstring url = L"long/";
    std::wstring expectedPath = L"long/";
    for (int i = 0; i < 20000; ++i) {
        url += L"%41b";
        expectedPath += L"Ab";
    }
    url += L"?";
    Parameters expected;
    for (int i = 0; i < 5000; ++i) {
        const std::wstring name = L"k" + std::to_wstring(i);
        url += name + L"=%7" + std::to_wstring(i % 10) + L"&" + name + L"=again&";
        expected[name] = std::wstring(1, wchar_t(0x70 + i % 10));
    }
    expected[L""] = L"";
    EXPECT_EQ(Decode(url), (Decoded{expectedPath, expected}));

    // Escaped bytes that form no UTF-8 and characters that are no code point are dropped by the
    // conversion; the rest of the piece survives.
    EXPECT_EQ(Decode(L"a%FFb%C3?v=%E2%82"), (Decoded{L"ab", {{L"v", L""}}}));
    EXPECT_EQ(Decode(std::wstring(L"a") + wchar_t(0xD800) + L"b" + wchar_t(0x110000) + L"c"), (Decoded{L"abc", {}}));
}

} // namespace
