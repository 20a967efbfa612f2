// One participant's options for each data-transceiver feature that keeps per-participant state:
// the clipboard and the classical file transfer. Both are made together, from the session options
// current when the participant is first seen (which may be none yet), and are fixed for the pair's
// life, so the pair needs no lock of its own.
#pragma once

#include <memory>

namespace rddatatransceiver {

class DataTransceiverSessionOptions;
class ParticipantOptionsClassicalFileTransfer;
class ParticipantOptionsClipboard;

class DataTransceiverParticipantOptions {
public:
    explicit DataTransceiverParticipantOptions(const std::shared_ptr<DataTransceiverSessionOptions>& sessionOptions);
    ~DataTransceiverParticipantOptions();
    DataTransceiverParticipantOptions(const DataTransceiverParticipantOptions&) = delete;
    DataTransceiverParticipantOptions& operator=(const DataTransceiverParticipantOptions&) = delete;

    std::shared_ptr<ParticipantOptionsClipboard> GetClipboardOptions() const { return m_ClipboardOptions; }
    std::shared_ptr<ParticipantOptionsClassicalFileTransfer> GetClassicalFileTransferOptions() const
    {
        return m_ClassicalFileTransferOptions;
    }

private:
    const std::shared_ptr<ParticipantOptionsClipboard> m_ClipboardOptions;
    const std::shared_ptr<ParticipantOptionsClassicalFileTransfer> m_ClassicalFileTransferOptions;
};

} // namespace rddatatransceiver
