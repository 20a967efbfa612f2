// Standard base64 (RFC 4648 alphabet, "=" padding) for the byte values that travel as text:
// HTTP tunnel paths, proxy passwords, byte-array settings and more.
#pragma once

#include "core/ByteBuffer.h"

#include <cstdint>
#include <string>

namespace rdhelper {

// No line breaks; empty input gives empty text.
std::string Base64Encode(const uint8_t* bytes, uint32_t length);

// The bytes of the text up to its first "=" or first character outside the alphabet (spaces and
// line breaks included); a trailing single character gives nothing. Never fails.
std::string Base64Decode(const std::string& text);

// The same for wide texts: the text of the encoding as a wide string, and the decoded bytes in a
// buffer of their own (an empty buffer, without bytes, when nothing decodes).
std::wstring Base64Encode(const ByteBuffer& bytes);
ByteBuffer Base64Decode(const std::wstring& text);

} // namespace rdhelper
