#include "core/TextConversion.h"

#include "core/CException.h"

#include <boost/locale/encoding_utf.hpp>
#include <gtest/gtest.h>

#include <random>

#include <sstream>
#include <vector>

using namespace rdhelper;

namespace {

using ConvertedBytes = std::vector<uint8_t>;

ConvertedBytes ToBytes(const ByteArrayTuple& t)
{
    return t.data ? ConvertedBytes(t.begin(), t.end()) : ConvertedBytes();
}

ByteArrayTuple FromBytes(const ConvertedBytes& b)
{
    ByteArrayTuple t = ByteArrayTuple::Allocate(static_cast<uint32_t>(b.size()));
    std::copy(b.begin(), b.end(), t.data.get());
    return t;
}

struct Converted {
    std::wstring text;
    int error;
    bool operator==(const Converted&) const = default;
};

Converted Strict8(const std::string& utf8)
{
    boost::system::error_code ec(7, boost::system::generic_category());
    std::wstring text = UtfToWString(utf8, ec);
    EXPECT_TRUE(!ec || ec.category() == GetStringConversionErrorCategory());
    return {text, ec.value()};
}

struct ConvertedNarrow {
    std::string text;
    int error;
    bool operator==(const ConvertedNarrow&) const = default;
};

ConvertedNarrow StrictW(const std::wstring& wide)
{
    boost::system::error_code ec(7, boost::system::generic_category());
    std::string text = WStringToUtf8WithError(wide, ec);
    EXPECT_TRUE(!ec || ec.category() == GetStringConversionErrorCategory());
    return {text, ec.value()};
}

const std::wstring kAboveMax = std::wstring(L"a") + wchar_t(0x110000) + L"b";
const std::wstring kSurrogate = std::wstring(L"a") + wchar_t(0xD800) + L"b";

} // namespace

TEST(TextConversion, ErrorCategory)
{
    const auto& cat = GetStringConversionErrorCategory();
    EXPECT_EQ(&cat, &GetStringConversionErrorCategory());
    EXPECT_STREQ(cat.name(), "string conversion error");
    EXPECT_EQ(cat.message(0), "success");
    EXPECT_EQ(cat.message(1), "boost::locale::conv::conversion_error");
    EXPECT_EQ(cat.message(2), "unknown error value in StringConversionErrorCategory::message");
    EXPECT_EQ(cat.message(-1), "unknown error value in StringConversionErrorCategory::message");
}

TEST(TextConversion, Utf8ToWide)
{
    EXPECT_EQ(Utf8ToWString("a\xff" "b"), L"ab");
    EXPECT_EQ(Utf8ToWString("\xc3\xa4\xf0\x9f\x98\x80"), std::wstring({0xE4, 0x1F600}));
    EXPECT_EQ(Utf8ToWString("x\xc3"), L"x"); // truncated sequence at the end
    EXPECT_EQ(Utf8ToWString("\xc0\x80z"), L"z"); // overlong form of NUL
    EXPECT_EQ(Utf8ToWString(std::string("a\0b", 3)), std::wstring(L"a\0b", 3));

    EXPECT_EQ(Strict8("a\xff" "b"), (Converted{L"ab", 1}));
    EXPECT_EQ(Strict8("\xed\xa0\x80!"), (Converted{L"!", 1})); // encoded surrogate
    EXPECT_EQ(Strict8("ok \xc3\xa4"), (Converted{L"ok \xE4", 0}));
    EXPECT_EQ(Strict8(""), (Converted{L"", 0}));
}

TEST(TextConversion, WideToUtf8)
{
    EXPECT_EQ(WStringToUtf8(kAboveMax), "ab");
    EXPECT_EQ(WStringToUtf8(kSurrogate), "ab");
    EXPECT_EQ(WStringToUtf8(std::wstring({0x10FFFF})), "\xf4\x8f\xbf\xbf");

    EXPECT_EQ(StrictW(kAboveMax), (ConvertedNarrow{"ab", 1}));
    EXPECT_EQ(StrictW(kSurrogate), (ConvertedNarrow{"ab", 1}));
    EXPECT_EQ(StrictW(L"\x20AC"), (ConvertedNarrow{"\xe2\x82\xac", 0}));

    EXPECT_EQ(WStringToUtf8OrEmpty(kAboveMax), "");
    EXPECT_EQ(WStringToUtf8OrEmpty(std::wstring(L"ab\0cd", 5)), "ab");
    EXPECT_EQ(WStringToUtf8OrEmpty(L"\xE4x"), "\xc3\xa4x");
}

// The conversions between UTF-8 and wide give byte for byte what the library's own conversion gives
// (lenient: invalid sequences skipped; strict: the same text with value 1), over all inputs of one
// and two bytes or units near the limits and a fixed sample of longer ones.
TEST(TextConversion, SameAsLibraryConversion)
{
    namespace conv = boost::locale::conv;
    const auto check8 = [](const std::string& utf8) {
        const std::wstring lenient = conv::utf_to_utf<wchar_t>(utf8, conv::skip);
        int error = 0;
        try {
            conv::utf_to_utf<wchar_t>(utf8, conv::stop);
        } catch (const conv::conversion_error&) {
            error = 1;
        }
        ASSERT_EQ(Utf8ToWString(utf8), lenient) << ::testing::PrintToString(utf8);
        ASSERT_EQ(Strict8(utf8), (Converted{lenient, error})) << ::testing::PrintToString(utf8);
    };
    const auto checkW = [](const std::wstring& wide) {
        const std::string lenient = conv::utf_to_utf<char>(wide, conv::skip);
        int error = 0;
        try {
            conv::utf_to_utf<char>(wide, conv::stop);
        } catch (const conv::conversion_error&) {
            error = 1;
        }
        ASSERT_EQ(WStringToUtf8(wide), lenient) << ::testing::PrintToString(wide);
        ASSERT_EQ(StrictW(wide), (ConvertedNarrow{lenient, error})) << ::testing::PrintToString(wide);
        const std::string orEmpty = error ? std::string() : lenient.substr(0, lenient.find('\0'));
        ASSERT_EQ(WStringToUtf8OrEmpty(wide), orEmpty) << ::testing::PrintToString(wide);
    };

    const std::vector<std::string> table = {
        "", "plain", std::string("a\0b", 3), "\xc3\xa4", "\xe2\x82\xac", "\xf0\x9f\x98\x80",
        "\xed\xa0\x80", "\xed\xbf\xbf", "\xed\x9f\xbf",         // surrogates and the last code point before
        "\xf4\x8f\xbf\xbf", "\xf4\x90\x80\x80", "\xf5\x80\x80\x80", // the largest code point and past it
        "\xc0\x80", "\xc1\xbf", "\xe0\x80\x80", "\xf0\x80\x80\x80", "\xe0\x9f\xbf", // overlong forms
        "\x80", "\xbf", "\xfe", "\xff", "x\xc3", "\xe2\x82", "\xf0\x9f\x98",         // stray or cut off
        "\xe2" "A", "\xe2\x82" "A", "\xf0\x9f" "AB", "\xc3\xc3\xa4", "a\xff" "b\xc3\xa4\xed\xa0\x80!",
    };
    for (const std::string& text : table)
        check8(text);
    for (int first = 0; first < 256; ++first) {
        check8(std::string(1, char(first)));
        for (int second = 0; second < 256; ++second)
            check8({char(first), char(second)});
    }

    const std::vector<uint32_t> points = {0,       0x7F,    0x80,     0x7FF,    0x800,      0xD7FF,    0xD800, 0xDBFF,
                                          0xDC00,  0xDFFF,  0xE000,   0xFFFD,   0xFFFE,     0xFFFF,    0x10000, 0x10FFFF,
                                          0x110000, 0x1FFFFF, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF};
    for (const uint32_t a : points) {
        checkW(std::wstring(1, wchar_t(a)));
        for (const uint32_t b : points)
            checkW({wchar_t(a), L'x', wchar_t(b)});
    }

    // Longer texts from bytes that are mostly sequence parts.
    std::mt19937 random(42);
    const uint8_t parts[] = {'a', 0, 0x7F, 0x80, 0x9F, 0xA0, 0xBF, 0xC2, 0xDF, 0xE0, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF};
    for (int round = 0; round < 20000; ++round) {
        std::string text(1 + random() % 12, '\0');
        for (char& c : text)
            c = char(parts[random() % std::size(parts)]);
        check8(text);
        std::wstring wide(1 + random() % 6, L'\0');
        for (wchar_t& w : wide)
            w = wchar_t(points[random() % points.size()]);
        checkW(wide);
        // ASCII over blocks of sixteen units, with one unit of any kind at any place.
        std::wstring ascii(1 + random() % 70, L'q');
        ascii[random() % ascii.size()] = wchar_t(points[random() % points.size()]);
        checkW(ascii);
    }
}

TEST(TextConversion, Utf16)
{
    EXPECT_EQ(Utf16ToWString(u"\xD83D\xDE00"), std::wstring({0x1F600}));
    EXPECT_EQ(Utf16ToWString(std::u16string({u'a', 0xDC00, u'b'})), L"ab"); // lone low surrogate
    EXPECT_EQ(Utf16ToWString(std::u16string({u'a', 0xD800})), L"a"); // high surrogate at the end
    EXPECT_EQ(WStringToUtf16(std::wstring({0x1F600, L'x'})), std::u16string({0xD83D, 0xDE00, u'x'}));
    EXPECT_EQ(WStringToUtf16(kAboveMax), u"ab");

    EXPECT_EQ(ToBytes(WStringToUtf16Buffer(std::wstring({0x1F600}), true)), (ConvertedBytes{0x3D, 0xD8, 0x00, 0xDE, 0, 0}));
    EXPECT_EQ(ToBytes(WStringToUtf16Buffer(L"A\x0100", false)), (ConvertedBytes{0x41, 0, 0x00, 0x01}));
    EXPECT_EQ(ToBytes(WStringToUtf16Buffer(L"", true)), (ConvertedBytes{0, 0}));
    EXPECT_EQ(WStringToUtf16Buffer(L"", false).length, 0u);
    // The buffer skips what the lenient conversion skips: a surrogate, a value above U+10FFFF.
    EXPECT_EQ(ToBytes(WStringToUtf16Buffer(std::wstring({L'a', 0xD800, 0x110000, 0x10FFFF, L'b'}), true)),
              (ConvertedBytes{0x61, 0, 0xFF, 0xDB, 0xFF, 0xDF, 0x62, 0, 0, 0}));
}

TEST(TextConversion, Utf16Buffer)
{
    struct Case {
        ConvertedBytes bytes;
        bool terminated;
        std::wstring expected;
    };
    const std::vector<Case> cases = {
        {{0x41}, true, L""},
        {{}, true, L""},
        {{}, false, L""},
        {{0x41, 0, 0x42, 0}, true, L"A"},
        {{0x41, 0, 0x42, 0}, false, L"AB"},
        {{0x41, 0, 0x42, 0, 0x43}, false, L"AB"}, // odd byte ignored
        {{0x41, 0, 0x42, 0, 0x43}, true, L"A"},   // last whole unit dropped, whatever it holds
        {{0x3D, 0xD8, 0x00, 0xDE, 0, 0}, true, std::wstring({0x1F600})},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Utf16BufferToWString(FromBytes(c.bytes), c.terminated), c.expected) << c.bytes.size();
        // The same bytes at an odd address.
        ConvertedBytes shifted(c.bytes.size() + 1);
        std::copy(c.bytes.begin(), c.bytes.end(), shifted.begin() + 1);
        EXPECT_EQ(Utf16BufferToWString(shifted.data() + 1, uint32_t(c.bytes.size()), c.terminated), c.expected);
    }
    EXPECT_EQ(Utf16BufferToWString(WStringToUtf16Buffer(L"round \xE4 trip", true), true), L"round \xE4 trip");
}

TEST(TextConversion, Integers)
{
    EXPECT_EQ(IntToWString(0), L"0");
    EXPECT_EQ(IntToWString(-5), L"-5");
    EXPECT_EQ(IntToWString(123456), L"123456");
    EXPECT_EQ(IntToWString(INT32_MIN), L"-2147483648");

    struct Case {
        std::wstring text;
        int32_t expected;
    };
    const int32_t def = 77;
    const std::vector<Case> cases = {
        {L"", def},
        {L" 5", def},
        {L"5 ", def},
        {L"5x", def},
        {L"2147483648", def},
        {L"-2147483649", def},
        {L"99999999999999999999", def},
        {L"+", def},
        {L"-", def},
        {L"+-5", def},
        {L"\x0665", def}, // a non-ASCII digit
        {L"2147483647", 2147483647},
        {L"-2147483648", INT32_MIN},
        {L"-5", -5},
        {L"+5", 5},
        {L"007", 7},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WStringToInt(c.text, def), c.expected) << std::string(c.text.begin(), c.text.end());
}

TEST(TextConversion, Streams)
{
    std::wostringstream out;
    out << L"x=" << 42;
    EXPECT_EQ(StreamToWString(out), L"x=42");
    EXPECT_EQ(StreamToWString(*out.rdbuf()), L"x=42");
}

TEST(TextConversion, ByteArrayTuples)
{
    EXPECT_EQ(ToBytes(ConvertStringToByteArrayTuple("abc", true)), (ConvertedBytes{0x61, 0x62, 0x63, 0}));
    EXPECT_EQ(ToBytes(ConvertStringToByteArrayTuple("abc", false)), (ConvertedBytes{0x61, 0x62, 0x63}));
    EXPECT_EQ(ConvertStringToByteArrayTuple("", false).length, 0u);
    EXPECT_EQ(ToBytes(ConvertStringToByteArrayTuple("", true)), (ConvertedBytes{0}));

    EXPECT_EQ(ByteArrayTupleToString(FromBytes({0x61, 0, 0x62})), std::string("a\0b", 3));
    EXPECT_EQ(ByteArrayTupleToString(ByteArrayTuple()), "");

    const ByteArrayTuple original = FromBytes({1, 2, 3});
    const ByteArrayTuple copy = CopyByteArrayTuple(original);
    EXPECT_EQ(copy.data.get(), original.data.get());
    EXPECT_EQ(copy.length, 3u);

    const uint8_t value[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    EXPECT_EQ(ToBytes(Make16ByteArrayTuple(value)), ConvertedBytes(value, value + 16));
}

TEST(TextConversion, IntegerCodec)
{
    EXPECT_EQ(ToBytes(SerializeInteger(0x01020304)), (ConvertedBytes{4, 3, 2, 1}));
    EXPECT_EQ(ToBytes(SerializeInteger(-2)), (ConvertedBytes{0xFE, 0xFF, 0xFF, 0xFF}));
    for (int32_t v : {0, 1, -1, INT32_MIN, INT32_MAX})
        EXPECT_EQ(DeserializeInteger(SerializeInteger(v)), v);

    for (const ConvertedBytes& bad : {ConvertedBytes{1, 2, 3}, ConvertedBytes{}, ConvertedBytes{1, 2, 3, 4, 5}}) {
        try {
            DeserializeInteger(FromBytes(bad));
            ADD_FAILURE() << "no exception for " << bad.size() << " bytes";
        } catch (const CException& e) {
            EXPECT_STREQ(e.what(), "DeserializeInteger(): buffer size does not fit");
        }
    }
}
