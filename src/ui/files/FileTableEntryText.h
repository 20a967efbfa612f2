// A table row's texts as the window shows them. Names and paths may come from the partner.
#pragma once

#include <string>

namespace rdgui {

// The text as one plain line: control characters (CR, LF, tab, escape), Unicode line breaks and
// the marks that reorder text (bidirectional embeddings, overrides and isolates) become blanks,
// so a name can neither add lines nor disguise its extension. The length is kept: the view
// elides what does not fit.
std::wstring DisplayText(const std::wstring& text);

} // namespace rdgui
