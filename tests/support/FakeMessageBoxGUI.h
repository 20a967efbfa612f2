// The IPC link of a process that asks the GUI for message boxes, with the GUI played in memory:
// every request is recorded, its reply callback waits in a real reply registry (its time-out
// runs on the monotonic clock, so a test's manual clock drives it), and the "GUI" answers a box
// request with a type-10 answer naming a button, or not at all until the test answers or leaves.
// Leaving cancels what the GUI owed, as the link does when the GUI's disconnect notice arrives.
#pragma once

#include "core/BCommand.h"
#include "ipc/InterProcessBase.h"
#include "session/CTimedCallback.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace rdtest {

class FakeMessageBoxGUI : public rdinterprocessbase::InterProcessBase {
public:
    struct Sent {
        rdhelper::BCommand command;
        uint32_t destinationMask = 0;
        uint32_t timeoutSeconds = 0;
        bool hadCallback = false;
    };

    // Box requests (class 1, type 4) and their answers (type 10).
    static constexpr uint8_t kRequestType = 4;
    static constexpr uint8_t kAnswerType = 10;

    // A process of `ownProcessType` that sees a GUI when `guiConnected`.
    explicit FakeMessageBoxGUI(uint32_t ownProcessType = ProcessTypeDesktop, bool guiConnected = true)
        : InterProcessBase(ownProcessType, {}), m_GuiConnected(guiConnected)
    {
    }
    ~FakeMessageBoxGUI() override { m_Replies.Stop(); }

    // The button the GUI answers every later request with at once; nothing: it stays silent.
    void AnswerWith(std::optional<int32_t> button)
    {
        std::lock_guard lock(m_Lock);
        m_AutoAnswer = button;
    }

    // Answers the oldest request still waiting; false when none waits.
    bool AnswerPending(int32_t button)
    {
        std::optional<rdhelper::BCommand> request;
        {
            std::lock_guard lock(m_Lock);
            if (m_Waiting.empty())
                return false;
            request = m_Waiting.front();
            m_Waiting.erase(m_Waiting.begin());
        }
        return Answer(*request, button);
    }

    // The GUI leaves: the replies it owed end as cancelled.
    void Leave()
    {
        {
            std::lock_guard lock(m_Lock);
            m_GuiConnected = false;
            m_Waiting.clear();
        }
        m_Replies.CancelByProcessMask(ProcessTypeGUI);
    }

    std::vector<Sent> SentCommands() const
    {
        std::lock_guard lock(m_Lock);
        return m_Sent;
    }
    std::size_t WaitingReplies() const { return m_Replies.Size(); }

    uint32_t SendCommand(rdhelper::BCommand& command, uint32_t destinationMask, ReplyCallback callback,
                         uint32_t timeoutSeconds, bool) override
    {
        const uint32_t requestId = rdhelper::BCommand::NextRequestId();
        command.SetParamU32(rdhelper::BCommand::ParamRequestId, requestId);
        command.SetParamU32(ParamSenderType, GetOwnProcessType());
        if (callback) {
            auto reply = std::make_shared<rdclientbase::CBCommandCallback>(
                [callback](const rdhelper::BCommand& answer, rdclientbase::ECallbackResult result) {
                    callback(std::make_shared<rdhelper::BCommand>(answer), result);
                },
                destinationMask);
            m_Replies.Add(rdclientbase::CTimedCallback::GroupIpcReply, int32_t(requestId), reply, timeoutSeconds);
        }
        std::optional<int32_t> answer;
        {
            std::lock_guard lock(m_Lock);
            m_Sent.push_back({command, destinationMask, timeoutSeconds, static_cast<bool>(callback)});
            if (!IsBoxRequest(command) || (destinationMask & ProcessTypeGUI) == 0 || !m_GuiConnected)
                return requestId;
            if (m_AutoAnswer)
                answer = m_AutoAnswer;
            else
                m_Waiting.push_back(command);
        }
        if (answer)
            Answer(command, *answer);
        return requestId;
    }

    uint32_t GetDestinationMask(bool connectedOnly) const override
    {
        std::lock_guard lock(m_Lock);
        if (connectedOnly)
            return m_GuiConnected ? ProcessTypeGUI : 0;
        return AllProcessTypes & ~ProcessTypeService & ~GetOwnProcessType();
    }

protected:
    void EventConnectFailed() override {}
    void EventReadFailed() override {}
    void TerminateProcess() override {}

private:
    // A request that asks for a box to be shown and answered; close requests get no answer.
    static bool IsBoxRequest(const rdhelper::BCommand& command)
    {
        if (command.GetParamU8(rdhelper::BCommand::ParamCommandClass).value != rdhelper::BCommand::ClassIpcControl ||
            command.GetType() != kRequestType)
            return false;
        const auto close = command.GetParamBool(12);
        return !(close.length && close.value);
    }

    // As the GUI answers: to the request's number, when the request names a process to answer.
    bool Answer(const rdhelper::BCommand& request, int32_t button)
    {
        const uint32_t requestId = request.GetParamU32(rdhelper::BCommand::ParamRequestId).value;
        if (requestId == 0 || request.GetParamU32(13).value == 0)
            return false;
        rdhelper::BCommand answer(kAnswerType, rdhelper::BCommand::ClassIpcControl);
        answer.SetParamU32(rdhelper::BCommand::ParamAnsweredRequest, requestId);
        answer.SetParamInt32(2, button);
        answer.SetParamU32(1, request.GetParamU32(4).value);
        const auto entry = m_Replies.Take(rdclientbase::CTimedCallback::GroupIpcReply, int32_t(requestId));
        auto* reply = dynamic_cast<rdclientbase::CBCommandCallback*>(entry.get());
        if (!reply)
            return false;
        reply->Answer(answer);
        return true;
    }

    mutable std::mutex m_Lock;
    bool m_GuiConnected;
    std::optional<int32_t> m_AutoAnswer;
    std::vector<rdhelper::BCommand> m_Waiting;
    std::vector<Sent> m_Sent;
    rdclientbase::CTimedCallback m_Replies;
};

} // namespace rdtest
