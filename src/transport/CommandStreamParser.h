// Turns the bytes a carrier receives into transport commands, one per Parse, each with the header
// it arrived with. Bytes not yet used stay buffered here, so a command may arrive in any number of
// pieces and several may arrive in one. Every carrier owns one; the UDP side runs short-lived ones
// over single datagrams.
#pragma once

#include "core/CCommand.h"
#include "core/CCommandReader.h"
#include "transport/CmdBufferImpl.h"

#include <boost/system/error_code.hpp>

#include <cstddef>
#include <cstdint>
#include <string>

namespace rdasiolib {

class CommandStreamParser {
public:
    // Received bytes may carry account or chat content: a log line at error level or above shows
    // at most ErrorDumpLimit of them, a verbose one VerboseDumpLimit, and only debug logging sees
    // the whole buffer.
    static constexpr uint32_t ErrorDumpLimit = 32;
    static constexpr uint32_t VerboseDumpLimit = 256;
    // The byte limit for DumpState in a line logged at `logLevel`; 0 means everything.
    static uint32_t DumpLimitForLevel(int logLevel);

    void Append(const uint8_t* bytes, std::size_t count);

    // One command from the buffered bytes, or an AsioLib code with both arguments untouched:
    // not_enough_data asks for the next Append; the framing errors (wrong magic, lengths, offsets)
    // leave the stream out of step until Reset.
    boost::system::error_code Parse(rdhelper::CCommand& command, rdhelper::CCommandHeader& header);

    // Drops every buffered byte and any half-read command.
    void Reset();

    // "State: .. MC: .. CT: .. L: .. CN: .. AN: .. F: .. O: ..", a line feed, then a hex dump of at
    // most `byteLimit` unread bytes (all of them for 0).
    std::wstring DumpState(uint32_t byteLimit) const;

private:
    rdhelper::CCommandReader m_reader;
    CmdBufferImpl m_buffer;
};

} // namespace rdasiolib
