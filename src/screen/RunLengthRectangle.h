// Screen updates whose rectangle arrives as a stream of 32-bit words with runs of one repeated word
// packed: a literal word is one buffer word; the marker word, a signed count and a value repeat the
// value `count` times (a count below 1 writes nothing). The stream runs on across rows.
#pragma once

#include "screen/CBitmapBuffer.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace rdshared {

constexpr uint32_t kRunLengthMarker = 0x7693B09E;

// Writes the stream into the buffer's rectangle from pixel `left` to `right` and row `top` to
// `bottom`, all inclusive; the words of a row are the edges × bits per pixel / 32. In xor mode each
// word is combined with the one already there, otherwise it replaces it.
//
// The stream comes from the partner, so it is checked before anything is written: the rectangle
// must lie inside the buffer, no run may pass the end of its row, and `streamWords` must hold
// enough words to fill the rectangle. An update that breaks any of these is rejected whole (false,
// buffer untouched). Top above bottom is an empty update (true, nothing read).
bool DecodeRunLengthRectangle(const std::shared_ptr<CBitmapBuffer>& buffer, int32_t left, int32_t top, int32_t right,
                              int32_t bottom, const std::shared_ptr<uint32_t[]>& stream, size_t streamWords,
                              bool xorMode);

} // namespace rdshared
