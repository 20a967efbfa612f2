// The sender face of a participant's session for meeting-router tests: it records every command
// sent straight, every batch and every disconnect reason, and completes writes at once, with an
// error, when the test says, or never (a participant that has stopped reading). Meeting commands
// (type 57) can be read back decoded.
#pragma once

#include "core/BCommand.h"
#include "core/CCommand.h"
#include "network/IRemoteSender.h"

#include <boost/system/error_code.hpp>

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace rdtest {

class RecordingRemoteSender : public rdasiolib::IRemoteSender {
public:
    enum class Mode {
        CompleteAtOnce, // inside the send call, with success
        Fail,           // inside the send call, with the failure code
        Hold,           // when the test calls CompleteHeld; never if it does not
        Drop,           // at once, with success, recording only counts (benchmarks)
    };

    explicit RecordingRemoteSender(uint64_t sessionId = 1, Mode mode = Mode::CompleteAtOnce)
        : m_SessionId(sessionId), m_Mode(mode)
    {
    }

    void SetMode(Mode mode)
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Mode = mode;
    }
    void SetFailure(const boost::system::error_code& failure)
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Failure = failure;
    }

    void SendCommand(const rdhelper::CCommand& command, Handler completion, Handler ackHandler,
                     uint32_t carrierSelector) override
    {
        Mode mode;
        {
            std::lock_guard<std::mutex> lock(m_Lock);
            mode = m_Mode;
            ++m_CommandCount;
            m_SelectorsOk = m_SelectorsOk && carrierSelector == kActiveCarrier;
            if (mode != Mode::Drop)
                m_Commands.push_back(command);
        }
        Finish(mode, std::move(completion), std::move(ackHandler));
    }

    void SendCommands(const std::shared_ptr<const Commands>& commands, Handler completion, Handler ackHandler,
                      uint32_t carrierSelector) override
    {
        Mode mode;
        {
            std::lock_guard<std::mutex> lock(m_Lock);
            mode = m_Mode;
            ++m_BatchCount;
            m_SelectorsOk = m_SelectorsOk && carrierSelector == kActiveCarrier;
            if (mode != Mode::Drop)
                m_Batches.push_back(commands);
            else
                m_DroppedBatchCommands += commands ? commands->size() : 0;
        }
        Finish(mode, std::move(completion), std::move(ackHandler));
    }

    void Disconnect(uint32_t reason) override
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Disconnects.push_back(reason);
    }

    uint64_t GetRemoteSessionId() const override { return m_SessionId; }

    // Completes up to `count` held writes, oldest first, with the given outcome; returns how many.
    std::size_t CompleteHeld(std::size_t count = SIZE_MAX, const boost::system::error_code& error = {})
    {
        std::size_t done = 0;
        while (done < count) {
            std::pair<Handler, Handler> handlers;
            {
                std::lock_guard<std::mutex> lock(m_Lock);
                if (m_Held.empty())
                    break;
                handlers = std::move(m_Held.front());
                m_Held.pop_front();
            }
            if (handlers.first)
                handlers.first(error);
            if (handlers.second)
                handlers.second(error);
            ++done;
        }
        return done;
    }

    std::size_t HeldCount() const
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_Held.size();
    }
    std::vector<rdhelper::CCommand> Commands() const
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_Commands;
    }
    // The meeting commands sent straight, decoded; an undecodable one comes out empty.
    std::vector<rdhelper::BCommand> MeetingCommands() const
    {
        std::vector<rdhelper::BCommand> decoded;
        for (const rdhelper::CCommand& command : Commands()) {
            if (command.GetType() != 57)
                continue;
            rdhelper::BCommand meeting;
            if (meeting.TryDeserialize(command.GetData(), static_cast<int32_t>(command.GetLength())) !=
                static_cast<int32_t>(command.GetLength()))
                meeting = rdhelper::BCommand();
            decoded.push_back(std::move(meeting));
        }
        return decoded;
    }
    std::vector<std::shared_ptr<const IRemoteSender::Commands>> Batches() const
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_Batches;
    }
    // Every command of every batch, in the order written.
    std::vector<rdhelper::CCommand> BatchedCommands() const
    {
        std::vector<rdhelper::CCommand> all;
        for (const auto& batch : Batches())
            if (batch)
                all.insert(all.end(), batch->begin(), batch->end());
        return all;
    }
    std::vector<uint32_t> Disconnects() const
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_Disconnects;
    }
    std::size_t CommandCount() const
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_CommandCount;
    }
    std::size_t BatchCount() const
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_BatchCount;
    }
    std::size_t DroppedBatchCommands() const
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_DroppedBatchCommands;
    }
    // Whether every send named the session's active carrier.
    bool SelectorsOk() const
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_SelectorsOk;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Commands.clear();
        m_Batches.clear();
        m_Disconnects.clear();
    }

private:
    void Finish(Mode mode, Handler completion, Handler ackHandler)
    {
        boost::system::error_code outcome;
        switch (mode) {
        case Mode::Hold: {
            std::lock_guard<std::mutex> lock(m_Lock);
            m_Held.emplace_back(std::move(completion), std::move(ackHandler));
            return;
        }
        case Mode::Fail: {
            std::lock_guard<std::mutex> lock(m_Lock);
            outcome = m_Failure;
            break;
        }
        case Mode::CompleteAtOnce:
        case Mode::Drop:
            break;
        }
        if (completion)
            completion(outcome);
        if (ackHandler)
            ackHandler(outcome);
    }

    const uint64_t m_SessionId;
    mutable std::mutex m_Lock;
    Mode m_Mode;
    boost::system::error_code m_Failure{5, boost::system::system_category()};
    std::vector<rdhelper::CCommand> m_Commands;
    std::vector<std::shared_ptr<const IRemoteSender::Commands>> m_Batches;
    std::vector<uint32_t> m_Disconnects;
    std::deque<std::pair<Handler, Handler>> m_Held;
    std::size_t m_CommandCount = 0;
    std::size_t m_BatchCount = 0;
    std::size_t m_DroppedBatchCommands = 0;
    bool m_SelectorsOk = true;
};

} // namespace rdtest
