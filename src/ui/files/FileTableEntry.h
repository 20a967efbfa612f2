// One row of the file transfer window's local or remote table, as the window client hands it to
// the window: plain values, the icon only described (FileIcon), so that the logic needs no Qt.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace rdgui {

// Which icon a row shows; the window resolves it with the desktop's icon provider.
struct FileIcon {
    enum Kind : int32_t {
        None = 0,
        // The icon of the local file or folder at `value` (a full path).
        OfFile = 1,
        // The icon of files with the extension `value` (without the dot; empty for none).
        OfFileType = 2,
        // The generic folder.
        OfFolder = 3,
    };
    Kind kind = None;
    std::string value;

    bool operator==(const FileIcon&) const = default;
};

struct FileTableEntry {
    static constexpr const wchar_t* kNavigateUpwardsName = L"..";
    // Type texts that are not localised: they sort and filter the same in every language.
    static constexpr const wchar_t* kTypeFile = L"File";
    static constexpr const wchar_t* kTypeRoot = L"Root";
    static constexpr const wchar_t* kTypeSpecialFolder = L"SpecialFolder";

    FileIcon icon;
    std::wstring name;
    std::wstring type;
    // Unix seconds of the last change; none for a local root and for "..".
    std::optional<int64_t> modificationDate;
    // Bytes; files only.
    std::optional<uint64_t> size;
    bool directory = false;
    // A root of the partner's file system (a drive).
    bool root = false;

    bool IsNavigateUpwardsEntry() const { return name == kNavigateUpwardsName; }
    // The ".." row that leads to the parent folder, typed as a folder.
    static FileTableEntry NavigateUpwardsEntry();

    bool operator==(const FileTableEntry&) const = default;

    // Text from the partner as one plain line: line breaks, other control characters and the
    // marks that change the writing direction become U+FFFD, so a name cannot fake lines or
    // reorder what stands beside it; a text longer than kMaxShownLength is cut there and ends in
    // an ellipsis, so a partner's path of any length cannot stall a view. Views show names and
    // paths through it.
    static std::wstring OneLine(const std::wstring& text);
    static constexpr std::size_t kMaxShownLength = 1024;
};

} // namespace rdgui
