// What the send-file feature and its module use of a transceiver instance over session streams:
// sharing local files with the partner, and receiving the files the partner shares.
#pragma once

#include "data/LegacyFileEventObject.h"
#include "data/LegacyFileInfoGroup.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace rdhelper {
class BCommand;
}

namespace rddatatransceiver {

// The owner's callback: every event of the instance, answered with a code (conflict questions).
using FileEventCallback = std::function<uint32_t(const LegacyFileEventObject& event)>;

class IDataTransceiverInstanceSendFile {
public:
    virtual ~IDataTransceiverInstanceSendFile() = default;

    // Announces this instance to the partner's (and with `reannounce` again after a restart of
    // the partner); true when the socket took the command.
    virtual bool SendInitSignal(bool reannounce) = 0;
    // The partner's Init arrived; false when this instance was initialised already.
    virtual bool OnInitSignalReceived() = 0;
    // Queues a file for sharing and, unless `defer`, asks for its stream at once.
    virtual bool AddFile(const std::wstring& path, bool defer) = 0;
    virtual bool RemoveFile(uint32_t fileId) = 0;
    virtual bool RemoveRemoteFile(uint32_t fileId) = 0;
    virtual bool IsValid() const = 0;
    virtual bool SendFileInfos() = 0;
    // `mode` 2 checks and asks but receives nothing; 3 asks nothing about existing files.
    virtual bool RequestFile(uint32_t fileId, const std::wstring& targetFolder, int32_t mode) = 0;
    virtual bool RequestFiles(const std::vector<uint32_t>& fileIds, const std::wstring& targetFolder,
                              int32_t mode) = 0;
    virtual bool StartSharingFile(uint32_t fileId) = 0;
    virtual bool StartSharingFiles(const std::vector<uint32_t>& fileIds) = 0;
    virtual bool CancelReception(uint32_t receptionId) = 0;
    virtual bool CancelAllReceptions() = 0;
    virtual bool ProcessInfosCommand(const rdhelper::BCommand& command) = 0;
    virtual bool ReceivedChunksCommand(const rdhelper::BCommand& command) = 0;
    virtual bool ProcessChunksCommand(const rdhelper::BCommand& command) = 0;
    virtual bool IsInitialized() const = 0;
    virtual int32_t GetMode() const = 0;
    virtual LegacyFileInfoGroup GetRemoteFileInfos() const = 0;
    virtual LegacyFileInfoGroup GetLocalFileInfos() const = 0;
    virtual bool RemoveAllFiles() = 0;
    virtual int32_t GetFileCount() const = 0;
    // Asks for the streams of the queued files: the oldest one, or all of them at once.
    virtual bool RegisterFileStreams(bool allPending) = 0;
    virtual void SetGuiCallback(FileEventCallback callback) = 0;
    // 0 means no limit.
    virtual uint64_t GetMaxFileSize() const = 0;
    virtual bool HasActiveTransmissions() const = 0;
    virtual uint32_t GetDataTransceiverID() const = 0;
    virtual void SetDataTransceiverID(uint32_t id) = 0;
    virtual int32_t NextSequenceNumber() = 0;

protected:
    IDataTransceiverInstanceSendFile() = default;
    IDataTransceiverInstanceSendFile(const IDataTransceiverInstanceSendFile&) = default;
    IDataTransceiverInstanceSendFile& operator=(const IDataTransceiverInstanceSendFile&) = default;
};

} // namespace rddatatransceiver
