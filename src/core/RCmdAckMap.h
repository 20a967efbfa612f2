// The process-wide table of handlers that wait for the acknowledgement of a router command this
// process sent, keyed by (command ID, target ID). Whichever comes first calls the handler, exactly
// once: the answer, the router's no-route report, the time-out, ClearAll, or Shutdown.
#pragma once

#include "core/ByteArrayTuple.h"
#include "core/RCmdErrorCategory.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace rdhelper {

class RCmdAckMap {
public:
    // (result, sender ID, payload); the payload is a serialised record on success, else empty.
    using AckHandler = std::function<void(rdrcmd::AckResult, uint32_t, const ByteArrayTuple&)>;

    RCmdAckMap() = delete;

    // Registers the handler and starts its time-out on the process-wide I/O service. A key that
    // is registered already keeps its handler; the new one is called at once with an unknown error.
    static void AddAckHandler(uint32_t commandId, uint32_t targetId, AckHandler handler,
                              std::chrono::milliseconds timeout);
    // Takes the handler out and calls it. Only the target itself may answer, except for the
    // router's no-route report; an answer from anyone else is logged and leaves the handler waiting.
    static void RemoveAckHandler(uint32_t commandId, uint32_t targetId, uint32_t senderId,
                                 rdrcmd::AckResult result, const ByteArrayTuple& payload);
    // Calls every handler with "cancelled", in key order; later handlers are registered as before.
    static void ClearAll();
    // The network side's stop: ClearAll, and from then on every new handler, also one that a
    // cancelled handler registers to retry, is called at once with "cancelled" and arms no
    // time-out, which would keep the I/O worker from running out of work.
    static void Shutdown();
    static void ReopenForTesting();

    static std::size_t PendingCount();

    class AckMapEntry;
};

} // namespace rdhelper
