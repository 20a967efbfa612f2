// Records what a process connector reports, for tests: every event code in order and, on each
// EventNoError, every command that ReadBCommand then yields. The event function it hands out
// keeps only a shared record, so a connector may outlive the recorder. Waits end on a condition,
// with a generous limit against a hang.
#pragma once

#include "core/BCommand.h"
#include "ipc/CProcessConnector.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

namespace rdtest {

class ConnectorRecorder {
public:
    using Connector = rdhelper::CProcessConnector;
    static constexpr std::chrono::seconds kWaitLimit{20};

    Connector::EventFunction Function() const
    {
        return [record = m_record](const std::weak_ptr<Connector>& weak, Connector::EventFuncError code) {
            std::shared_ptr<Connector> connector = weak.lock();
            std::vector<std::shared_ptr<rdhelper::BCommand>> read;
            if (connector && code == Connector::EventNoError) {
                while (auto command = connector->ReadBCommand())
                    read.push_back(command);
            }
            std::lock_guard held(record->lock);
            record->events.push_back(code);
            record->commands.insert(record->commands.end(), read.begin(), read.end());
            record->changed.notify_all();
        };
    }

    std::vector<Connector::EventFuncError> Events() const
    {
        std::lock_guard held(m_record->lock);
        return m_record->events;
    }
    // The events other than EventNoError, the ones that tell how a connection ended.
    std::vector<Connector::EventFuncError> EndEvents() const
    {
        std::vector<Connector::EventFuncError> ends;
        for (auto code : Events())
            if (code != Connector::EventNoError)
                ends.push_back(code);
        return ends;
    }
    std::vector<std::shared_ptr<rdhelper::BCommand>> Commands() const
    {
        std::lock_guard held(m_record->lock);
        return m_record->commands;
    }

    bool WaitForCommands(size_t count) const
    {
        std::unique_lock held(m_record->lock);
        return m_record->changed.wait_for(held, kWaitLimit, [&] { return m_record->commands.size() >= count; });
    }
    bool WaitForEvent(Connector::EventFuncError code) const
    {
        std::unique_lock held(m_record->lock);
        return m_record->changed.wait_for(held, kWaitLimit, [&] {
            return std::find(m_record->events.begin(), m_record->events.end(), code) != m_record->events.end();
        });
    }
    bool WaitForEventCount(size_t count) const
    {
        std::unique_lock held(m_record->lock);
        return m_record->changed.wait_for(held, kWaitLimit, [&] { return m_record->events.size() >= count; });
    }

private:
    struct Record {
        std::mutex lock;
        std::condition_variable changed;
        std::vector<Connector::EventFuncError> events;
        std::vector<std::shared_ptr<rdhelper::BCommand>> commands;
    };
    std::shared_ptr<Record> m_record = std::make_shared<Record>();
};

} // namespace rdtest
