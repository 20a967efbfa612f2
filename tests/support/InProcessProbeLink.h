// Two carrier ends for the link-quality tests, joined in the process. What one end sends stays in
// flight until the test delivers it; every delivery first advances the manual clock by the link's
// transit time, so a burst of n probes arrives spread over n - 1 transit times. An end does what a
// carrier does with its estimator: it passes received probes to it and, once started on an I/O
// service, drives its schedule with a deadline timer, arming it again after every reply.
#pragma once

#include "core/BandwidthTestResult.h"
#include "core/CBandwidthEstimator.h"
#include "core/CCommand.h"
#include "core/IBandwidthTestCarrier.h"
#include "ipc/CDeadlineTimer.h"
#include "platform/MonotonicClock.h"
#include "support/DueTimers.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <chrono>
#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <ostream>
#include <utility>
#include <vector>

namespace rdhelper {
inline void PrintTo(const BandwidthTestResult& r, std::ostream* out)
{
    *out << "{test " << r.testId << ", value " << r.value << ", confidence " << r.confidence << "}";
}
} // namespace rdhelper

namespace rdtest {

// An estimator as the server connection builds one: it sends on its carrier and keeps its reports.
class CarrierEstimator : public rdhelper::CBandwidthEstimator {
public:
    explicit CarrierEstimator(rdhelper::IBandwidthTestCarrier& carrier) : m_carrier(carrier) {}

    void SendTestPacket(const rdhelper::CCommand& command) override { m_carrier.SendTestCommand(command); }
    void SendTestPackets(const std::vector<rdhelper::CCommand>& commands) override
    {
        m_carrier.SendTestCommands(commands);
    }
    void ReportTestResult(const rdhelper::BandwidthTestResult& result) override
    {
        std::lock_guard lock(m_mutex);
        m_reports.push_back(result);
        m_reportTimes.push_back(rdplatform::MonotonicClock::NowMilliseconds());
    }

    std::vector<rdhelper::BandwidthTestResult> Reports() const
    {
        std::lock_guard lock(m_mutex);
        return m_reports;
    }
    // When the reports of one test came, on the monotonic clock.
    std::vector<uint64_t> ReportTimes(uint32_t testId) const
    {
        std::lock_guard lock(m_mutex);
        std::vector<uint64_t> times;
        for (std::size_t i = 0; i < m_reports.size(); ++i) {
            if (m_reports[i].testId == testId)
                times.push_back(m_reportTimes[i]);
        }
        return times;
    }

private:
    rdhelper::IBandwidthTestCarrier& m_carrier;
    mutable std::mutex m_mutex;
    std::vector<rdhelper::BandwidthTestResult> m_reports;
    std::vector<uint64_t> m_reportTimes;
};

class InProcessProbeLink {
public:
    class End : public rdhelper::IBandwidthTestCarrier {
    public:
        void SendTestCommand(const rdhelper::CCommand& command) override { m_link->Queue(m_peer, command); }
        void SendTestCommands(const std::vector<rdhelper::CCommand>& commands) override
        {
            for (const rdhelper::CCommand& command : commands)
                m_link->Queue(m_peer, command);
        }

        void SetEstimator(rdhelper::CBandwidthEstimator& estimator) { m_estimator = &estimator; }
        std::size_t Received() const { return m_received; }

        // Starts the estimator and its timer on the service's worker, where the link then delivers
        // too: the timer is used from that one thread only.
        void StartTests(boost::asio::io_context& service)
        {
            m_timer = std::make_unique<rdhelper::CDeadlineTimer>(service);
            m_link->m_service = &service;
            boost::asio::post(service, [this] {
                m_estimator->Start();
                Arm();
            });
            DrainService(service);
        }
        void StopTests()
        {
            boost::asio::io_context& service = m_timer->GetIOService();
            boost::asio::post(service, [this] {
                m_estimator->Stop();
                m_timer->Cancel();
            });
            DrainService(service);
        }

    private:
        friend class InProcessProbeLink;

        void Receive(const rdhelper::CCommand& command)
        {
            ++m_received;
            if (m_estimator && m_estimator->ProcessTestPacket(command) && m_timer)
                Arm();
        }
        void Arm()
        {
            const int32_t wait = m_estimator->GetTimeUntilNextTest();
            if (wait == rdhelper::CBandwidthEstimator::NothingScheduled)
                return;
            m_timer->ExpiresAfter(std::chrono::milliseconds(wait));
            m_timer->AsyncWait([this](const boost::system::error_code& error) {
                if (error || !m_estimator->IsStarted())
                    return;
                m_estimator->RunDueTest();
                Arm();
            });
        }

        InProcessProbeLink* m_link = nullptr;
        End* m_peer = nullptr;
        rdhelper::CBandwidthEstimator* m_estimator = nullptr;
        std::unique_ptr<rdhelper::CDeadlineTimer> m_timer;
        std::size_t m_received = 0;
    };

    explicit InProcessProbeLink(uint64_t transitMilliseconds = 1) : m_transit(transitMilliseconds)
    {
        m_first.m_link = m_second.m_link = this;
        m_first.m_peer = &m_second;
        m_second.m_peer = &m_first;
    }
    InProcessProbeLink(const InProcessProbeLink&) = delete;
    InProcessProbeLink& operator=(const InProcessProbeLink&) = delete;

    End& First() { return m_first; }
    End& Second() { return m_second; }

    // Delivers in sending order, including what the deliveries make the ends send, until nothing
    // is in flight or `limit` commands went; returns how many went. Needs a manual clock.
    std::size_t Deliver(std::size_t limit = std::numeric_limits<std::size_t>::max())
    {
        std::size_t delivered = 0;
        while (delivered < limit) {
            std::pair<End*, rdhelper::CCommand> next;
            {
                std::lock_guard lock(m_mutex);
                if (m_inFlight.empty())
                    break;
                next = std::move(m_inFlight.front());
                m_inFlight.pop_front();
            }
            rdplatform::MonotonicClock::AdvanceManual(m_transit);
            if (m_service) {
                boost::asio::post(*m_service, [&next] { next.first->Receive(next.second); });
                DrainService(*m_service);
            } else {
                next.first->Receive(next.second);
            }
            ++delivered;
        }
        return delivered;
    }

    std::size_t InFlight() const
    {
        std::lock_guard lock(m_mutex);
        return m_inFlight.size();
    }

private:
    void Queue(End* to, const rdhelper::CCommand& command)
    {
        std::lock_guard lock(m_mutex);
        m_inFlight.emplace_back(to, command);
    }

    const uint64_t m_transit;
    End m_first;
    End m_second;
    boost::asio::io_context* m_service = nullptr;
    mutable std::mutex m_mutex;
    std::deque<std::pair<End*, rdhelper::CCommand>> m_inFlight;
};

} // namespace rdtest
