// What a data-transceiver feature that keeps per-participant state knows of one participant: who
// it is, the data-transceiver version it announced, whether it may receive files, the status
// handler that reports its transfers and the private stream registered for it, with access to
// the session's own options. The manager writes these on the thread of the session's commands
// while the feature's senders read them from their own threads, so every member is atomic or
// guarded.
#pragma once

#include "core/ParticipantIdentifier.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace rdshared {
class CConnectParam;
class CPseudoSocket;
} // namespace rdshared

namespace rddatatransceiver {

class DataTransceiverSessionOptions;
class DataTransceiverStatusHandler;
class TransmitterSlots;

class DataTransceiverBaseParticipantOptions {
public:
    // Also what the chunk commands carry, so that the receiving manager routes them to the feature.
    enum Kind : uint8_t {
        KindClassicalFileTransfer = 2,
        KindClipboard = 3,
    };

    virtual ~DataTransceiverBaseParticipantOptions();
    DataTransceiverBaseParticipantOptions(const DataTransceiverBaseParticipantOptions&) = delete;
    DataTransceiverBaseParticipantOptions& operator=(const DataTransceiverBaseParticipantOptions&) = delete;

    virtual uint8_t GetKind() const { return m_Kind; }
    virtual rdhelper::ParticipantIdentifier GetParticipantId() const;
    virtual void SetParticipantId(const rdhelper::ParticipantIdentifier& id) { m_ParticipantId.store(id.ToUInt64()); }
    // The participant's data-transceiver version; 0 while it announced none.
    virtual int32_t GetAnnouncedValue() const { return m_AnnouncedValue.load(); }
    virtual void SetAnnouncedValue(int32_t value) { m_AnnouncedValue.store(value); }
    virtual bool IsEnabled() const { return m_Enabled.load(); }
    virtual void SetEnabled(bool enabled) { m_Enabled.store(enabled); }
    // True only when the participant may receive files without being asked.
    virtual bool IsAccessAllowed() const { return m_AccessAllowed.load(); }
    virtual void SetAccessAllowed(bool allowed) { m_AccessAllowed.store(allowed); }
    // The ID of the private stream registered for this participant; 0 until it is registered.
    virtual int32_t GetValue() const { return m_Value.load(); }
    virtual void SetValue(int32_t value) { m_Value.store(value); }
    virtual std::shared_ptr<DataTransceiverStatusHandler> GetStatusHandler() const;
    virtual void SetStatusHandler(std::shared_ptr<DataTransceiverStatusHandler> handler);

    // The participant's display name in the session; empty once the session's parameters are gone
    // or while they hold no participant manager.
    virtual std::wstring GetParticipantName() const;
    // The session options' values; each an empty or zero value without session options.
    virtual int32_t GetSessionSide() const;
    virtual rdhelper::ParticipantIdentifier GetOwnParticipantId() const;
    virtual std::shared_ptr<rdshared::CPseudoSocket> GetSessionObject() const;
    virtual std::weak_ptr<rdshared::CConnectParam> GetConnectParam() const;
    virtual bool GetDumpClipboardFormats() const;
    // The session's transmitter threads; none without session options.
    virtual std::shared_ptr<TransmitterSlots> GetTransmitterSlots() const;

protected:
    DataTransceiverBaseParticipantOptions(uint8_t kind, std::shared_ptr<DataTransceiverSessionOptions> sessionOptions);

private:
    const uint8_t m_Kind;
    // The identifier's 64-bit form: an atomic of the 4-byte-aligned record would need a lock.
    std::atomic<uint64_t> m_ParticipantId{0};
    std::atomic<int32_t> m_AnnouncedValue{0};
    mutable std::mutex m_HandlerLock;
    std::shared_ptr<DataTransceiverStatusHandler> m_StatusHandler;
    // Fixed for the object's life: read without a lock.
    const std::shared_ptr<DataTransceiverSessionOptions> m_SessionOptions;
    std::atomic<bool> m_Enabled{true};
    std::atomic<bool> m_AccessAllowed{false};
    std::atomic<int32_t> m_Value{0};
};

} // namespace rddatatransceiver
