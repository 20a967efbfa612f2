// What the link-quality tests need of a carrier: transport commands sent to the far end. The
// estimator that a carrier owns sends its probes and replies through it; the carrier in turn
// hands every CMD_BANDWIDTH_TEST it receives to that estimator's ProcessTestPacket and drives
// the estimator's schedule with its timer.
#pragma once

#include <vector>

namespace rdhelper {

class CCommand;

class IBandwidthTestCarrier {
public:
    virtual ~IBandwidthTestCarrier() = default;

    virtual void SendTestCommand(const CCommand& command) = 0;
    // In this order, back to back, so that the far end can time the burst.
    virtual void SendTestCommands(const std::vector<CCommand>& commands) = 0;
};

} // namespace rdhelper
