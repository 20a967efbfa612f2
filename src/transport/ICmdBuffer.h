// The byte buffer of the command stream, shared between a connection and its carrier: space is
// prepared and committed at the back, readable bytes are consumed from the front. Connections
// read into one and hand copies of what arrived to their carrier (CmdBufferImpl).
#pragma once

#include <cstddef>
#include <cstdint>

namespace rdasiolib {

class ICmdBuffer {
public:
    virtual ~ICmdBuffer() = default;

    // At least `count` writable bytes behind the readable ones; valid until the next call.
    virtual uint8_t* Prepare(std::size_t count) = 0;
    // `count` of the prepared bytes become readable.
    virtual void Commit(std::size_t count) = 0;
    virtual const uint8_t* Data() const = 0;
    virtual std::size_t Size() const = 0;
    // Drops `count` readable bytes (all of them when fewer are there) from the front.
    virtual void Consume(std::size_t count) = 0;
};

} // namespace rdasiolib
