// The status keys of an outgoing login in plain English words, for the person at the terminal until
// a window shows the localised texts. Another key is given as its localised text, and one without
// a text as a sentence of its own: a key never reaches the terminal.
#pragma once

#include <string>

namespace rdgui {

std::string LoginStatusWords(const std::wstring& key);

} // namespace rdgui
