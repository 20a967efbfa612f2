// Reads transport commands in either header version from the bytes a connection has received.
// It keeps only its state and the header of the command in progress: the bytes stay in the
// caller's receive buffer, and only a payload is copied. One reader per connection and strand.
#pragma once

#include "core/CCommand.h"

#include <boost/system/error_code.hpp>

#include <cstddef>
#include <cstdint>

namespace rdhelper {

class CCommandReader {
public:
    enum State : uint8_t {
        ReadMagic = 1,
        ReadV1Header = 2,
        ReadV2Header = 3,
        SkipHeaderExtension = 4,
        ReadPayload = 5,
    };

    // Works through [data, data + size) from its front and sets `consumed` to the bytes it used,
    // which the caller drops before the next call. On success `command` and `header` hold the next
    // command. Otherwise an AsioLib code: not_enough_data (come back with more bytes; a step that
    // lacks bytes takes none), or a framing error after which the stream is out of step.
    boost::system::error_code Read(const uint8_t* data, size_t size, size_t& consumed, CCommand& command,
                                   CCommandHeader& header);

    // Forgets a partly read command; the next bytes are read as a magic code.
    void Reset();

    State GetState() const { return m_state; }
    const CCommandHeader& GetHeader() const { return m_header; }

private:
    boost::system::error_code Steps(const uint8_t* data, size_t size, size_t& consumed, CCommand& command,
                                    CCommandHeader& record);

    State m_state = ReadMagic;
    CCommandHeader m_header;
};

} // namespace rdhelper
