// The payload scramble of the transport framing: the payload, taken as one string of bits (byte 0
// first, least significant bit first), is rotated by ScrambleRotationBits towards its start on
// the wire and back on receipt: bit k of the wire form is bit k + 3 of the payload. Both ends must
// use the same rotation. Length and buffer stay as they are.
#pragma once

#include <cstdint>

namespace rdhelper {

constexpr unsigned ScrambleRotationBits = 3;

// In place. Nothing happens for a null buffer or a length of 0.
void BitScramble(uint8_t* bytes, uint32_t length);
void BitDescramble(uint8_t* bytes, uint32_t length);

// The same rotations from one buffer into another of `length` bytes (the buffers must not
// overlap): one pass for the send buffer and the receive path instead of a copy and a rotation.
void BitScrambleCopy(const uint8_t* source, uint8_t* destination, uint32_t length);
// Scrambles a range of a longer payload; `following` is the payload byte after the range (the
// payload's first byte for the range at its end).
void BitScrambleCopy(const uint8_t* source, uint8_t* destination, uint32_t length, uint8_t following);
void BitDescrambleCopy(const uint8_t* source, uint8_t* destination, uint32_t length);

// The kernels of the copying rotations, each needing the processor features of the ones before.
enum class ScrambleKernel { Words, Avx2, Avx512 };

// For tests: selects a kernel so that each one the processor has can be checked, the portable
// word kernels on any machine; false (and nothing changes) where the processor lacks it.
bool UseScrambleKernel(ScrambleKernel kernel);
ScrambleKernel CurrentScrambleKernel();

} // namespace rdhelper
