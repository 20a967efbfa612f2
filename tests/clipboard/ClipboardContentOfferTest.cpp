#include "clipboard/ClipboardContentOffer.h"

#include "clipboard/ClipboardRecords.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace clipboardcontentoffertest {
namespace {

using rddatatransceiver::ClipboardContent;
using rddatatransceiver::ClipboardContentOffer;
using rddatatransceiver::ClipboardContentRow;
using Bytes = rdplatform::IPasteboard::Bytes;

const std::string kMarker = "com.rondelmark.RDClipboard";

rdhelper::ByteArrayTuple Tuple(const std::string& text)
{
    rdhelper::ByteArrayTuple tuple = rdhelper::ByteArrayTuple::Allocate(uint32_t(text.size()));
    if (!text.empty())
        std::memcpy(tuple.data.get(), text.data(), text.size());
    return tuple;
}

// Rows of (name, inline data); the rows without data announce 100 bytes.
ClipboardContent Content(const std::vector<std::pair<std::wstring, std::string>>& rows)
{
    rddatatransceiver::ClipboardContentRows made;
    for (const auto& [name, data] : rows)
        made.push_back(std::make_shared<ClipboardContentRow>(name, L"", data.empty() ? 100 : data.size(), Tuple(data),
                                                             ClipboardContentRow::kSnapshotRowFlags));
    return ClipboardContent(7, std::move(made));
}

struct Case {
    const char* what;
    std::vector<std::pair<std::wstring, std::string>> rows;
    std::vector<std::string> promised;
    std::vector<std::string> files;
    std::string marker; // the stored marker's bytes; empty: none stored
};

TEST(ClipboardContentOfferTest, RowsBecomeStoredPromisedAndFileTypes)
{
    const std::wstring prefix = L"com.rondelmark.clipboard.";
    const std::vector<Case> cases = {
        {"only the information row", {{L"RDClipboard", "13 bytes here"}}, {}, {}, "13 bytes here"},
        {"a Linux partner's text, its common row and the marker",
         {{L"text/plain;charset=utf-8", ""}, {prefix + L"unicode-plain-text", ""}, {L"RDClipboard", "mark"}},
         {"text/plain;charset=utf-8"},
         {},
         "mark"},
        {"the common formats in the rows' order",
         {{prefix + L"html", ""}, {prefix + L"image", ""}, {L"image/jpeg", ""}, {prefix + L"rtf", ""}},
         {"text/html", "image/png", "image/jpeg", "text/rtf"},
         {},
         ""},
        {"files: the list is promised, the contents row offers nothing",
         {{prefix + L"file-group-descriptor", ""}, {prefix + L"file-contents", ""}, {L"text/uri-list", ""}},
         {},
         {"text/uri-list"},
         ""},
        {"documents are promised, other platforms' and unknown types are not",
         {{L"application/pdf", ""}, {L"public.utf8-plain-text", ""}, {L"application/x-unknown", ""}},
         {"application/pdf"},
         {},
         ""},
        {"the last information row wins", {{L"RDClipboard", "first"}, {L"com.rondelmark.RDClipboard", "second"}}, {}, {}, "second"},
    };
    for (const Case& c : cases) {
        const ClipboardContentOffer offer(Content(c.rows));
        EXPECT_EQ(offer.Promised(), c.promised) << c.what;
        EXPECT_EQ(offer.FileTypes(), c.files) << c.what;
        if (c.marker.empty()) {
            EXPECT_TRUE(offer.Stored().empty()) << c.what;
        } else {
            ASSERT_EQ(offer.Stored().size(), 1u) << c.what;
            EXPECT_EQ(offer.Stored()[0].first, kMarker) << c.what;
            EXPECT_EQ(offer.Stored()[0].second, Bytes(c.marker.begin(), c.marker.end())) << c.what;
        }
    }
}

TEST(ClipboardContentOfferTest, LogsThePartnersTypesCleaned)
{
    const ClipboardContentOffer offer(
        Content({{L"RDClipboard", "m"}, {L"text/html", ""}, {L"text/x-evil\nforged line", ""}, {L"text/uri-list", ""}}));
    const std::wstring logged = offer.TypesForLog();
    EXPECT_EQ(logged.find(L'\n'), std::wstring::npos);
    EXPECT_EQ(logged.rfind(L"com.rondelmark.RDClipboard, text/html, ", 0), 0u) << logged;
    EXPECT_NE(logged.find(L", text/uri-list"), std::wstring::npos) << logged;
    EXPECT_TRUE(offer.IsFileType("text/uri-list"));
    EXPECT_FALSE(offer.IsFileType("text/html"));
}

TEST(ClipboardContentOfferTest, AFloodOfTypesIsOfferedOnceEachAndLoggedInPart)
{
    // A partner's content of many thousand distinct text types: each offered once, the log line
    // stays short.
    std::vector<std::pair<std::wstring, std::string>> rows;
    for (int i = 0; i < 20000; ++i)
        rows.push_back({L"text/x-" + std::to_wstring(i % 10000), ""});
    const ClipboardContentOffer offer(Content(rows));
    EXPECT_EQ(offer.Promised().size(), 10000u);
    const std::wstring logged = offer.TypesForLog();
    EXPECT_LT(logged.size(), 20000u);
    EXPECT_NE(logged.find(L"text/x-0, text/x-1"), std::wstring::npos) << logged.substr(0, 200);
}

} // namespace
} // namespace clipboardcontentoffertest
