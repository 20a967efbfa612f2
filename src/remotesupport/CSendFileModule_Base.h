// The send-file module (module type 16) of a remote-support session, what does not depend on the
// direction of the transfer: the session's send-file transceiver instance and its adoption, the
// records of the offered files, the transfer state, a 1-second status timer and a 30-second
// inactivity watchdog, the dispatch of the instance's file events, the status, errors and
// questions handed to the interface, the abort, and a shutdown that runs once with its reason.
#pragma once

#include "data/LegacyFileShareEventDispatcher.h"
#include "remotesupport/CAutoDownloadManager.h"
#include "remotesupport/ISendFileModuleUIReceiver.h"
#include "remotesupport/RSModule.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace rdhelper {
class RecurringTimer;
}

namespace rddatatransceiver {
class IDataTransceiverInstanceSendFile;
}

namespace rdremotesupport {

class RSModuleManager_Base;

// AbortedByUser: the user cancelled; the partner hears the statistics and a teardown, never that all
// files arrived.
enum class SendFileShutdownReason : uint32_t {
    None = 0,
    StoppedByModuleManager = 1,
    NoActivity = 2,
    TransferCompleted = 3,
    AbortedByUser = 4,
};

// The transfer's state; every operation under the one lock.
class SendFileTransferState {
public:
    enum State : uint32_t { Idle = 0, TransferInProgress = 1, Aborting = 2, Aborted = 3, ShutDown = 4 };

    bool BeginTransfer();
    bool BeginAbort();
    void EndAbort();
    bool BeginShutdown();
    bool IsTransferInProgress() const;
    bool IsAborted() const;
    bool IsShutDown() const;

private:
    mutable std::mutex m_lock;
    State m_state = Idle;
};

class CSendFileModule_Base : public RSModule, public rddatatransceiver::LegacyFileShareEventDispatcher {
public:
    using Instance = rddatatransceiver::IDataTransceiverInstanceSendFile;
    using Executor = std::function<void(std::function<void()>)>;

    static constexpr uint8_t kCmdDataTransceiverInit = 61;
    static constexpr uint8_t kCmdDataTransceiverInfos = 62;
    static constexpr uint8_t kCmdDataTransceiverChunks = 63;
    // Init: 1 the transceiver ID, 2 its protocol.
    static constexpr uint8_t kParamTransceiverId = 1;
    static constexpr uint8_t kParamProtocol = 2;
    static constexpr uint8_t kProtocolSendFile = 2;
    static constexpr int32_t kInstanceProtocol = 2;
    static constexpr uint64_t kMaxFileSize = 2147483648ull;
    static constexpr uint32_t kDataTransceiverFeatures = 2;
    static constexpr std::chrono::microseconds kNotifyInterval{1000000};
    static constexpr std::chrono::microseconds kVerificationInterval{30000000};
    static constexpr uint32_t kVerificationSeconds = 30;
    static constexpr const wchar_t* kUnknownPartner = L"<UNKNOWN>";

    // The supported features as their low and high halves.
    CSendFileModule_Base(uint32_t supportedLow, uint32_t supportedHigh, std::weak_ptr<RSModuleManager_Base> manager);
    ~CSendFileModule_Base() override;

    void SetReceiver(std::weak_ptr<ISendFileModuleUIReceiver> receiver);
    // Returns at once; the abort runs on the module's executor.
    void TriggerAbort();
    // Where aborts and answers run: the process's I/O service unless set (tests run the work at
    // once).
    void SetExecutor(Executor executor);

    bool init(const Session& session) override;
    bool OnStarted(const Session& session) override;
    bool Stop(const Session& session) override;
    bool ProcessRDCommand(const rdhelper::BCommand& command, const Session& session) override;

    // The instance's callback; always 0 (a questioned file stays in the request).
    uint32_t FileEventCallback(const rddatatransceiver::LegacyFileEventObject& event);

    std::wstring GetPartnerName() const;
    SendFileShutdownReason GetShutdownReason() const { return SendFileShutdownReason(m_shutdownReason.load()); }
    bool IsTransferInProgress() const { return m_transferState.IsTransferInProgress(); }
    bool IsShutDown() const { return m_transferState.IsShutDown(); }
    CAutoDownloadManager& GetAutoDownloadManager() { return m_autoDownloadManager; }
    std::shared_ptr<Instance> GetInstance() const;
    // Empty once the interface has let it go.
    std::shared_ptr<ISendFileModuleUIReceiver> LockReceiver() const;

protected:
    virtual bool CreateDataTransceiver(const Session& session) = 0;
    virtual bool AdditionalInitialization(const Session& session) = 0;
    virtual bool Received_ProcessFileChunkCommand(const rdhelper::BCommand& command) = 0;
    virtual bool SendFinishedNotification() = 0;
    virtual void ProcessFileInfos() = 0;
    virtual bool AreAllFilesDone() = 0;
    virtual bool ContinueOrFinish() = 0;
    virtual bool FillStatus(SendFileStatus& status, bool final) = 0;
    // What the partner hears of the files' outcome.
    virtual bool SendStatisticsUpdate() = 0;

    // Creation of the instance, on this side or for the partner's transceiver ID. Both end in
    // DataTransceiverCreatedCallback.
    virtual bool CreateDataTransceiverLocal(const Session& session);
    virtual bool CreateDataTransceiverRemote(const Session& session, uint32_t transceiverId);
    // The session's send-file instance; empty when a step yields nothing.
    virtual std::shared_ptr<Instance> GetDataTransceiverInstance(const Session& session);
    bool DataTransceiverCreatedCallback(const Session& session);

    void NotifyReceiver(bool final);
    bool FillProgressStatus(SendFileStatus& status, const CAutoDownloadAggregateInfo& aggregate,
                            const wchar_t* textKey);
    void DisplayError(const wchar_t* key);
    void DisplayError(const wchar_t* key, const std::wstring& argument);
    void ShutdownSession();
    bool SendSessionTeardown();
    bool IsModuleFinished();
    bool IsDataTransmissionActive() const;
    void SetPartnerName(const Session& session);
    void StartShutdownVerificationTimer();
    void StopShutdownVerificationTimer();
    void StartNotifyTimer();
    void RemoveFile(uint32_t fileId);
    // Runs the work on the module's executor, holding the module.
    void Dispatch(std::function<void()> work);
    std::shared_ptr<CSendFileModule_Base> Self();

    CAutoDownloadManager m_autoDownloadManager;

private:
    bool Received_DataTransceiverInitFromRemote(const rdhelper::BCommand& command, const Session& session);
    bool ProcessFileInfoCommand(const rdhelper::BCommand& command);
    void AbortInternal();
    void StopTimers();
    void ShutdownVerificationTimerCallback();
    void ReplicateAndSortFileInfos();
    void FileTransferSessionStarted(const rddatatransceiver::LegacyFileEventObject& event);
    void FileTransferReset(const rddatatransceiver::LegacyFileEventObject& event);
    void ReceptionCancelled(uint32_t fileId);
    void DetachCallback();
    std::shared_ptr<rdhelper::RecurringTimer> MakeTimer(void (CSendFileModule_Base::*callback)());
    void OnNotifyTimer();

    // The dispatcher's handlers.
    uint32_t OnFileEvent1(const rddatatransceiver::LegacyFileEventObject&) override { return 0; }
    uint32_t OnRemoteFileInfosChanged(const rddatatransceiver::LegacyFileEventObject& event) override;
    uint32_t OnLocalFileInfosChanged(const rddatatransceiver::LegacyFileEventObject& event) override;
    uint32_t OnTransferStarted(const rddatatransceiver::LegacyFileEventObject& event) override;
    uint32_t OnTransferProgress(const rddatatransceiver::LegacyFileEventObject& event) override;
    uint32_t OnTransferFinished(const rddatatransceiver::LegacyFileEventObject& event) override;
    uint32_t OnTransferAborted(const rddatatransceiver::LegacyFileEventObject& event) override;
    uint32_t OnFileEvent13(const rddatatransceiver::LegacyFileEventObject& event) override;
    uint32_t OnTransferReset(const rddatatransceiver::LegacyFileEventObject& event) override;
    uint32_t OnFileSendFailed(const rddatatransceiver::LegacyFileEventObject&) override { return 0; }
    uint32_t OnDownloadNotAvailable(const rddatatransceiver::LegacyFileEventObject& event) override;
    uint32_t OnFileEvent6(const rddatatransceiver::LegacyFileEventObject&) override { return 0; }
    uint32_t OnFileEvent7(const rddatatransceiver::LegacyFileEventObject&) override { return 0; }
    uint32_t OnFileEvent8(const rddatatransceiver::LegacyFileEventObject&) override { return 0; }
    uint32_t OnFileEvent10(const rddatatransceiver::LegacyFileEventObject& event) override;
    uint32_t OnWriteError(const rddatatransceiver::LegacyFileEventObject& event) override;
    uint32_t OnChosenFileIsDirectory(const rddatatransceiver::LegacyFileEventObject& event) override;
    uint32_t OnChosenFileTooLarge(const rddatatransceiver::LegacyFileEventObject& event) override;
    uint32_t OnAccessDenied(const rddatatransceiver::LegacyFileEventObject& event) override;
    uint32_t OnChosenFileNotAvailable(const rddatatransceiver::LegacyFileEventObject& event) override;

    mutable std::mutex m_instanceLock;
    std::shared_ptr<Instance> m_instance;
    SendFileTransferState m_transferState;
    mutable std::mutex m_receiverLock;
    std::weak_ptr<ISendFileModuleUIReceiver> m_receiver;
    std::atomic<bool> m_autoShutdown{false};
    mutable std::mutex m_partnerNameMutex;
    std::wstring m_partnerName;
    std::atomic<bool> m_activitySeen{false};
    std::atomic<uint32_t> m_shutdownReason{uint32_t(SendFileShutdownReason::None)};
    std::atomic<bool> m_finalStatusSent{false};
    std::atomic<bool> m_notifyDue{true};
    mutable std::mutex m_timerLock;
    std::shared_ptr<rdhelper::RecurringTimer> m_verificationTimer;
    std::shared_ptr<rdhelper::RecurringTimer> m_notifyTimer;
    Executor m_executor;
};

} // namespace rdremotesupport
