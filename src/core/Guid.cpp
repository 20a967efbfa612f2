#include "core/Guid.h"

#include "core/TextConversion.h"

#include <boost/uuid/nil_generator.hpp>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/string_generator.hpp>

#include <stdexcept>

namespace rdhelper {

namespace {

std::wstring DashedText(const boost::uuids::uuid& guid, const wchar_t* digits)
{
    std::wstring text;
    text.reserve(36);
    for (size_t i = 0; i < guid.size(); ++i) {
        text += digits[guid.data[i] >> 4];
        text += digits[guid.data[i] & 0x0f];
        if (i == 3 || i == 5 || i == 7 || i == 9)
            text += L'-';
    }
    return text;
}

} // namespace

boost::uuids::uuid CreateGuid()
{
    // The generator reads the operating system's random source and sets the version-4 and
    // RFC 4122 variant bits.
    boost::uuids::random_generator generator;
    return generator();
}

std::wstring GuidToString(const boost::uuids::uuid& guid, int32_t mode)
{
    std::wstring text = DashedText(guid, L"0123456789abcdef");
    switch (mode) {
    case GuidBraced:
        return L'{' + text + L'}';
    case GuidDigitsOnly:
        std::erase(text, L'-');
        return text;
    default:
        return text;
    }
}

std::wstring CreateGuidString(int32_t mode)
{
    return GuidToString(CreateGuid(), mode);
}

std::string CreateGuidStringUtf8(int32_t mode)
{
    return WStringToUtf8(CreateGuidString(mode));
}

boost::uuids::uuid StringToGuid(const std::wstring& text)
{
    try {
        return boost::uuids::string_generator()(text);
    } catch (const std::runtime_error&) {
        return boost::uuids::nil_uuid();
    }
}

std::wstring CreatePlatformGuidString()
{
    return L'{' + DashedText(CreateGuid(), L"0123456789ABCDEF") + L'}';
}

} // namespace rdhelper
