#include "transport/HttpRequestParser.h"

#include <algorithm>
#include <array>

namespace rdasiolib {
namespace {

enum CharClass : uint8_t {
    Token = 1,
    UriByte = 2,
    ValueByte = 4,
    Blank = 8,
    Digit = 16,
    Control = 32,  // 0x00 to 0x1F and 0x7F
};

constexpr bool IsSeparator(unsigned c)
{
    for (char s : std::string_view(" \\\"()<>@,;:/[]?={}"))
        if (c == static_cast<unsigned char>(s))
            return true;
    return false;
}

constexpr std::array<uint8_t, 256> kClasses = [] {
    std::array<uint8_t, 256> classes{};
    for (unsigned c = 0; c < 256; ++c) {
        uint8_t k = 0;
        if (c >= 0x20 && c <= 0x7E && !IsSeparator(c))
            k |= Token;
        if ((c >= 0x21 && c <= 0x7E) || c >= 0x80)
            k |= UriByte;
        if ((c >= 0x20 && c <= 0x7E) || c >= 0x80 || c == '\t')
            k |= ValueByte;
        if (c == ' ' || c == '\t')
            k |= Blank;
        if (c >= '0' && c <= '9')
            k |= Digit;
        if (c < 0x20 || c == 0x7F)
            k |= Control;
        classes[c] = k;
    }
    return classes;
}();

constexpr bool Is(uint8_t byte, CharClass k) { return (kClasses[byte] & k) != 0; }

// Version numbers wrap as 32-bit integers, without signed overflow.
void AddDigit(int32_t& number, uint8_t digit)
{
    number = static_cast<int32_t>(static_cast<uint32_t>(number) * 10u + (digit - '0'));
}

bool Append(std::string& field, uint8_t byte)
{
    if (field.size() >= HttpRequestParser::kMaxFieldLength)
        return false;
    field.push_back(static_cast<char>(byte));
    return true;
}

} // namespace

HttpRequestParser::ParseResult HttpRequestParser::Consume(HttpRequestHead& head, uint32_t& state, uint8_t byte)
{
    const bool cr = byte == '\r';
    const bool lf = byte == '\n';
    const bool blank = Is(byte, Blank);
    // The states that work on the last field need one.
    if (state >= Continuation && state <= InHeaderValue && head.headers.empty())
        return Error;

    auto next = [&state](uint32_t s) {
        state = s;
        return NeedMore;
    };
    auto append = [](std::string& field, uint8_t b) { return Append(field, b) ? NeedMore : Error; };

    switch (state) {
    case BeforeMethod:
        if (cr || lf || blank)
            return NeedMore;
        if (Is(byte, Token))
            return append(head.method, byte) == NeedMore ? next(InMethod) : Error;
        return Error;
    case InMethod:
        if (blank)
            return next(BeforeUri);
        return Is(byte, Token) ? append(head.method, byte) : Error;
    case BeforeUri:
        if (blank)
            return NeedMore;
        if (Is(byte, UriByte))
            return append(head.uri, byte) == NeedMore ? next(InUri) : Error;
        return Error;
    case InUri:
        if (blank)
            return next(ExpectH);
        return Is(byte, UriByte) ? append(head.uri, byte) : Error;
    case ExpectH:
        if (blank)
            return NeedMore;
        return byte == 'H' ? next(ExpectT1) : Error;
    case ExpectT1: return byte == 'T' ? next(ExpectT2) : Error;
    case ExpectT2: return byte == 'T' ? next(ExpectP) : Error;
    case ExpectP: return byte == 'P' ? next(ExpectSlash) : Error;
    case ExpectSlash:
        if (byte != '/')
            return Error;
        head.versionMajor = 0;
        head.versionMinor = 0;
        return next(MajorFirstDigit);
    case MajorFirstDigit:
        if (!Is(byte, Digit))
            return Error;
        AddDigit(head.versionMajor, byte);
        return next(MajorDigits);
    case MajorDigits:
        if (byte == '.')
            return next(MinorFirstDigit);
        if (!Is(byte, Digit))
            return Error;
        AddDigit(head.versionMajor, byte);
        return NeedMore;
    case MinorFirstDigit:
        if (!Is(byte, Digit))
            return Error;
        AddDigit(head.versionMinor, byte);
        return next(MinorDigits);
    case MinorDigits:
        if (blank || cr)
            return NeedMore;
        if (lf)
            return next(LineStart);
        if (!Is(byte, Digit))
            return Error;
        AddDigit(head.versionMinor, byte);
        return NeedMore;
    case LineStart:
        if (cr)
            return NeedMore;
        if (lf)
            return Complete;
        if (blank)
            return head.headers.empty() ? Error : next(Continuation);
        if (!Is(byte, Token) || head.headers.size() >= kMaxHeaderFields)
            return Error;
        head.headers.push_back({std::string(1, static_cast<char>(byte)), {}});
        return next(InHeaderName);
    case Continuation:
        if (blank || cr)
            return NeedMore;
        if (lf)
            return next(LineStart);
        if (Is(byte, Control))
            return Error;
        return append(head.headers.back().value, byte) == NeedMore ? next(InHeaderValue) : Error;
    case InHeaderName:
        if (byte == ':')
            return next(AfterColon);
        return Is(byte, Token) ? append(head.headers.back().name, byte) : Error;
    case AfterColon:
        if (blank || cr)
            return next(InHeaderValue);
        if (lf)
            return next(LineStart);
        if (!Is(byte, ValueByte))
            return Error;
        return append(head.headers.back().value, byte) == NeedMore ? next(InHeaderValue) : Error;
    case InHeaderValue:
        if (cr)
            return NeedMore;
        if (lf)
            return next(LineStart);
        return Is(byte, ValueByte) ? append(head.headers.back().value, byte) : Error;
    default:
        return Error;
    }
}

namespace {

// Inside a method, URI, name or value every byte of the field's class only appends: such a run is
// appended at once, up to the field's bound, with the same outcome as byte by byte.
std::string* RunField(HttpRequestHead& head, uint32_t state, CharClass& k)
{
    switch (state) {
    case HttpRequestParser::InMethod: k = Token; return &head.method;
    case HttpRequestParser::InUri: k = UriByte; return &head.uri;
    case HttpRequestParser::InHeaderName:
        k = Token;
        return head.headers.empty() ? nullptr : &head.headers.back().name;
    case HttpRequestParser::InHeaderValue:
        k = ValueByte;
        return head.headers.empty() ? nullptr : &head.headers.back().value;
    default: return nullptr;
    }
}

size_t AppendRun(HttpRequestHead& head, uint32_t state, std::span<const uint8_t> bytes)
{
    CharClass k{};
    std::string* field = RunField(head, state, k);
    if (!field || field->size() >= HttpRequestParser::kMaxFieldLength)
        return 0;
    // Blanks end the method and the URI, and a CR is skipped inside a value.
    const uint8_t stops = (state == HttpRequestParser::InMethod || state == HttpRequestParser::InUri) ? Blank : 0;
    const size_t room = std::min(bytes.size(), HttpRequestParser::kMaxFieldLength - field->size());
    size_t n = 0;
    while (n < room && (kClasses[bytes[n]] & k) && !(kClasses[bytes[n]] & stops))
        ++n;
    field->append(reinterpret_cast<const char*>(bytes.data()), n);
    return n;
}

} // namespace

HttpRequestParser::Outcome HttpRequestParser::Parse(HttpRequestHead& head, uint32_t& state,
                                                    std::span<const uint8_t> bytes)
{
    size_t i = 0;
    while (i < bytes.size()) {
        i += AppendRun(head, state, bytes.subspan(i));
        if (i == bytes.size())
            break;
        const ParseResult result = Consume(head, state, bytes[i++]);
        if (result != NeedMore)
            return {result, i};
    }
    return {NeedMore, bytes.size()};
}

} // namespace rdasiolib
