// A carrier for the tests of the carrier switch: a UDP carrier for slots 2 and 3, or, made for the
// Router slot, a stream carrier. It keeps every command queued on it with its handlers until the
// test answers them, can be told to let activation fail, hands its unanswered commands to the next
// carrier through its deactivation state (which records where it went and what the partner sent
// for it), and can hold the capture of that state so that a test sees its session between two
// carriers. Outgoing commands can be handed to a hook (to reach a partner session). Everything but
// construction runs on the session's strand.
#pragma once

#include "core/CCommand.h"
#include "support/FakeRemoteSession.h"
#include "transport/AsioLibError.h"
#include "transport/Carrier.h"
#include "transport/CarrierContainer.h"
#include "transport/CarrierDeactivationState.h"
#include "transport/PostHandler.h"
#include "transport/RemoteSession.h"

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace rdtest {

class FakeSwitchCarrier;

// Records the carriers it was disclosed to and the partner's states it was given.
class HandOverState : public rdasiolib::CarrierDeactivationState,
                      public std::enable_shared_from_this<HandOverState> {
public:
    HandOverState(rdhelper::CarrierType kind, std::weak_ptr<FakeSwitchCarrier> carrier)
        : CarrierDeactivationState(kind), m_Carrier(std::move(carrier))
    {
    }

    inline void DiscloseStateToCarrier(const std::shared_ptr<rdasiolib::Carrier>& carrier) override;
    void ProcessRemoteDeactivationState(const std::shared_ptr<rdhelper::CCommand>& command,
                                        const std::shared_ptr<rdasiolib::RemoteSession>&) override
    {
        m_Remote.push_back(command->GetType());
    }

    // Raw: a state held by the carrier it names must not keep it alive.
    std::vector<const rdasiolib::Carrier*> m_DisclosedTo;
    std::vector<uint16_t> m_Remote;

private:
    const std::weak_ptr<FakeSwitchCarrier> m_Carrier;
};

class FakeSwitchCarrier : public StubStreamCarrier<rdasiolib::Carrier> {
public:
    struct Queued {
        rdhelper::CCommand command;
        Handler completion;
        Handler ackHandler;
    };

    FakeSwitchCarrier(const std::shared_ptr<rdasiolib::RemoteSession>& session, rdhelper::CarrierType kind)
        : StubStreamCarrier(session, session->GetStrand()), m_Kind(kind)
    {
    }

    CarrierType GetType() const override { return m_Kind == rdhelper::CarrierType::Router ? Type_Tcp : Type_Udp; }
    uint32_t GetTransportKind() const override { return m_Kind == rdhelper::CarrierType::Router ? 0 : 3; }
    bool CanReconnect() override { return false; }
    rdhelper::CarrierType GetCarrierKind() const override { return m_Kind; }
    bool Activate() override
    {
        ++m_Activations;
        return m_ActivateResult;
    }

    std::vector<uint16_t> Types() const
    {
        std::vector<uint16_t> types;
        for (const Queued& entry : m_Queued)
            if (entry.command.GetType() != rdhelper::CMD_CARRIER_SWITCH)
                types.push_back(entry.command.GetType());
        return types;
    }
    // The carrier-switch messages sent here, as {carrier type, state}.
    std::vector<std::pair<uint32_t, uint32_t>> Switches() const
    {
        std::vector<std::pair<uint32_t, uint32_t>> sent;
        for (const Queued& entry : m_Queued)
            if (entry.command.GetType() == rdhelper::CMD_CARRIER_SWITCH) {
                const auto message = rdasiolib::tCarrierSwitch::Decode(entry.command.GetData());
                sent.emplace_back(message.carrierType, message.state);
            }
        return sent;
    }
    void Answer(const boost::system::error_code& error)
    {
        for (Queued& entry : m_Queued)
            rdasiolib::PostHandlers(std::exchange(entry.completion, {}), std::exchange(entry.ackHandler, {}), error);
    }
    // Moves the commands not yet answered out, with their handlers.
    std::vector<Queued> TakeUnanswered()
    {
        std::vector<Queued> taken;
        for (Queued& entry : m_Queued)
            if (entry.command.GetType() != rdhelper::CMD_CARRIER_SWITCH && (entry.completion || entry.ackHandler))
                taken.push_back(std::move(entry));
        std::erase_if(m_Queued, [](const Queued& entry) {
            return entry.command.GetType() != rdhelper::CMD_CARRIER_SWITCH && !entry.completion && !entry.ackHandler;
        });
        return taken;
    }
    std::shared_ptr<HandOverState> MakeState()
    {
        return std::make_shared<HandOverState>(m_Kind, std::static_pointer_cast<FakeSwitchCarrier>(shared_from_this()));
    }
    // Completes a held capture.
    void ReleaseCapture()
    {
        m_HoldCapture = false;
        if (auto completion = std::exchange(m_HeldCompletion, {}))
            completion(std::exchange(m_HeldState, {}));
    }

    bool m_ActivateResult = true;
    int m_Activations = 0;
    bool m_HoldCapture = false;
    std::function<void(const rdhelper::CCommand&)> m_OnQueued;
    std::vector<Queued> m_Queued;
    // The state its last capture made.
    std::shared_ptr<HandOverState> m_LastState;

protected:
    bool QueueCommand(const rdhelper::CCommand& command, Handler completion, Handler ackHandler, bool) override
    {
        m_Queued.push_back({command, std::move(completion), std::move(ackHandler)});
        if (m_OnQueued)
            m_OnQueued(command);
        return true;
    }
    void SetQueuedHandlers(Handler completion, Handler ackHandler) override
    {
        m_Queued.back().completion = std::move(completion);
        m_Queued.back().ackHandler = std::move(ackHandler);
    }
    // Nothing is ever written: the queue stays until the test answers.
    bool IsSendQueueEmpty() const override { return m_Queued.empty(); }
    void AbortSendQueues() override { Answer(rdasiolib::error::make_error_code(rdasiolib::error::remote_session_ending)); }
    std::shared_ptr<rdasiolib::CarrierDeactivationState> CreateCarrierDeactivationState() override
    {
        m_LastState = MakeState();
        return m_LastState;
    }
    void FillOwnCarrierDeactivationState(const std::shared_ptr<rdasiolib::CarrierDeactivationState>& state,
                                         DeactivationCompletion completion,
                                         const std::shared_ptr<rdasiolib::IConnection>& connection) override
    {
        if (!m_HoldCapture) {
            Carrier::FillOwnCarrierDeactivationState(state, std::move(completion), connection);
            return;
        }
        m_HeldState = state;
        m_HeldCompletion = std::move(completion);
    }

private:
    const rdhelper::CarrierType m_Kind;
    std::shared_ptr<rdasiolib::CarrierDeactivationState> m_HeldState;
    DeactivationCompletion m_HeldCompletion;
};

void HandOverState::DiscloseStateToCarrier(const std::shared_ptr<rdasiolib::Carrier>& carrier)
{
    m_DisclosedTo.push_back(carrier.get());
    const std::shared_ptr<FakeSwitchCarrier> old = m_Carrier.lock();
    if (!old || !carrier)
        return;
    for (FakeSwitchCarrier::Queued& entry : old->TakeUnanswered())
        carrier->SendCmd(entry.command, std::move(entry.completion), std::move(entry.ackHandler));
}

} // namespace rdtest
