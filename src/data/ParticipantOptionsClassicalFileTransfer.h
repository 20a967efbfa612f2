// The classical file transfer's options for one participant: the shared base, plus the object
// that shows this partner's transfers (the file-transfer window on the controlling side, the
// host's transfer log on the controlled side). Both transfer threads read the partner, the
// session's channel and the status handler from here.
#pragma once

#include "data/DataTransceiverBaseParticipantOptions.h"

#include <memory>
#include <mutex>

namespace rddatatransceiver {

// The common base of the client's and the server's status handlers; held only weakly here, so
// that a closed window or log ends its reports.
class IClassicalFileTransferStatusHandlerBase {
public:
    virtual ~IClassicalFileTransferStatusHandlerBase() = default;
};

class ParticipantOptionsClassicalFileTransfer : public DataTransceiverBaseParticipantOptions {
public:
    static std::shared_ptr<ParticipantOptionsClassicalFileTransfer>
    Create(std::shared_ptr<DataTransceiverSessionOptions> sessionOptions);

    explicit ParticipantOptionsClassicalFileTransfer(std::shared_ptr<DataTransceiverSessionOptions> sessionOptions);
    ~ParticipantOptionsClassicalFileTransfer() override;

    // The base's status handler is the data transceiver's progress registry, so these carry the
    // file transfer's own name.
    void SetFileTransferStatusHandler(std::weak_ptr<IClassicalFileTransferStatusHandlerBase> handler);
    // Empty once the handler is gone.
    std::shared_ptr<IClassicalFileTransferStatusHandlerBase> GetFileTransferStatusHandler() const;

    // Whether the controlled side may run operations that access control leaves to confirmation:
    // the base's access flag, false until set.
    bool GetConfirmationFlag() const { return IsAccessAllowed(); }
    void SetConfirmationFlag(bool confirmed) { SetAccessAllowed(confirmed); }

private:
    mutable std::mutex m_FileTransferHandlerLock;
    std::weak_ptr<IClassicalFileTransferStatusHandlerBase> m_FileTransferHandler;
};

} // namespace rddatatransceiver
