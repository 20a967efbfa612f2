// What a link-quality test reports, and the same with the source it was measured towards. The
// server connection exchanges lists of the latter as vector parameters of command records.
#pragma once

#include "core/ByteArrayTuple.h"

#include <cstdint>

namespace rdhelper {

struct BandwidthTestResult {
    uint32_t testId = 0;
    // Filtered mean of the samples: kbit/s for the capacity test, microseconds for the round trip.
    uint32_t value = 0;
    // 0 (no result) to 3.
    uint32_t confidence = 0;

    friend bool operator==(const BandwidthTestResult&, const BandwidthTestResult&) = default;
};

struct TestResultRecord {
    static constexpr uint32_t ByteSize = 16;

    // Set by the user, for example a router.
    uint32_t sourceId = 0;
    BandwidthTestResult result;

    friend bool operator==(const TestResultRecord&, const TestResultRecord&) = default;
};

// A result towards one participant of a session (sourceId is the participant's client ID), as the
// router reports it and as the session's estimates go to the GUI process.
using ClientBandwidthResult = TestResultRecord;

// The four fields in order, little-endian.
ByteArrayTuple TestResultRecordToBytes(const TestResultRecord& record);
// An all-zero record unless the array holds exactly 16 bytes.
TestResultRecord TestResultRecordFromBytes(const ByteArrayTuple& bytes);

} // namespace rdhelper
