// A transceiver instance that moves whole files and folders between the participants of one
// session over the session's registered streams. Every file this side shares gets a stream of its
// own (type 8), whose ID becomes the file's ID; the partner learns of the shared files from a file
// list (Infos), asks for one by subscribing to its stream and receives its bytes in Chunks. One
// object serves both directions: it sends the files it shares and receives the partner's files
// that the user requests. It reports to its owner through the GUI callback.
//
// Threads: commands arrive on the owner's command thread, answers and the participant manager's
// signals on theirs, events on the raising thread, transmitter, listing and writer results on
// those threads. Each map and queue has a lock of its own, and no lock is held while the socket,
// the callback or a writer is called, except where a member says so.
#pragma once

#include "core/LogRepeatLimiter.h"
#include "core/ParticipantIdentifier.h"
#include "data/FileTableStream.h"
#include "data/IDataTransceiverInstanceFileBox.h"
#include "data/IDataTransceiverInstanceSendFile.h"
#include "data/LegacyFileInfo.h"
#include "data/LegacyFileInfoGroup.h"
#include "session/CEventHub.h"
#include "session/CTimedCallback.h"

#include <boost/signals2/connection.hpp>

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace rdhelper {
class BCommand;
class DataStream;
} // namespace rdhelper

namespace rdshared {
class CConnectParam;
class CPseudoSocket;
} // namespace rdshared

namespace rddatatransceiver {

class CAsyncTreeList;
class CFileWriterLinux;
class Transmitter;
struct FileWriterEvent;
struct TransmitterEvent;
struct TreeListMessage;

class DataTransceiverInstanceRDStreams : public rdshared::IEventHandler,
                                         public IDataTransceiverInstanceSendFile,
                                         public IDataTransceiverInstanceFileBox {
public:
    static constexpr uint32_t kStreamType = 8;
    static constexpr uint32_t kSendClassCommands = 136;
    static constexpr uint32_t kSendClassChunks = 72;
    static constexpr int32_t kKindFileBox = 1;
    static constexpr int32_t kKindSendFile = 2;
    static constexpr uint64_t kSendFileMaxSize = uint64_t(2147483648);
    static constexpr uint64_t kFileBoxMaxSize = 26214400;
    // What a partner can make this side hold.
    static constexpr size_t kMaxReceptions = 64;

    DataTransceiverInstanceRDStreams(uint32_t transceiverId, std::shared_ptr<rdshared::CPseudoSocket> socket,
                                     FileEventCallback callback, int32_t kind, int32_t mode,
                                     std::weak_ptr<rdshared::CConnectParam> connectParams, uint64_t maxFileSize);
    // Unregisters from the event hub, takes back every registered stream and ends every reception.
    ~DataTransceiverInstanceRDStreams() override;
    DataTransceiverInstanceRDStreams(const DataTransceiverInstanceRDStreams&) = delete;
    DataTransceiverInstanceRDStreams& operator=(const DataTransceiverInstanceRDStreams&) = delete;

    // Session events 1005, 1019 and 1020 of this session.
    void HandleEvent(rdshared::eEventType type, const std::shared_ptr<rdshared::CEventProperties>& properties) override;

    bool SendInitSignal(bool reannounce) override;
    bool OnInitSignalReceived() override;
    bool AddFile(const std::wstring& path, bool defer) override;
    bool RegisterFileStreams(bool allPending) override;
    bool RemoveFile(uint32_t fileId) override;
    bool RemoveRemoteFile(uint32_t fileId) override;
    bool SendFileInfos() override;
    bool StartSharingFile(uint32_t fileId) override;
    bool StartSharingFiles(const std::vector<uint32_t>& fileIds) override;
    bool RequestFile(uint32_t fileId, const std::wstring& targetFolder, int32_t mode) override;
    bool RequestFiles(const std::vector<uint32_t>& fileIds, const std::wstring& targetFolder, int32_t mode) override;
    bool CancelReception(uint32_t receptionId) override;
    bool CancelAllReceptions() override;
    bool ProcessInfosCommand(const rdhelper::BCommand& command) override;
    bool ReceivedChunksCommand(const rdhelper::BCommand& command) override;
    bool ProcessChunksCommand(const rdhelper::BCommand& command) override;
    int32_t GetMode() const override { return m_mode; }
    bool IsValid() const override { return true; }
    // Whether an event belongs to another session (property 1000, the session ID).
    bool IsForeignEvent(const std::shared_ptr<rdshared::CEventProperties>& properties) const;
    void SetGuiCallback(FileEventCallback callback) override;
    void SetWeakSelf(std::weak_ptr<DataTransceiverInstanceRDStreams> self);
    std::weak_ptr<DataTransceiverInstanceRDStreams> GetWeakSelf() const;
    int32_t GetFileCount() const override;
    bool HasActiveTransmissions() const override;
    LegacyFileInfoGroup GetRemoteFileInfos() const override;
    LegacyFileInfoGroup GetLocalFileInfos() const override;
    uint64_t GetMaxFileSize() const override { return m_maxFileSize; }
    bool IsInitialized() const override { return m_initialised.load(); }
    uint32_t GetDataTransceiverID() const override { return m_transceiverId.load(); }
    void SetDataTransceiverID(uint32_t id) override { m_transceiverId.store(id); }
    bool RemoveAllFiles() override;
    int32_t NextSequenceNumber() override;

    // Stream answers and signals, reached through weak bindings; public for the tests' sake.
    void OnStreamRegistered(const rdhelper::BCommand& answer, rdclientbase::ECallbackResult result);
    void OnStreamSubscriptionChanged(const rdhelper::DataStream& stream, const rdhelper::ParticipantIdentifier& participant,
                                     bool subscribed);
    void OnStreamRemoved(const rdhelper::DataStream& stream);
    void OnChunkAnswered(uint32_t transmissionId, const rdhelper::BCommand& answer, rdclientbase::ECallbackResult result);
    void OnEndOfFileAnswered(uint32_t transmissionId, const rdhelper::BCommand& answer,
                             rdclientbase::ECallbackResult result);

    // The transmission state of an ID: 0 idle, 1 sending, 2 sent.
    uint32_t GetTransmissionState(uint32_t transmissionId) const;

    // The stream ID an answer to a stream or Chunks command names; false (logged) for a failed,
    // negative or ID-less answer.
    static bool GetAnsweredID(const rdhelper::BCommand& answer, rdclientbase::ECallbackResult result, uint32_t& id,
                              rdhelper::LogRepeatLimiter* limiter);

private:
    struct TransmissionRecord;
    struct ReceptionRecord;
    struct GatherContext;

    void ConnectToSession();
    uint32_t CallGuiCallback(const LegacyFileEventObject& event);
    void Report(const LegacyFileEventObject& event) { CallGuiCallback(event); }
    bool SendCommand(rdhelper::BCommand& command, uint32_t sendClass);
    bool SendStreamRemoval(uint32_t fileId);
    bool SendSubscription(uint32_t fileId, bool subscribe);
    std::shared_ptr<rdshared::CConnectParam> LockConnectParams() const;

    // Sending.
    void SetTransmissionState(uint32_t state, uint32_t transmissionId);
    static bool OnTreeListMessage(void* userData, const TreeListMessage* message);
    void OnFileGroupGathered(int32_t code, uint32_t transmissionId, const LegacyFileInfoGroup& gathered);
    static void OnTransmitterEvent(const std::shared_ptr<void>& owner, const TransmitterEvent& event);
    void OnTransmitterResult(const TransmitterEvent& event);
    // Starts the transmitter on the next file entry from the record's cursor, or completes the
    // transmission; the transmission lock is not held.
    void ContinueTransmission(uint32_t transmissionId);
    void GiveUpTransmission(uint32_t transmissionId, uint32_t length);
    // Whether the answer to a Chunks command acknowledges its package; an answer that did not come
    // in time gives the file up.
    bool AcknowledgesPackage(uint32_t transmissionId, const rdhelper::BCommand& answer,
                             rdclientbase::ECallbackResult result);
    // Takes the transmission out of its map; the record returned (empty when there was none)
    // goes when the caller lets go of it, after the lock.
    std::shared_ptr<TransmissionRecord> EraseTransmission(uint32_t transmissionId);

    // Receiving.
    bool ConfirmExistingFile(const LegacyFileInfo& entry, uint32_t remaining);
    // With `askedName` the confirmed overwrite holds only while the file still has the name the
    // owner was asked about.
    bool StartReception(uint32_t fileId, const std::wstring& targetFolder, bool overwriteConfirmed,
                        const std::wstring* askedName = nullptr);
    static void OnWriterEvent(const std::shared_ptr<void>& owner, const FileWriterEvent& event);
    void OnWriterResult(const FileWriterEvent& event);
    bool ProcessFileList(const rdhelper::BCommand& command, const LegacyFileInfoGroup& list);
    bool ProcessGroupInfos(const rdhelper::BCommand& command, uint32_t receptionId, LegacyFileInfoGroup group,
                           bool complete);
    // Opens the next entry that needs a file of its own, passing over folders, or finishes.
    bool OpenNextEntry(uint32_t receptionId);
    // Takes the reception out of its map, as EraseTransmission does a transmission.
    std::shared_ptr<ReceptionRecord> EraseReception(uint32_t receptionId);
    // A reception that cannot go on: its writer is cancelled, it is erased and unsubscribed, and
    // the owner learns it with an error event.
    void FailReception(uint32_t receptionId, const std::wstring& path);

    mutable std::mutex m_remoteFileLock;
    std::map<uint32_t, LegacyFileInfo> m_remoteFiles;

    mutable std::mutex m_localFileLock;
    std::map<uint32_t, LegacyFileInfo> m_localFiles;
    // Each shared regular file as it was when it was shared (its lstat then).
    std::map<uint32_t, FileTableStream::Identity> m_localIdentities;

    mutable std::mutex m_transmissionLock;
    std::map<uint32_t, std::shared_ptr<TransmissionRecord>> m_transmissions;
    std::set<uint32_t> m_restartedTransmissions;

    mutable std::recursive_mutex m_receptionLock;
    std::map<uint32_t, std::shared_ptr<ReceptionRecord>> m_receptions;

    mutable std::mutex m_pendingLock;
    std::deque<std::wstring> m_pendingPaths;
    bool m_registerAllPending = false;

    mutable std::mutex m_stateLock;
    std::map<uint32_t, uint32_t> m_transmissionStates;

    // The state of the last RequestFiles run; one run at a time owns it.
    mutable std::mutex m_confirmLock;
    std::atomic<bool> m_confirmOverwritePass{false};
    std::atomic<bool> m_confirmRequestActive{false};
    std::atomic<uint32_t> m_confirmEventType{0};
    std::string m_confirmTargetFolder;
    std::vector<uint32_t> m_confirmRequestedIds;
    // The IDs whose overwrite the owner confirmed in this run, with the name each was asked under.
    std::map<uint32_t, std::wstring> m_confirmOverwrites;
    std::atomic<uint32_t> m_confirmAnswer{0};

    mutable std::mutex m_callbackLock;
    FileEventCallback m_guiCallback;

    const uint64_t m_maxFileSize;
    std::atomic<bool> m_initialised{false};
    std::atomic<bool> m_connected{false};
    const std::wstring m_version;
    const std::shared_ptr<rdshared::CPseudoSocket> m_socket;
    const int32_t m_kind;
    const int32_t m_mode;
    std::atomic<uint32_t> m_transceiverId;
    const std::weak_ptr<rdshared::CConnectParam> m_connectParams;

    mutable std::mutex m_selfLock;
    std::weak_ptr<DataTransceiverInstanceRDStreams> m_self;

    // Every stream this instance registered and has not taken back, so that the destructor can;
    // and the participant manager's signals, connected once and ended with the instance.
    mutable std::mutex m_registeredLock;
    std::set<uint32_t> m_registeredStreams;
    boost::signals2::connection m_subscriptionConnection;
    boost::signals2::connection m_removalConnection;

    mutable rdhelper::LogRepeatLimiter m_log;
};

} // namespace rddatatransceiver
