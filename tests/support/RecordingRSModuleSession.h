// A remote-support session for the module layer's tests: it records what is sent with its stream
// type, and answers with the state, access control and negotiated flags the test sets.
#pragma once

#include "core/BCommand.h"
#include "remotesupport/IRSModuleSession.h"
#include "session/RCAccessControl.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <mutex>
#include <vector>

namespace rdtest {

class RecordingRSModuleSession : public rdremotesupport::IRSModuleSession {
public:
    struct Sent {
        rdhelper::BCommand command;
        uint32_t streamType = 0;
        bool tracked = false;
    };

    void SendCommandOnStream(rdhelper::BCommand& command, uint32_t streamType) override
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        m_sent.push_back({command, streamType, false});
    }
    void SendCommandAwaitingResponse(rdhelper::BCommand& command, uint32_t streamType) override
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        m_sent.push_back({command, streamType, true});
    }
    rdclientbase::RCAccessControl GetEffectiveAccessControl() const override
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        return accessControl;
    }
    uint64_t GetNegotiatedFlags() const override { return negotiatedFlags; }
    uint32_t getState() const override { return state; }
    bool CreateModuleStream(uint32_t streamType) override
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        createdStreams.push_back(streamType);
        return true;
    }
    void SendSessionTeardown() override { ++teardowns; }
    bool IsAutomatedSendFileSession() const override { return automatedSendFile; }
    std::wstring GetPartnerDisplayName() const override { return partnerName; }

    // What was sent since the last call.
    std::vector<Sent> TakeSent()
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        std::vector<Sent> sent;
        sent.swap(m_sent);
        return sent;
    }

    rdclientbase::RCAccessControl accessControl{rdclientbase::RCAccessControl::FullAccess};
    uint64_t negotiatedFlags = 0;
    uint32_t state = rdremotesupport::StatefulSessionState::Running;
    bool automatedSendFile = false;
    std::wstring partnerName;
    std::vector<uint32_t> createdStreams;
    std::atomic<int> teardowns{0};

private:
    mutable std::mutex m_lock;
    std::vector<Sent> m_sent;
};

} // namespace rdtest
