// The link of a test program that plays a local process of the user's session: it keeps the
// answers to its session requests (type 2, class 2) by request number, and its one link ending is
// the end of the run.
#pragma once

#include "core/BCommand.h"
#include "ipc/InterProcessShared.h"
#include "ipc/IpcHandshake.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace rdtest {

class SessionRequestLink : public rdshared::InterProcessShared {
public:
    static constexpr uint8_t kConnectType = 2;
    static constexpr uint8_t kParamAnswerResult = 8;
    static constexpr auto kLimit = std::chrono::seconds(60);

    explicit SessionRequestLink(uint32_t processType) : InterProcessShared(processType, {}) {}

    // The answer to a request, or nothing once the link is lost or the limit passed.
    std::optional<std::wstring> WaitForAnswer(uint32_t request)
    {
        std::unique_lock lock(m_Mutex);
        m_Changed.wait_for(lock, kLimit, [&] { return m_Answers.count(request) || m_Lost; });
        const auto found = m_Answers.find(request);
        return found == m_Answers.end() ? std::nullopt : std::optional(found->second);
    }
    bool Lost()
    {
        std::lock_guard lock(m_Mutex);
        return m_Lost;
    }

protected:
    void ProcessSocketCommand(const std::shared_ptr<rdhelper::BCommand>& command) override
    {
        if (command->GetType() == kConnectType && command->HasParam(rdhelper::BCommand::ParamAnsweredRequest)) {
            std::lock_guard lock(m_Mutex);
            m_Answers[command->GetParamU32(rdhelper::BCommand::ParamAnsweredRequest).value] =
                command->GetParamString(kParamAnswerResult).value;
            m_Changed.notify_all();
            return;
        }
        InterProcessShared::ProcessSocketCommand(command);
    }
    void ProcessControlCommand(const std::shared_ptr<rdhelper::BCommand>& command) override
    {
        if (command->GetType() == rdinterprocessbase::IpcControl::DisconnectIPC) {
            SetLost();
            SetStartResult(StartFailed);
            return;
        }
        InterProcessShared::ProcessControlCommand(command);
    }
    void OnConnectionClosed() override
    {
        SetLost();
        InterProcessShared::OnConnectionClosed();
    }
    // One link only: its end is the end of the run.
    void RetryCommunication() override
    {
        if (GetState() == Initialized)
            SetLost();
        else
            InterProcessShared::RetryCommunication();
    }
    void OnControl39(const rdhelper::BCommand&) override {}
    void LockScreen() override {}
    void EventConnectFailed() override { SetStartResult(StartFailed); }
    void EventReadFailed() override { SetLost(); }
    void TerminateProcess() override {}

private:
    void SetLost()
    {
        std::lock_guard lock(m_Mutex);
        m_Lost = true;
        m_Changed.notify_all();
    }

    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    std::map<uint32_t, std::wstring> m_Answers;
    bool m_Lost = false;
};

} // namespace rdtest
