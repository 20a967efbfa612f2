#include "ipc/Base64.h"

#include "core/TextConversion.h"

#include <array>

namespace rdhelper {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kPad = '=';
constexpr int8_t kNotBase64 = -1;

constexpr std::array<int8_t, 256> MakeDecodeTable()
{
    std::array<int8_t, 256> table{};
    for (auto& v : table)
        v = kNotBase64;
    for (int i = 0; i < 64; ++i)
        table[static_cast<uint8_t>(kAlphabet[i])] = static_cast<int8_t>(i);
    return table;
}

constexpr std::array<int8_t, 256> kDecode = MakeDecodeTable();

} // namespace

std::string Base64Encode(const uint8_t* bytes, uint32_t length)
{
    std::string out;
    out.reserve((static_cast<size_t>(length) + 2) / 3 * 4);
    uint32_t i = 0;
    for (; length - i >= 3; i += 3) {
        const uint32_t group = uint32_t(bytes[i]) << 16 | uint32_t(bytes[i + 1]) << 8 | bytes[i + 2];
        out += kAlphabet[group >> 18];
        out += kAlphabet[(group >> 12) & 63];
        out += kAlphabet[(group >> 6) & 63];
        out += kAlphabet[group & 63];
    }
    const uint32_t rest = length - i;
    if (rest) {
        const uint32_t group = uint32_t(bytes[i]) << 16 | (rest == 2 ? uint32_t(bytes[i + 1]) << 8 : 0);
        out += kAlphabet[group >> 18];
        out += kAlphabet[(group >> 12) & 63];
        out += rest == 2 ? kAlphabet[(group >> 6) & 63] : kPad;
        out += kPad;
    }
    return out;
}

std::string Base64Decode(const std::string& text)
{
    std::string out;
    out.reserve(text.size() / 4 * 3 + 2);
    uint32_t group = 0;
    int count = 0;
    for (char c : text) {
        const int8_t value = kDecode[static_cast<uint8_t>(c)];
        if (value == kNotBase64) // also stops at "="
            break;
        group = group << 6 | static_cast<uint32_t>(value);
        if (++count == 4) {
            out += static_cast<char>(group >> 16);
            out += static_cast<char>((group >> 8) & 0xff);
            out += static_cast<char>(group & 0xff);
            group = 0;
            count = 0;
        }
    }
    if (count == 2) {
        out += static_cast<char>(group >> 4);
    } else if (count == 3) {
        out += static_cast<char>(group >> 10);
        out += static_cast<char>((group >> 2) & 0xff);
    }
    return out;
}

std::wstring Base64Encode(const ByteBuffer& bytes)
{
    return Utf8ToWString(Base64Encode(bytes.GetData().get(), bytes.GetLength()));
}

ByteBuffer Base64Decode(const std::wstring& text)
{
    const std::string bytes = Base64Decode(WStringToUtf8(text));
    if (bytes.empty())
        return {};
    return ByteBuffer(bytes.data(), uint32_t(bytes.size()));
}

} // namespace rdhelper
