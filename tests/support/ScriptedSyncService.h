// The service's side of a GUI-side participant registry, in process: the IPC link records every
// command sent to it and answers a full-synchronisation request (session control 17) when the test
// says so, with the service's sequence for that session: a type 17 of its own, the session's
// registry as meeting commands, and meeting command 13. What it answers goes to the receiver the
// test wires to the session's handlers, on the test's thread. Commands sent with a reply callback
// also go to the real link, whose reply registry ends them by the test clock.
#pragma once

#include "core/BCommand.h"
#include "support/FakeInterProcess.h"
#include "support/MeetingCommands.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace rdtest {

class ScriptedSyncService : public FakeInterProcess {
public:
    static constexpr uint8_t kFullSynchronisation = 17;

    using Receiver = std::function<void(const std::shared_ptr<rdhelper::BCommand>&)>;

    ScriptedSyncService() : FakeInterProcess(ProcessTypeGUI, ProcessTypeService) {}

    void SetReceiver(Receiver receiver) { m_receiver = std::move(receiver); }
    // The registry the service holds for a session, in the order it sends it.
    void SetRegistry(uint32_t sessionId, std::vector<std::shared_ptr<rdhelper::BCommand>> registry)
    {
        m_registries[sessionId] = std::move(registry);
    }

    uint32_t SendCommand(rdhelper::BCommand& command, uint32_t destinationMask, ReplyCallback callback,
                         uint32_t timeoutSeconds, bool onlyIfConnected) override
    {
        sent.push_back({command, destinationMask, static_cast<bool>(callback)});
        timeouts.push_back(timeoutSeconds);
        if (IsSynchronisationRequest(command))
            m_pending.push_back(command.GetParamU32(rdhelper::BCommand::ParamSessionId).value);
        if (callback)
            return InterProcessBase::SendCommand(command, destinationMask, std::move(callback), timeoutSeconds,
                                                 onlyIfConnected);
        return static_cast<uint32_t>(sent.size());
    }

    // Answers every synchronisation request received so far; the number answered.
    size_t AnswerSynchronisations()
    {
        const auto pending = std::move(m_pending);
        m_pending.clear();
        for (const uint32_t session : pending)
            PlaySequence(session);
        return pending.size();
    }

    // The service's sequence for a session, as it also sends it unasked.
    void PlaySequence(uint32_t sessionId)
    {
        auto start = std::make_shared<rdhelper::BCommand>(kFullSynchronisation, rdhelper::BCommand::ClassSessionControl);
        start->SetParamU32(rdhelper::BCommand::ParamSessionId, sessionId);
        Deliver(start);
        for (const auto& command : m_registries[sessionId])
            Deliver(WithSession(command, sessionId));
        Deliver(WithSession(meeting::Complete(), sessionId));
    }

    void Deliver(const std::shared_ptr<rdhelper::BCommand>& command)
    {
        if (m_receiver)
            m_receiver(command);
    }

    // The commands sent of one class and type.
    std::vector<rdhelper::BCommand> SentOf(uint8_t commandClass, uint8_t type) const
    {
        std::vector<rdhelper::BCommand> found;
        for (const auto& entry : sent)
            if (entry.command.GetType() == type &&
                entry.command.GetParamU8(rdhelper::BCommand::ParamCommandClass).value == commandClass)
                found.push_back(entry.command);
        return found;
    }

    std::vector<uint32_t> timeouts; // beside `sent`

private:
    static bool IsSynchronisationRequest(const rdhelper::BCommand& command)
    {
        return command.GetType() == kFullSynchronisation &&
               command.GetParamU8(rdhelper::BCommand::ParamCommandClass).value ==
                   rdhelper::BCommand::ClassSessionControl;
    }
    static std::shared_ptr<rdhelper::BCommand> WithSession(const std::shared_ptr<rdhelper::BCommand>& command,
                                                           uint32_t sessionId)
    {
        auto copy = std::make_shared<rdhelper::BCommand>(*command);
        copy->SetParamU32(rdhelper::BCommand::ParamSessionId, sessionId);
        return copy;
    }

    Receiver m_receiver;
    std::map<uint32_t, std::vector<std::shared_ptr<rdhelper::BCommand>>> m_registries;
    std::vector<uint32_t> m_pending;
};

} // namespace rdtest
