#include "clipboard/PasteboardFormat.h"

#include "clipboard/ClipboardRecords.h"
#include "platform/IPasteboard.h"

#include <algorithm>
#include <cwctype>
#include <initializer_list>

namespace rddatatransceiver {

namespace {

// The type without its parameters, in lower case: "Text/Plain; charset=UTF-8" is "text/plain".
std::wstring Essence(const std::wstring& type)
{
    std::wstring essence = type.substr(0, type.find(L';'));
    while (!essence.empty() && std::iswspace(essence.back()))
        essence.pop_back();
    std::transform(essence.begin(), essence.end(), essence.begin(), [](wchar_t c) { return wchar_t(std::towlower(c)); });
    return essence;
}

bool OneOf(const std::wstring& essence, std::initializer_list<const wchar_t*> names)
{
    return std::any_of(names.begin(), names.end(), [&](const wchar_t* name) { return essence == name; });
}

bool StartsWith(const std::wstring& text, const wchar_t* prefix)
{
    return text.rfind(prefix, 0) == 0;
}

std::wstring Wide(const char* ascii)
{
    return std::wstring(ascii, ascii + std::char_traits<char>::length(ascii));
}

} // namespace

bool PasteboardFormat::ConformsTo(const std::wstring& type, Kind kind)
{
    const std::wstring essence = Essence(type);
    switch (kind) {
    case Kind::FileUrl:
        return essence == L"text/uri-list";
    case Kind::PlainText:
        return essence == L"text/plain";
    case Kind::Html:
        return OneOf(essence, {L"text/html", L"application/xhtml+xml"});
    case Kind::Rtf:
        return OneOf(essence, {L"text/rtf", L"application/rtf"});
    case Kind::Image:
        return StartsWith(essence, L"image/") && essence.size() > 6;
    case Kind::Text:
        // A list of file URIs is no text that a person reads, however it is written.
        return (StartsWith(essence, L"text/") && !ConformsTo(type, Kind::FileUrl)) || ConformsTo(type, Kind::Html) ||
               ConformsTo(type, Kind::Rtf);
    case Kind::CompositeContent:
        return essence == L"application/pdf";
    }
    return false;
}

std::wstring PasteboardFormat::CommonFormat(const std::wstring& type)
{
    if (ConformsTo(type, Kind::FileUrl))
        return kClipboardFormatFileGroupDescriptor;
    if (ConformsTo(type, Kind::PlainText))
        return kClipboardFormatUnicodePlainText;
    if (ConformsTo(type, Kind::Html))
        return kClipboardFormatHtml;
    if (ConformsTo(type, Kind::Rtf))
        return kClipboardFormatRtf;
    if (ConformsTo(type, Kind::Image))
        return kClipboardFormatImage;
    return type;
}

std::wstring PasteboardFormat::LinuxFormat(const std::wstring& name)
{
    if (name == kClipboardFormatFileGroupDescriptor)
        return Wide(rdplatform::IPasteboard::kUriListType);
    if (name == kClipboardFormatUnicodePlainText)
        return Wide(rdplatform::IPasteboard::kPlainTextType);
    if (name == kClipboardFormatHtml)
        return L"text/html";
    if (name == kClipboardFormatRtf)
        return L"text/rtf";
    if (name == kClipboardFormatImage)
        return Wide(rdplatform::IPasteboard::kPngType);
    return name;
}

bool PasteboardFormat::IsCommonFormat(const std::wstring& name)
{
    for (const std::wstring* common : {&kClipboardFormatFileGroupDescriptor, &kClipboardFormatFileContents,
                                       &kClipboardFormatImage, &kClipboardFormatUnicodePlainText,
                                       &kClipboardFormatHtml, &kClipboardFormatRtf}) {
        if (name == *common)
            return true;
    }
    return false;
}

} // namespace rddatatransceiver
