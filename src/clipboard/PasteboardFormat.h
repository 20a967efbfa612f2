// Translates between the desktop clipboard's MIME types and the common format names that
// partners on every platform understand. Snapshots use it to add the common rows next to the
// local types; the receiving side uses it to offer a partner's common formats as local types.
// A type "conforms" to a kind as the table in the .cpp says (a name always conforms to itself).
#pragma once

#include <string>

namespace rddatatransceiver {

class PasteboardFormat {
public:
    enum class Kind {
        FileUrl,          // the copied files' list
        PlainText,        // plain text in any character set
        Html,
        Rtf,
        Image,            // any picture format
        Text,             // anything textual, plain text and markup included
        CompositeContent, // documents of text with pictures (PDF)
    };

    static bool ConformsTo(const std::wstring& type, Kind kind);

    // The common format name of a local type, or the type itself when none fits.
    static std::wstring CommonFormat(const std::wstring& type);
    // The local type for a common format name, or the name itself when it maps to none (the file
    // contents, and every name that is no common format).
    static std::wstring LinuxFormat(const std::wstring& name);
    static bool IsCommonFormat(const std::wstring& name);
};

} // namespace rddatatransceiver
