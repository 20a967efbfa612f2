// One recurring link-quality test of a carrier, owned and scheduled by a CBandwidthEstimator: it
// sends its probes, answers the far end's probes and turns the far end's replies into samples.
#pragma once

#include "core/BandwidthTestResult.h"

#include <cstdint>

namespace rdhelper {

struct BandwidthProbeRecord;

class IBandwidthTest {
public:
    virtual ~IBandwidthTest() = default;

    virtual void SendProbe() = 0;
    // A probe from the far end.
    virtual void HandleProbe(const BandwidthProbeRecord& probe) = 0;
    // The far end's reply to one of our probes.
    virtual void HandleReply(const BandwidthProbeRecord& reply) = 0;
    virtual uint32_t GetTestId() const = 0;
    // Base interval between runs, in milliseconds.
    virtual uint32_t GetInterval() const = 0;
    virtual BandwidthTestResult GetResult() const = 0;
    // False takes the test out of the schedule.
    virtual bool ShouldContinue() const = 0;
};

} // namespace rdhelper
