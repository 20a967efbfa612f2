// A remote session for carrier and connection tests: it reports the direction and type the test
// gives it, runs on a strand of the process-wide I/O service, and records what its carriers hand
// it (accepted commands, removed carriers) and what they ask its command handler; on request it
// also dispatches the accepted commands to that handler. Records are guarded; waits have a limit.
#pragma once

#include "core/CCommand.h"
#include "ipc/CIOService.h"
#include "ipc/CStrand.h"
#include "transport/CarrierDeactivationState.h"
#include "transport/IProcessCommandHandler.h"
#include "transport/RemoteSession.h"
#include "transport/TcpCarrierBase.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace rdtest {

class FakeCommandHandler : public rdasiolib::IProcessCommandHandler {
public:
    using IProcessCommandHandler::IProcessCommandHandler;

    bool AcceptPeerAddress(uint32_t address, rdhelper::CarrierType) override
    {
        std::lock_guard held(m_Lock);
        m_Offered.push_back(address);
        return m_Accept;
    }
    void RemoteSessionLost() override { ++m_Lost; }
    void ReconnectStarted() override { ++m_ReconnectsStarted; }
    void PartnerEndsSession(rdhelper::CarrierType carrierKind, uint32_t endReason) override
    {
        std::lock_guard held(m_Lock);
        m_PartnerEnds.push_back({carrierKind, endReason});
    }

    std::vector<uint32_t> Offered() const
    {
        std::lock_guard held(m_Lock);
        return m_Offered;
    }
    std::vector<std::pair<rdhelper::CarrierType, uint32_t>> PartnerEnds() const
    {
        std::lock_guard held(m_Lock);
        return m_PartnerEnds;
    }

    std::atomic<bool> m_Accept{true};
    std::atomic<int> m_Lost{0};
    std::atomic<int> m_ReconnectsStarted{0};

private:
    mutable std::mutex m_Lock;
    std::vector<uint32_t> m_Offered;
    std::vector<std::pair<rdhelper::CarrierType, uint32_t>> m_PartnerEnds;
};

class FakeRemoteSession : public rdasiolib::RemoteSession {
public:
    static constexpr std::chrono::seconds kWaitLimit{20};

    struct Processed {
        uint16_t type;
        rdhelper::CarrierType carrierKind;
        uint32_t length;
    };
    struct Removed {
        rdhelper::CarrierType carrierKind;
        std::shared_ptr<rdasiolib::CarrierDeactivationState> state;
        bool endFlag;
    };

    FakeRemoteSession(Direction direction, RemoteSessionType type) : m_Direction(direction), m_Type(type) {}

    Direction GetDirection() const override { return m_Direction; }
    RemoteSessionType GetSessionType() const override { return m_Type; }
    std::shared_ptr<rdasiolib::Carrier> GetCarrierByIndex(uint32_t index) const override
    {
        return index == 1 ? m_Carrier.lock() : nullptr;
    }
    // Its one carrier is the Router carrier and the active one.
    std::shared_ptr<rdasiolib::Carrier> GetCarrier(uint32_t selector) const override
    {
        return selector == kActiveCarrierSelector ? m_Carrier.lock() : GetCarrierByIndex(selector);
    }
    uint64_t GetSessionKey() const override { return 4711; }
    rdhelper::CStrand& GetStrand() override { return m_Strand; }
    void ProcessCommand(const rdhelper::CCommand& command, rdhelper::CarrierType carrierKind) override
    {
        {
            std::lock_guard held(m_Lock);
            m_Processed.push_back({command.GetType(), carrierKind, command.GetLength()});
            m_Changed.notify_all();
        }
        if (m_Dispatch && command.GetType() <= kLastGatewayCommandType)
            m_Handler.ProcessGatewayCommand(command, carrierKind, {});
    }
    void RemoveCarrier(rdhelper::CarrierType carrierKind,
                       const std::shared_ptr<rdasiolib::CarrierDeactivationState>& state, bool endFlag) override
    {
        std::lock_guard held(m_Lock);
        m_Removed.push_back({carrierKind, state, endFlag});
        m_Changed.notify_all();
    }
    rdasiolib::IProcessCommandHandler* GetProcessCommandHandler() override { return &m_Handler; }

    std::vector<Processed> ProcessedCommands() const
    {
        std::lock_guard held(m_Lock);
        return m_Processed;
    }
    std::vector<uint16_t> ProcessedTypes() const
    {
        std::lock_guard held(m_Lock);
        std::vector<uint16_t> types;
        for (const Processed& entry : m_Processed)
            types.push_back(entry.type);
        return types;
    }
    std::vector<Removed> RemovedCarriers() const
    {
        std::lock_guard held(m_Lock);
        return m_Removed;
    }

    std::weak_ptr<rdasiolib::Carrier> m_Carrier;
    FakeCommandHandler m_Handler{*this};
    // While set, the gateway's commands also reach the command handler, as in a real session.
    std::atomic<bool> m_Dispatch{false};

private:
    const Direction m_Direction;
    const RemoteSessionType m_Type;
    rdhelper::CStrand m_Strand{*rdhelper::CIOService::GetIOService()};
    mutable std::mutex m_Lock;
    mutable std::condition_variable m_Changed;
    std::vector<Processed> m_Processed;
    std::vector<Removed> m_Removed;
};

// The stream carrier's operations that connection tests never reach, as no-ops: nothing is ever
// queued, numbered or framed here.
template <class Base>
class StubStreamCarrier : public Base {
public:
    using Base::Base;

    bool WriteCommandBuffer(const std::shared_ptr<rdasiolib::ICmdBuffer>&, rdasiolib::Carrier::Handler) override
    {
        return false;
    }
    uint32_t GetTransportKind() const override { return 0; }
    void StartReading() override {}
    rdasiolib::Carrier::SendState GetSendState() const override { return {}; }

protected:
    void OnEndCarrier() override {}
    void SetQueuedHandlers(rdasiolib::Carrier::Handler, rdasiolib::Carrier::Handler) override {}
    void HandleAckNumber(uint32_t, uint32_t, uint16_t) override {}
    void SendCompleteQueue(bool) override {}
    void ApplyHeaderMarks(rdhelper::CCommand&, const rdhelper::CCommandHeader&, const rdasiolib::ICmdBuffer&) override {}
    bool SupportsEndSession() const override { return false; }
    void AbortSendQueues() override {}
    bool IsSendQueueEmpty() const override { return true; }
};

} // namespace rdtest
