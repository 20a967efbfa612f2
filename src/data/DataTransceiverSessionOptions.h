// What every data-transceiver feature of a session needs to talk to the partner: the side the
// session runs on, the session's command channel and its connection parameters, and whether the
// clipboard formats are dumped. The manager builds one per session and may swap the socket while
// features on other threads read it, so the shared members are guarded.
#pragma once

#include "core/ParticipantIdentifier.h"
#include "data/TransmitterSlots.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace rdshared {
class CConnectParam;
class CPseudoSocket;
} // namespace rdshared

namespace rddatatransceiver {

class DataTransceiverSessionOptions {
public:
    static constexpr int32_t SideControlling = 1;
    static constexpr int32_t SideIncoming = 2;

    explicit DataTransceiverSessionOptions(int32_t side) : m_Side(side) {}
    DataTransceiverSessionOptions(const DataTransceiverSessionOptions&) = delete;
    DataTransceiverSessionOptions& operator=(const DataTransceiverSessionOptions&) = delete;

    int32_t GetSide() const { return m_Side; }

    std::shared_ptr<rdshared::CPseudoSocket> GetSocket() const;
    void SetSocket(std::shared_ptr<rdshared::CPseudoSocket> socket);

    std::weak_ptr<rdshared::CConnectParam> GetConnectionParameters() const;
    void SetConnectionParameters(std::weak_ptr<rdshared::CConnectParam> params);

    int32_t GetDumpClipboardFormats() const { return m_DumpClipboardFormats.load(); }
    void SetDumpClipboardFormats(int32_t value) { m_DumpClipboardFormats.store(value); }

    // The session's own participant; the zero identifier once the session's parameters are gone
    // or while they hold no participant manager.
    rdhelper::ParticipantIdentifier GetMyParticipantIdentifier() const;

    // The transmitter threads of the session's private-stream senders, shared by all participants.
    const std::shared_ptr<TransmitterSlots>& GetTransmitterSlots() const { return m_TransmitterSlots; }

private:
    const int32_t m_Side;
    mutable std::mutex m_Lock;
    std::shared_ptr<rdshared::CPseudoSocket> m_Socket;
    std::weak_ptr<rdshared::CConnectParam> m_ConnectionParameters;
    std::atomic<int32_t> m_DumpClipboardFormats{0};
    const std::shared_ptr<TransmitterSlots> m_TransmitterSlots = TransmitterSlots::Create();
};

} // namespace rddatatransceiver
