// Texts that the custom configuration stores encrypted: base64 of the stored-bytes cipher over
// the UTF-16 text. The start-up's configuration update reads them.
#pragma once

#include <string>

namespace rdhelper {

// Decrypts with the process-wide stored-bytes key (crypto/StoredBytesKey.h), which the settings
// set at start-up. Trailing NULs (the cipher's padding) are dropped. Reports no error: malformed
// input gives whatever the decoding yields, an empty text when the cipher refuses it.
std::wstring DecryptConfigurationText(const std::wstring& text);

} // namespace rdhelper
