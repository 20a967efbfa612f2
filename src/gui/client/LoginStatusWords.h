// The status keys of an outgoing login in plain English words, for the person at the terminal until
// a window shows the localised texts. An unknown key is given as it stands.
#pragma once

#include <string>

namespace rdgui {

std::string LoginStatusWords(const std::wstring& key);

} // namespace rdgui
