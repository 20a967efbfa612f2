// Request URLs from web content: whatever the text, taking it apart never throws and gives what a
// plain reading of the rules gives (split the wide text at "?", "&" and the first "=", decode each
// piece through its UTF-8 form, the first name wins, one trailing "/" goes).
#include "core/TextConversion.h"
#include "gui/shell/DecodeURLSchema.h"

#include <cctype>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

std::vector<std::wstring> Split(const std::wstring& text, wchar_t separator)
{
    std::vector<std::wstring> parts(1);
    for (wchar_t c : text) {
        if (c == separator)
            parts.emplace_back();
        else
            parts.back() += c;
    }
    return parts;
}

bool IsHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

std::wstring Decode(const std::wstring& piece)
{
    const std::string bytes = rdhelper::WStringToUtf8(piece);
    std::string plain;
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '%' && i + 2 < bytes.size() && IsHex(bytes[i + 1]) && IsHex(bytes[i + 2])) {
            plain += char(std::stoi(bytes.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            plain += bytes[i];
        }
    }
    return rdhelper::Utf8ToWString(plain);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The first byte picks how the rest becomes wide text: as UTF-8, or three bytes a character,
    // which also gives surrogates and values past the last code point (the conversion drops those).
    if (size == 0)
        return 0;
    const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::wstring url;
    if (data[0] & 1) {
        for (size_t i = 0; i + 2 < bytes.size(); i += 3)
            url += wchar_t(uint8_t(bytes[i]) | uint32_t(uint8_t(bytes[i + 1])) << 8 |
                           uint32_t(uint8_t(bytes[i + 2])) << 16);
    } else {
        url = rdhelper::Utf8ToWString(bytes);
    }

    const rdgui::DecodeURLSchema decoded(url);

    std::wstring path;
    std::map<std::wstring, std::wstring> parameters;
    const std::vector<std::wstring> segments = Split(url, L'?');
    if (segments.size() <= 2)
        path = Decode(segments[0]);
    if (segments.size() == 2) {
        for (const std::wstring& piece : Split(segments[1], L'&')) {
            const size_t equals = piece.find(L'=');
            const std::wstring value = equals == std::wstring::npos ? std::wstring() : piece.substr(equals + 1);
            parameters.emplace(Decode(piece.substr(0, equals)), Decode(value));
        }
    }
    if (!path.empty() && path.back() == L'/')
        path.pop_back();

    if (decoded.path != path || decoded.parameters != parameters)
        std::abort();
    return 0;
}
