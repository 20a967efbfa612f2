// Owns the link-quality tests of one carrier, runs them on a schedule whose intervals grow as their
// results settle, hands received probe records to them and each new result to its owner. The
// owner (the server connection's estimator) sends through the carrier; the carrier arms a timer
// for GetTimeUntilNextTest, calls RunDueTest when it fires, and passes every received
// CMD_BANDWIDTH_TEST to ProcessTestPacket, arming the timer again when that returns true.
#pragma once

#include "core/BandwidthTestResult.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace rdhelper {

class CCommand;
class IBandwidthTest;

class CBandwidthEstimatorException : public std::runtime_error {
public:
    CBandwidthEstimatorException() : std::runtime_error("test not found") {}
};

class CBandwidthEstimator {
public:
    // GetTimeUntilNextTest when nothing is scheduled.
    static constexpr int32_t NothingScheduled = -1;
    // A share of the interval, drawn at random, is added to every due time.
    static constexpr double JitterShare = 0.2;

    // (min, max) -> uniform over min..max inclusive.
    using RandomSource = std::function<uint32_t(uint32_t, uint32_t)>;

    CBandwidthEstimator();
    virtual ~CBandwidthEstimator();
    CBandwidthEstimator(const CBandwidthEstimator&) = delete;
    CBandwidthEstimator& operator=(const CBandwidthEstimator&) = delete;

    // The estimator owns the test from now on; a second test of the same ID is dropped.
    void AddTest(std::unique_ptr<IBandwidthTest> test);
    // Schedules every test for a first run after its jitter alone.
    void Start();
    // Empties the schedule.
    void Stop();
    bool IsStarted() const;
    bool IsTestDue() const;
    // Milliseconds until the earliest scheduled run, 0 when it is overdue, NothingScheduled.
    int32_t GetTimeUntilNextTest() const;
    // Takes the earliest test off the schedule when it is due and lets it send its probe; the
    // test is scheduled again when its reply arrives.
    void RunDueTest();
    // Throws CBandwidthEstimatorException.
    IBandwidthTest& FindTest(uint32_t testId) const;
    // A test already in the schedule keeps one entry, at the earlier of its two due times.
    void ScheduleTest(IBandwidthTest& test, bool first);

    // A received CMD_BANDWIDTH_TEST; true when it was a reply (the schedule may have changed).
    virtual bool ProcessTestPacket(const CCommand& command);
    virtual void SendTestPacket(const CCommand& command) = 0;
    // In this order, back to back.
    virtual void SendTestPackets(const std::vector<CCommand>& commands) = 0;
    virtual void ReportTestResult(const BandwidthTestResult& result) = 0;

    // Replaces the jitter source (tests make it predictable); call before Start.
    void SetRandomSource(RandomSource source);

private:
    struct ScheduleEntry {
        // Low 32 bits of the monotonic milliseconds.
        uint32_t due;
        IBandwidthTest* test;
    };
    static bool LaterThan(const ScheduleEntry& a, const ScheduleEntry& b) { return a.due > b.due; }

    mutable std::mutex m_testMutex;
    std::map<uint32_t, std::unique_ptr<IBandwidthTest>> m_tests;
    // Lock order: m_testMutex before m_scheduleMutex.
    mutable std::recursive_mutex m_scheduleMutex;
    // A min-heap on the due time.
    std::vector<ScheduleEntry> m_schedule;
    bool m_started = false;
    RandomSource m_random;
};

} // namespace rdhelper
