// A send function for retry handles that keeps the callback of the attempt in flight, so that a
// test answers each attempt by hand. Single-threaded.
#pragma once

#include "core/BCommand.h"
#include "core/RetryHandle.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace rdtest {

class RecordingSender {
public:
    rdhelper::RetryHandle::SendFunction Function()
    {
        return [this](uint32_t target, const rdhelper::BCommand& command, rdhelper::RetryHandle::AckCallback callback) {
            targets.push_back(target);
            types.push_back(command.GetType());
            m_pending = std::move(callback);
        };
    }

    bool Waiting() const { return static_cast<bool>(m_pending); }
    // Answers the attempt in flight; a resend it causes becomes the next attempt in flight.
    void Answer(const boost::system::error_code& ec, const rdhelper::BCommand& answer = {})
    {
        rdhelper::RetryHandle::AckCallback callback = std::exchange(m_pending, nullptr);
        callback(ec, answer);
    }
    // Loses the attempt in flight without answering it.
    void Drop() { m_pending = nullptr; }

    std::vector<uint32_t> targets;
    std::vector<uint8_t> types;

private:
    rdhelper::RetryHandle::AckCallback m_pending;
};

} // namespace rdtest
