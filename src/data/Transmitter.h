// Sends one transmission at a time from a data source in packages, on a thread of its own named
// "FileTransmitter": it reads a package, hands it to its owner's callback by pointer, and keeps no
// more packages unacknowledged than the transmission control's send-ahead allows. Every
// acknowledgement lets it send further; when none comes within the control's wait, the
// transmission ends as aborted.
//
// The owner's callback runs on the transmitter's thread for packages, and may call back into the
// transmitter (Ack, Transmit, Abort, Stop, even drop the last reference to it): a thread never
// joins itself, it is let go and ends on its own, keeping alive only the state it shares.
#pragma once

#include "core/ParticipantIdentifier.h"
#include "data/DataTransceiverPackets.h"
#include "data/ITransmissionData.h"
#include "data/TransmissionTypes.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace rddatatransceiver {

class TransmissionControl;

struct TransmitterEvent {
    enum Code : uint32_t {
        PackageRead = 1,
        Complete = 2, // the last package has been sent
        NoData = 3,
        ReadError = 4,
        Aborted = 5,
    };

    uint32_t code = 0;
    TransmissionID transmissionID = 0;
    uint32_t pid = 0;
    uint32_t size = 0;              // PackageRead only
    const uint8_t* data = nullptr;  // PackageRead only; valid for the call
    // The small items that follow the package (PackageRead only).
    std::vector<ExtendedData> appendedItems;
    // Aborted only: no acknowledgement came within the control's wait.
    bool timedOut = false;
};

class ITransmitter {
public:
    virtual ~ITransmitter() = default;
    virtual void SetTransmissionData(std::shared_ptr<ITransmissionData> data) = 0;
    virtual bool HasTransmissionData() const = 0;
    // A start index of -1 sends item 0; a package size of 0 keeps the control's.
    virtual void Transmit(uint32_t format, int32_t startIndex, uint32_t packageSize) = 0;
    virtual void Ack() = 0;
    virtual uint64_t GetBytesSent() const = 0;
    virtual void Abort() = 0;
    virtual bool IsRunning() const = 0;
    virtual void SetCacheFilePath(const std::wstring& path) = 0;
    virtual void SignalNoData() = 0;
    virtual rdhelper::ParticipantIdentifier GetParticipantIdentifier() const = 0;
};

class Transmitter : public ITransmitter {
public:
    // Called with the owner (empty when it is gone: the event is then to be ignored) and the event.
    using Callback = std::function<void(const std::shared_ptr<void>& owner, const TransmitterEvent& event)>;

    Transmitter(std::weak_ptr<void> owner, Callback callback, TransmissionID id, uint32_t pid,
                std::shared_ptr<TransmissionControl> control, rdhelper::ParticipantIdentifier participant);
    ~Transmitter() override;
    Transmitter(const Transmitter&) = delete;
    Transmitter& operator=(const Transmitter&) = delete;

    void SetTransmissionData(std::shared_ptr<ITransmissionData> data) override;
    bool HasTransmissionData() const override;
    void Transmit(uint32_t format, int32_t startIndex, uint32_t packageSize) override;
    void Ack() override;
    uint64_t GetBytesSent() const override;
    void Abort() override;
    bool IsRunning() const override;
    void SetCacheFilePath(const std::wstring& path) override;
    void SignalNoData() override;
    rdhelper::ParticipantIdentifier GetParticipantIdentifier() const override { return m_participant; }

    // Ends the transmission without an event, releases the data and ends the thread.
    void Stop();

    // Transmitter threads of this process that have not ended yet.
    static uint32_t LiveThreads();

    struct Shared;
    struct Worker;

private:
    // Ends the current thread: joined, or let go when it is the calling thread.
    void EndThread();
    void JoinRetired();

    const rdhelper::ParticipantIdentifier m_participant;
    const std::shared_ptr<Shared> m_shared;
    mutable std::mutex m_threadLock;
    std::thread m_thread;
    std::shared_ptr<Worker> m_worker;
    std::vector<std::thread> m_retired; // threads that stopped themselves, joined by the next caller
};

} // namespace rddatatransceiver
