// Readers of length-prefixed fields (a little-endian 32-bit length, then that many bytes) from a
// stream buffer over received bytes; the contacts-list update and the meeting-list parser read
// their records with them. Every failure throws CException with kind 0, and the caller abandons
// the record. A length beyond the bytes the buffer holds is refused before anything is allocated.
#pragma once

#include "core/ByteArrayTuple.h"

#include <cstdint>
#include <iosfwd>
#include <string>

namespace rdhelper {

// A bare 32-bit value, no length in front.
uint32_t StreamReadUInt32(std::streambuf& stream);
// Length exactly 4.
int32_t StreamReadIntField(std::streambuf& stream);
// Length exactly 1; true unless the byte is 0.
bool StreamReadBoolField(std::streambuf& stream);
// UTF-16 little-endian whose last unit, the terminator, is dropped whatever it holds.
std::wstring StreamReadWStringField(std::streambuf& stream);
// Exactly length bytes, NULs included.
std::string StreamReadStringField(std::streambuf& stream);
ByteArrayTuple StreamReadByteArrayField(std::streambuf& stream);
void StreamSkipField(std::streambuf& stream);

} // namespace rdhelper
