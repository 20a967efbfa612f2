// The two values every part of the data transceiver passes around: which transmission a packet
// belongs to, and how a transmission ended.
#pragma once

#include <cstdint>

namespace rddatatransceiver {

// One transmission inside a data-transceiver stream (on the clipboard, the snapshot number).
using TransmissionID = uint32_t;

// How a transmission ended, as sinks, sources, senders, receivers and status handlers pass it on.
enum class CompletionCode : uint32_t {
    Superseded = 0,      // the sender's current transmission was replaced by a new one
    SourceReadError = 1, // the sending side could not read its data
    Aborted = 2,         // aborted by either side, or there was no data
    TimedOut = 5,        // the receiving side waited in vain for data
    Complete = 6,        // all data delivered
};

} // namespace rddatatransceiver
