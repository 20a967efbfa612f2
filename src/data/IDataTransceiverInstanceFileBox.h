// What the meeting file box uses of a transceiver instance over session streams: the same sharing
// and receiving as the send-file feature, without stream batches or the transmission query.
#pragma once

#include "data/IDataTransceiverInstanceSendFile.h"

#include <cstdint>
#include <string>
#include <vector>

namespace rddatatransceiver {

// Declares its members with the same signatures as IDataTransceiverInstanceSendFile instead of
// deriving from it, so in a class that implements both, one override serves both. Changing a
// signature only here splits such a pair into two functions to implement. RegisterFileStreams and
// HasActiveTransmissions exist only there, so code that holds this type cannot call them.
class IDataTransceiverInstanceFileBox {
public:
    virtual ~IDataTransceiverInstanceFileBox() = default;

    virtual bool SendInitSignal(bool reannounce) = 0;
    virtual bool OnInitSignalReceived() = 0;
    virtual bool AddFile(const std::wstring& path, bool defer) = 0;
    virtual bool RemoveFile(uint32_t fileId) = 0;
    virtual bool RemoveRemoteFile(uint32_t fileId) = 0;
    virtual bool IsValid() const = 0;
    virtual bool SendFileInfos() = 0;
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
    virtual int32_t GetMode() const = 0;
    // Both lists are returned by value, so the caller holds its own group object and no reference
    // to a member of the instance.
    virtual LegacyFileInfoGroup GetRemoteFileInfos() const = 0;
    virtual LegacyFileInfoGroup GetLocalFileInfos() const = 0;
    virtual bool RemoveAllFiles() = 0;
    virtual int32_t GetFileCount() const = 0;
    virtual void SetGuiCallback(FileEventCallback callback) = 0;
    virtual uint64_t GetMaxFileSize() const = 0;
    virtual bool IsInitialized() const = 0;
    virtual uint32_t GetDataTransceiverID() const = 0;
    virtual void SetDataTransceiverID(uint32_t id) = 0;
    virtual int32_t NextSequenceNumber() = 0;

protected:
    // Protected, so copying or assigning through a reference to the interface does not compile and
    // cannot slice an instance, while implementing classes can still be copyable.
    IDataTransceiverInstanceFileBox() = default;
    IDataTransceiverInstanceFileBox(const IDataTransceiverInstanceFileBox&) = default;
    IDataTransceiverInstanceFileBox& operator=(const IDataTransceiverInstanceFileBox&) = default;
};

} // namespace rddatatransceiver
