// For tests of the UDP flow and loss controls: a connection that records the control commands
// sent directly, the packets queued again, the statistics counted and a close; and one-shot
// timers that a test fires by hand, each recording the interval it was armed with.
#pragma once

#include "core/CCommand.h"
#include "core/LittleEndian.h"
#include "transport/IUdpControlConnection.h"
#include "transport/UdpControlTimer.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace rdtest {

class FakeUdpControlConnection : public rdasiolib::IUdpControlConnection {
public:
    struct Sent {
        uint16_t type;
        std::vector<uint8_t> payload;
        // The two u32 of an ACKPACKETS payload, or the range of a RESENDPACKETS one.
        std::pair<uint32_t, uint32_t> Numbers() const
        {
            const std::size_t at = type == 110 ? 4 : 0;
            if (payload.size() < at + 8)
                return {0, 0};
            return {rdhelper::ReadLittleEndian<uint32_t>(payload.data() + at),
                    rdhelper::ReadLittleEndian<uint32_t>(payload.data() + at + 4)};
        }
    };

    uint64_t GetConnectionId() const override { return 77; }
    void SendCommandDirect(const rdhelper::CCommand& command) override
    {
        direct.push_back({command.GetType(), std::vector<uint8_t>(command.GetData(), command.GetData() + command.GetLength())});
    }
    bool ResendBuffer(const std::shared_ptr<rdasiolib::IUdpCmdBuffer>& buffer) override
    {
        resent.push_back(buffer);
        return true;
    }
    void AddStatistic(int counter, int amount) override { counters[counter] += amount; }
    bool IsStopping() const override { return stopping; }
    std::shared_ptr<void> KeepAlive() override
    {
        if (!alive)
            throw std::bad_weak_ptr();
        return alive;
    }
    void Close(bool graceful) override { closed.push_back(graceful); }

    // The direct sends of one type, in order.
    std::vector<std::pair<uint32_t, uint32_t>> SentOf(uint16_t type) const
    {
        std::vector<std::pair<uint32_t, uint32_t>> found;
        for (const Sent& sent : direct)
            if (sent.type == type)
                found.push_back(sent.Numbers());
        return found;
    }
    int64_t Counter(int counter) const
    {
        const auto found = counters.find(counter);
        return found == counters.end() ? 0 : found->second;
    }

    std::vector<Sent> direct;
    std::vector<std::shared_ptr<rdasiolib::IUdpCmdBuffer>> resent;
    std::map<int, int64_t> counters;
    std::vector<bool> closed;
    bool stopping = false;
    std::shared_ptr<int> alive = std::make_shared<int>(0);
};

class FakeControlTimer : public rdasiolib::IUdpControlTimer {
public:
    void Arm(std::chrono::milliseconds interval, Expiry expiry) override
    {
        armed = interval;
        m_Expiry = std::move(expiry);
        ++armings;
    }
    void Cancel() override
    {
        armed.reset();
        m_Expiry = nullptr;
    }
    // Runs the pending expiry, as the strand would at the deadline; false when none is pending.
    bool Fire()
    {
        if (!m_Expiry)
            return false;
        Expiry expiry = std::move(m_Expiry);
        m_Expiry = nullptr;
        armed.reset();
        expiry();
        return true;
    }
    bool IsPending() const { return static_cast<bool>(m_Expiry); }

    std::optional<std::chrono::milliseconds> armed;
    int armings = 0;

private:
    Expiry m_Expiry;
};

// Hands out fake timers and keeps them for the test, in the order made.
struct FakeControlTimers {
    std::vector<FakeControlTimer*> made;
    rdasiolib::UdpControlTimerFactory Factory()
    {
        return [this] {
            auto timer = std::make_unique<FakeControlTimer>();
            made.push_back(timer.get());
            return timer;
        };
    }
};

} // namespace rdtest
