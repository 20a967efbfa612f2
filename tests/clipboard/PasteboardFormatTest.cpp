#include "clipboard/PasteboardFormat.h"

#include "clipboard/ClipboardRecords.h"

#include <gtest/gtest.h>

#include <string>

namespace pasteboardformattest {
namespace {

namespace dt = rddatatransceiver;
using dt::PasteboardFormat;

TEST(PasteboardFormatTest, LocalTypesTakeTheFirstCommonFormatTheyConformTo)
{
    const struct {
        const wchar_t* type;
        std::wstring common;
    } cases[] = {
        {L"text/uri-list", dt::kClipboardFormatFileGroupDescriptor},
        {L"text/plain;charset=utf-8", dt::kClipboardFormatUnicodePlainText},
        {L"text/plain", dt::kClipboardFormatUnicodePlainText},
        {L"Text/Plain; charset=ISO-8859-1", dt::kClipboardFormatUnicodePlainText},
        {L"text/html", dt::kClipboardFormatHtml},
        {L"application/xhtml+xml", dt::kClipboardFormatHtml},
        {L"text/rtf", dt::kClipboardFormatRtf},
        {L"application/rtf", dt::kClipboardFormatRtf},
        {L"image/png", dt::kClipboardFormatImage},
        {L"image/jpeg", dt::kClipboardFormatImage},
        {L"image/bmp", dt::kClipboardFormatImage},
        // No common format: the type stands for itself.
        {L"application/pdf", L"application/pdf"},
        {L"application/x-private-editor-state", L"application/x-private-editor-state"},
        {L"image/", L"image/"},
        {L"text/csv", L"text/csv"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PasteboardFormat::CommonFormat(c.type), c.common) << c.type;
}

TEST(PasteboardFormatTest, CommonFormatsMapBackToOneLocalTypeEach)
{
    const struct {
        std::wstring common;
        std::wstring type;
    } cases[] = {
        {dt::kClipboardFormatFileGroupDescriptor, L"text/uri-list"},
        // Whatever text type the row came from, the text comes back as UTF-8.
        {dt::kClipboardFormatUnicodePlainText, L"text/plain;charset=utf-8"},
        {dt::kClipboardFormatHtml, L"text/html"},
        {dt::kClipboardFormatRtf, L"text/rtf"},
        {dt::kClipboardFormatImage, L"image/png"},
        {dt::kClipboardFormatFileContents, dt::kClipboardFormatFileContents},
        {L"application/x-private-editor-state", L"application/x-private-editor-state"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PasteboardFormat::LinuxFormat(c.common), c.type) << c.common;
}

TEST(PasteboardFormatTest, OnlyTheSixCommonNamesAreCommonFormats)
{
    for (const std::wstring& name :
         {dt::kClipboardFormatFileGroupDescriptor, dt::kClipboardFormatFileContents, dt::kClipboardFormatImage,
          dt::kClipboardFormatUnicodePlainText, dt::kClipboardFormatHtml, dt::kClipboardFormatRtf})
        EXPECT_TRUE(PasteboardFormat::IsCommonFormat(name)) << name;
    for (const std::wstring& name : {std::wstring(L"text/plain"), std::wstring(L"image/png"),
                                     dt::kClipboardInformationRowName, dt::kClipboardInformationMarkerType})
        EXPECT_FALSE(PasteboardFormat::IsCommonFormat(name)) << name;
}

TEST(PasteboardFormatTest, TextAndCompositeContentAreWhatSnapshotsOffer)
{
    using Kind = PasteboardFormat::Kind;
    for (const wchar_t* type : {L"text/plain", L"text/html", L"text/csv", L"application/rtf", L"application/xhtml+xml"})
        EXPECT_TRUE(PasteboardFormat::ConformsTo(type, Kind::Text)) << type;
    // The file list is a list of URLs, not text; pictures and documents are neither.
    for (const wchar_t* type : {L"text/uri-list", L"image/png", L"application/pdf", L"application/octet-stream"})
        EXPECT_FALSE(PasteboardFormat::ConformsTo(type, Kind::Text)) << type;
    EXPECT_TRUE(PasteboardFormat::ConformsTo(L"application/pdf", Kind::CompositeContent));
    EXPECT_FALSE(PasteboardFormat::ConformsTo(L"text/html", Kind::CompositeContent));
}

} // namespace
} // namespace pasteboardformattest
