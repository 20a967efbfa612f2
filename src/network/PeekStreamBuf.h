// A growable stream buffer whose prepared, not yet committed room can be looked at in place: a
// receive writes into that room, and Peek lets the reader see the first bytes of what arrived
// (a command's header, then the whole command) before it commits them. The UDP command buffers
// hold their content in one.
#pragma once

#include "core/CException.h"
#include "transport/CmdStreamBuffer.h"

#include <cstddef>
#include <cstdint>
#include <limits>

namespace rdasiolib {

class PeekStreamException : public rdhelper::CException {
public:
    using rdhelper::CException::CException;
};

class PeekStreamBuf : public CmdStreamBuffer {
public:
    explicit PeekStreamBuf(std::size_t maximumSize = std::numeric_limits<std::size_t>::max()) : m_MaximumSize(maximumSize) {}

    // As the base's, but throws std::length_error when the readable and the prepared bytes
    // together would pass the maximum size.
    uint8_t* Prepare(std::size_t count);
    // The start of the room handed out by the last Prepare, when that room holds at least `count`
    // bytes; nothing is consumed or moved. Throws PeekStreamException otherwise.
    uint8_t* Peek(std::size_t count);

    std::size_t MaximumSize() const { return m_MaximumSize; }

private:
    const std::size_t m_MaximumSize;
};

} // namespace rdasiolib
