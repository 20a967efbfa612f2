// Collects what a connection's connect handler is called with, in call order, so that a test can
// wait for the outcome and also check that it came exactly once.
#pragma once

#include "transport/IConnection.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>

namespace rdtest {

class ConnectResults {
public:
    rdasiolib::IConnection::ConnectHandler Handler()
    {
        return [this](rdasiolib::ConnectResult result) {
            std::lock_guard held(m_Lock);
            m_Results.push_back(result);
            m_Changed.notify_all();
        };
    }
    // The first outcome, or none when nothing came within the limit.
    std::optional<rdasiolib::ConnectResult> Wait(std::chrono::seconds limit = std::chrono::seconds(30))
    {
        std::unique_lock held(m_Lock);
        if (!m_Changed.wait_for(held, limit, [&] { return !m_Results.empty(); }))
            return std::nullopt;
        return m_Results.front();
    }
    std::vector<rdasiolib::ConnectResult> All()
    {
        std::lock_guard held(m_Lock);
        return m_Results;
    }

private:
    std::mutex m_Lock;
    std::condition_variable m_Changed;
    std::vector<rdasiolib::ConnectResult> m_Results;
};

} // namespace rdtest
