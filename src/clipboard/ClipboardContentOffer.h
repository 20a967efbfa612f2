// What a partner's clipboard content offers on the local clipboard before any of its data has
// moved: the information marker, stored at once from the row's own bytes, so that this side's
// next snapshot can tell that the clipboard came from the partner; the textual, picture and
// document formats, promised to the data provider; and the list of copied files, promised to the
// file provider. Row names map to local types as the pasteboard format table says; a type that
// several rows map to is offered once, and rows that map to nothing offerable (the file contents)
// are left out.
#pragma once

#include "platform/IPasteboard.h"

#include <string>
#include <utility>
#include <vector>

namespace rddatatransceiver {

class ClipboardContent;

class ClipboardContentOffer {
public:
    explicit ClipboardContentOffer(const ClipboardContent& content);

    // Type and bytes, for the marker type only; the last information row wins.
    const std::vector<std::pair<std::string, rdplatform::IPasteboard::Bytes>>& Stored() const { return m_stored; }
    // In the order of their first rows.
    const std::vector<std::string>& Promised() const { return m_promised; }
    const std::vector<std::string>& FileTypes() const { return m_fileTypes; }
    bool IsFileType(const std::string& type) const;
    bool Empty() const { return m_stored.empty() && m_promised.empty() && m_fileTypes.empty(); }

    // Every type offered, stored and promised first, then the file types, for the log.
    std::wstring TypesForLog() const;

private:
    std::vector<std::pair<std::string, rdplatform::IPasteboard::Bytes>> m_stored;
    std::vector<std::string> m_promised;
    std::vector<std::string> m_fileTypes;
};

} // namespace rddatatransceiver
