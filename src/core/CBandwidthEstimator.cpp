#include "core/CBandwidthEstimator.h"

#include "core/BandwidthProbeRecord.h"
#include "core/CCommand.h"
#include "core/IBandwidthTest.h"
#include "core/LittleEndian.h"
#include "core/Logging.h"
#include "core/PlatformWrappers.h"
#include "core/RandomInRange.h"

#include <boost/format.hpp>

#include <algorithm>
#include <array>

namespace rdhelper {

namespace {

// A due time this far behind now or more counts as ahead: the 32-bit clock wraps.
constexpr uint32_t HalfRange = 0x7FFFFFFF;

// Intervals stretch as the confidence of a test's result grows.
constexpr std::array<uint32_t, 4> IntervalMultiplier = {1, 1, 12, 60};

uint32_t Now32()
{
    return uint32_t(GetMonotonicMilliseconds());
}

} // namespace

CBandwidthEstimator::CBandwidthEstimator() : m_random(RandomInRange) {}

CBandwidthEstimator::~CBandwidthEstimator() = default;

void CBandwidthEstimator::AddTest(std::unique_ptr<IBandwidthTest> test)
{
    std::lock_guard lock(m_testMutex);
    const uint32_t id = test->GetTestId();
    if (!m_tests.emplace(id, std::move(test)).second)
        RD_LOG(LogLevel::Error, boost::wformat(L"CBandwidthEstimator::AddTest: a test with ID %1% exists") % id);
}

void CBandwidthEstimator::Start()
{
    std::lock_guard lock(m_testMutex);
    for (auto& [id, test] : m_tests)
        ScheduleTest(*test, true);
    std::lock_guard scheduleLock(m_scheduleMutex);
    m_started = true;
}

void CBandwidthEstimator::Stop()
{
    std::lock_guard lock(m_scheduleMutex);
    m_started = false;
    m_schedule.clear();
}

bool CBandwidthEstimator::IsStarted() const
{
    std::lock_guard lock(m_scheduleMutex);
    return m_started;
}

bool CBandwidthEstimator::IsTestDue() const
{
    std::lock_guard lock(m_scheduleMutex);
    return m_started && !m_schedule.empty() && uint32_t(Now32() - m_schedule.front().due) < HalfRange;
}

int32_t CBandwidthEstimator::GetTimeUntilNextTest() const
{
    std::lock_guard lock(m_scheduleMutex);
    if (m_schedule.empty())
        return NothingScheduled;
    const uint32_t wait = m_schedule.front().due - Now32();
    return wait < HalfRange ? int32_t(wait) : 0;
}

void CBandwidthEstimator::RunDueTest()
{
    IBandwidthTest* test = nullptr;
    {
        std::lock_guard lock(m_scheduleMutex);
        if (!IsTestDue())
            return;
        std::pop_heap(m_schedule.begin(), m_schedule.end(), LaterThan);
        test = m_schedule.back().test;
        m_schedule.pop_back();
    }
    test->SendProbe();
}

IBandwidthTest& CBandwidthEstimator::FindTest(uint32_t testId) const
{
    std::lock_guard lock(m_testMutex);
    const auto it = m_tests.find(testId);
    if (it == m_tests.end())
        throw CBandwidthEstimatorException();
    return *it->second;
}

// The first run after Start waits for the jitter only.
void CBandwidthEstimator::ScheduleTest(IBandwidthTest& test, bool first)
{
    if (!test.ShouldContinue())
        return;
    const uint32_t confidence = std::min<uint32_t>(test.GetResult().confidence, IntervalMultiplier.size() - 1);
    const uint32_t interval = test.GetInterval() * IntervalMultiplier[confidence];
    const auto jitterMax = uint32_t(double(interval) * JitterShare);
    const uint32_t jitter = m_random(0, jitterMax);

    std::lock_guard lock(m_scheduleMutex);
    const uint32_t due = Now32() + jitter + (first ? 0 : interval);
    // The far end decides how many replies arrive, and a reply may come in after Stop: one entry
    // per test, at the earlier of the two times, keeps it from running more than once a round.
    const auto entry = std::find_if(m_schedule.begin(), m_schedule.end(),
                                    [&](const ScheduleEntry& scheduled) { return scheduled.test == &test; });
    if (entry == m_schedule.end()) {
        m_schedule.push_back({due, &test});
        std::push_heap(m_schedule.begin(), m_schedule.end(), LaterThan);
    } else if (int32_t(due - entry->due) < 0) {
        entry->due = due;
        std::make_heap(m_schedule.begin(), m_schedule.end(), LaterThan);
    }
}

bool CBandwidthEstimator::ProcessTestPacket(const CCommand& command)
{
    const uint32_t length = command.GetLength();
    const uint8_t* payload = command.GetData();
    if (length < 2)
        return false;
    const uint16_t recordLength = ReadLittleEndian<uint16_t>(payload + BandwidthProbeRecord::OffsetLength);
    if (recordLength > length || length < BandwidthProbeRecord::Size || recordLength < BandwidthProbeRecord::Size)
        return false;

    const BandwidthProbeRecord record = BandwidthProbeRecord::Read(payload);
    const bool isReply = record.reply != 0;
    try {
        IBandwidthTest& test = FindTest(record.testId);
        if (isReply) {
            test.HandleReply(record);
            ReportTestResult(test.GetResult());
            ScheduleTest(test, false);
        } else {
            test.HandleProbe(record);
        }
    } catch (const CBandwidthEstimatorException& e) {
        if (GetLogLevel() <= LogLevel::Error)
            LogException(L"CBandwidthEstimator::ProcessTestPacket: ", e);
    }
    return isReply;
}

void CBandwidthEstimator::SetRandomSource(RandomSource source)
{
    m_random = source ? std::move(source) : RandomSource(RandomInRange);
}

} // namespace rdhelper
