// The byte buffer of the command stream, shared between a connection and its carrier: space is
// prepared and committed at the back, readable bytes are consumed from the front. A carrier frames
// a batch of commands into one for a write; a connection reads into one and hands copies of what
// arrived to its carrier (CmdBufferImpl). Always held by shared pointer, since a write or read
// completion may outlive the code that started it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace rdasiolib {

class CmdStreamBuffer;

class ICmdBuffer {
public:
    virtual ~ICmdBuffer() = default;

    // Exactly `count` writable bytes behind the readable ones; valid until room is next added.
    virtual uint8_t* Prepare(std::size_t count) = 0;
    // The readable bytes, Size() of them.
    virtual const uint8_t* Data() const = 0;
    // The underlying stream buffer: append through its put operations, read its readable range.
    virtual CmdStreamBuffer& GetStreamBuffer() = 0;
    virtual const CmdStreamBuffer& GetConstStreamBuffer() const = 0;
    // Up to `count` of the prepared bytes become readable.
    virtual void Commit(std::size_t count) = 0;
    // Drops `count` readable bytes (all of them when fewer are there) from the front.
    virtual void Consume(std::size_t count) = 0;
    virtual std::size_t Size() const = 0;
};

} // namespace rdasiolib
