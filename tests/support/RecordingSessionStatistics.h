// The platform's session statistics, counting the snapshots it is asked for (sent or not).
#pragma once

#include "network/SessionStatistics.h"

#include <atomic>
#include <memory>

namespace rdtest {

class RecordingSessionStatistics : public rdnetwork::SessionStatisticsLinux {
public:
    using SessionStatisticsLinux::SessionStatisticsLinux;

    void SendSnapshot(const std::shared_ptr<rdnetwork::RDSessionInformation>& keepAlive) override
    {
        ++snapshots;
        SessionStatisticsLinux::SendSnapshot(keepAlive);
    }

    std::atomic<int> snapshots{0};
};

// The recording statistics put in the record's slot; owned by the record.
inline RecordingSessionStatistics& RecordSnapshots(rdnetwork::RDSessionInformation& record)
{
    auto made = std::make_unique<RecordingSessionStatistics>(record);
    RecordingSessionStatistics& recording = *made;
    record.SessionStatisticsMember = std::move(made);
    return recording;
}

} // namespace rdtest
