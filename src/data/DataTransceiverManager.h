// A session's owner of the data-transceiver features: the file box, the send-file feature, the
// clipboard and the classic file transfer. It makes the features a flag word asks for and hands
// each a weak reference to itself, makes the meeting and cloud-storage file controllers of each
// set-up and hands them the session's connection parameters, keeps the registry that maps transceiver identifiers to the
// feature that owns them, keeps one options pair per participant, and routes every received
// data-transceiver command to its feature.
//
// One mutex guards every member. The command handlers and the participant operations copy the
// feature or options they need under it and call them once it is released; Init, SetSessionOptions
// and CreateTransceiverId hold it while they call into features, which therefore never call back
// into the manager from those calls. The file controllers are called with it released.
#pragma once

#include "core/ParticipantIdentifier.h"
#include "data/DataTransceiverClassicalFileTransfer.h"
#include "data/DataTransceiverStatusHandler.h"
#include "session/RCAccessControl.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace rdhelper {
class BCommand;
class RDAutoSeededRandomPool;
} // namespace rdhelper

namespace rdshared {
class CConnectParam;
class CPseudoSocket;
} // namespace rdshared

namespace rddatatransceiver {

class DataTransceiverClipboard;
class DataTransceiverFileBox;
class DataTransceiverParticipantOptions;
class DataTransceiverSendFile;
class DataTransceiverSessionOptions;
namespace FileSharing {
class DTFileController;
}
namespace CloudStorage {
class CloudStorageFileController;
}

class DataTransceiverManager : public IClassicalFileTransferManager,
                               public std::enable_shared_from_this<DataTransceiverManager> {
public:
    // Init's flag word.
    static constexpr uint32_t kFlagFileBox = 0x1;
    static constexpr uint32_t kFlagSendFile = 0x2;
    static constexpr uint32_t kFlagClipboard = 0x8;
    static constexpr uint32_t kFlagClassicalFileTransfer = 0x10;

    // The feature a command is routed to; the registry holds only FileBox and SendFile.
    static constexpr int32_t kFeatureClassicalFileTransfer = 0;
    static constexpr int32_t kFeatureFileBox = 1;
    static constexpr int32_t kFeatureSendFile = 2;
    static constexpr int32_t kFeatureNowhere = 3;
    static constexpr int32_t kFeatureClipboard = 4;
    static constexpr int32_t kFeatureNone = 1000;

    static constexpr uint8_t kTypeLegacyClipboard = 11;
    static constexpr uint8_t kTypeInit = 61;
    static constexpr uint8_t kTypeInfos = 62;
    static constexpr uint8_t kTypeChunks = 63;
    static constexpr uint8_t kFirstLegacyFileTransferType = 200;

    // The partner information command's clipboard values.
    static constexpr uint8_t kParamClipboardValue = 71;
    static constexpr uint8_t kParamClipboardVersion = 74;

    // Participants whose options are kept; a session has far fewer.
    static constexpr std::size_t kMaxParticipants = 1024;

    using LogDrivers = DataTransceiverStatusHandler::LogDrivers;

    DataTransceiverManager();
    ~DataTransceiverManager() override;
    DataTransceiverManager(const DataTransceiverManager&) = delete;
    DataTransceiverManager& operator=(const DataTransceiverManager&) = delete;

    // Makes the features the flags ask for; a file box and a send-file feature made before stay,
    // the clipboard and the classic file transfer are made anew. Always makes a new meeting file
    // controller (the previous one's files reset first) and a new cloud-storage file controller.
    // Forgets the session options and the participants. Throws std::bad_weak_ptr, before it changes anything, when no shared
    // pointer owns the manager.
    void Init(std::shared_ptr<LogDrivers> logDrivers, uint32_t flags);
    // Side 1 controlling, 2 incoming. Hands the new options to the classic file transfer and the
    // connection parameters to both file controllers.
    void SetSessionOptions(int32_t side, const std::shared_ptr<rdshared::CPseudoSocket>& socket,
                           const std::weak_ptr<rdshared::CConnectParam>& connectParam, bool dumpClipboardFormats);
    // The session's new socket, for the current session options (none: nothing).
    void SetSender(const std::shared_ptr<rdshared::CPseudoSocket>& socket);
    std::shared_ptr<DataTransceiverSessionOptions> GetSessionOptions() const;

    // Empty when the feature was not made.
    std::shared_ptr<DataTransceiverFileBox> GetFileBox() const;
    std::shared_ptr<DataTransceiverSendFile> GetSendFile() const;
    std::shared_ptr<DataTransceiverClipboard> GetClipboard() const;
    std::shared_ptr<DataTransceiverClassicalFileTransfer> GetClassicalFileTransfer() const;
    void SetClassicalFileTransfer(std::shared_ptr<DataTransceiverClassicalFileTransfer> transfer);
    // The current set-up's controllers; empty before the first Init.
    std::shared_ptr<FileSharing::DTFileController> GetFileController() const;
    std::shared_ptr<CloudStorage::CloudStorageFileController> GetCloudStorageFileController() const;

    // A random identifier that is neither 0 nor registered; it is not registered here.
    uint32_t CreateTransceiverId();
    // Registers (or re-registers) the identifier for the feature.
    void RegisterTransceiver(uint32_t id, int32_t feature);
    void UnregisterTransceiver(uint32_t id);
    // kFeatureNone for an identifier that is not registered.
    int32_t GetTransceiverFeature(uint32_t id) const;
    std::size_t GetTransceiverCount() const;

    // Every received session command of type 11 or 61 to 63; returns the feature that took it,
    // kFeatureNone when it was dropped (a command without its routing parameters, for an
    // identifier nobody registered, or for a feature the session does not have).
    int32_t ReceivedCommand(const std::shared_ptr<rdhelper::BCommand>& command);
    // A classic file-transfer command with its recipient kind (0 session, 1 client, 2 server).
    void ReceivedLegacyFileTransferCommand(const std::shared_ptr<rdhelper::BCommand>& command, int32_t role);
    static bool IsLegacyFileTransferCommand(const rdhelper::BCommand& command);
    // The feature a Chunks command is addressed to, by parameter 1, else by parameter 101.
    int32_t GetChunksFeature(const rdhelper::BCommand& command) const;

    // The participant's stored options; empty when it has none.
    std::shared_ptr<DataTransceiverParticipantOptions>
    FindParticipantOptions(const rdhelper::ParticipantIdentifier& participant) const;
    // As FindParticipantOptions: what the classic file transfer asks for its partners.
    std::shared_ptr<DataTransceiverParticipantOptions>
    GetParticipantOptions(const rdhelper::ParticipantIdentifier& participant) const override;
    // The participant's options, made from the current session options when it has none yet;
    // empty for the zero participant and once kMaxParticipants are known.
    std::shared_ptr<DataTransceiverParticipantOptions> AddParticipant(const rdhelper::ParticipantIdentifier& participant);

    // A partner information command (type 7): the sender's clipboard values (parameters 71, 74).
    void ReceivedParticipantOptions(const std::shared_ptr<rdhelper::BCommand>& command);
    // The session's participants as they now are: the options of those not listed go, and the
    // clipboard is started with those that stay and stopped with those that left.
    void UpdateParticipants(const std::vector<rdhelper::ParticipantIdentifier>& participants,
                            const rdclientbase::RCAccessControl& accessControl);
    void StartParticipantFeatures(const rdhelper::ParticipantIdentifier& participant,
                                  const rdclientbase::RCAccessControl& accessControl);
    virtual void UpdateParticipantClipboard(const rdhelper::ParticipantIdentifier& participant, bool enable,
                                            const rdclientbase::RCAccessControl& accessControl);
    // The participant may receive files without being asked when the access control's file
    // transfer value is 0.
    void SetFileTransferAccess(const rdhelper::ParticipantIdentifier& participant,
                               const rdclientbase::RCAccessControl& accessControl);

protected:
    // A partner's Init started the file box's instance; called without the manager's lock.
    virtual void FileBoxInstanceStarted() {}
    // One draw of CreateTransceiverId from its pool.
    virtual uint32_t DrawIdentifier(rdhelper::RDAutoSeededRandomPool& pool);

private:
    void ReceivedInit(const rdhelper::BCommand& command);
    int32_t ReceivedInfos(const std::shared_ptr<rdhelper::BCommand>& command);
    int32_t ReceivedChunks(const std::shared_ptr<rdhelper::BCommand>& command);
    int32_t ReceivedLegacyClipboard(const std::shared_ptr<rdhelper::BCommand>& command);
    void ApplyClipboardOptions(const DataTransceiverParticipantOptions& options, const rdhelper::BCommand& command);

    mutable std::mutex m_lock;
    std::shared_ptr<DataTransceiverClipboard> m_clipboard;
    std::shared_ptr<DataTransceiverSendFile> m_sendFile;
    std::shared_ptr<DataTransceiverFileBox> m_fileBox;
    std::shared_ptr<DataTransceiverClassicalFileTransfer> m_classicalFileTransfer;
    std::shared_ptr<FileSharing::DTFileController> m_fileController;
    std::shared_ptr<CloudStorage::CloudStorageFileController> m_cloudController;
    std::shared_ptr<DataTransceiverSessionOptions> m_sessionOptions;
    std::shared_ptr<LogDrivers> m_logDrivers;
    std::map<rdhelper::ParticipantIdentifier, std::shared_ptr<DataTransceiverParticipantOptions>> m_participants;
    std::map<uint32_t, int32_t> m_transceivers;
};

} // namespace rddatatransceiver
