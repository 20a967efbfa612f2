// A session control that records the ends asked of it, in place of the real end.
#pragma once

#include "network/RDSessionInformation.h"
#include "network/SessionControl.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace rdtest {

class EndRecordingControl : public rdnetwork::SessionControl {
public:
    using SessionControl::SessionControl;
    void EndSession(uint32_t reason) override
    {
        std::lock_guard held(lock);
        reasons.push_back(reason);
    }
    // A copy, for a test whose ends come from the I/O worker.
    std::vector<uint32_t> Reasons()
    {
        std::lock_guard held(lock);
        return reasons;
    }

    std::mutex lock;
    std::vector<uint32_t> reasons;
};

// Puts a recorder in place of the record's session control; it lives as long as the record.
inline std::shared_ptr<EndRecordingControl> RecordEnds(const std::shared_ptr<rdnetwork::RDSessionInformation>& record)
{
    auto recorder = std::make_unique<EndRecordingControl>(*record);
    EndRecordingControl* kept = recorder.get();
    record->SessionControlMember = std::move(recorder);
    return std::shared_ptr<EndRecordingControl>(record, kept);
}

} // namespace rdtest
