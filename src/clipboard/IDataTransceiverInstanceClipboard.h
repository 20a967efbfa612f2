// One partner's clipboard transport (the private stream, or legacy text), as the controller holds
// it among its recipients (weakly) and the session's clipboard feature owns it.
#pragma once

#include "clipboard/ClipboardRecords.h"
#include "core/ParticipantIdentifier.h"
#include "data/TransmissionTypes.h"

#include <memory>
#include <string>

namespace rdhelper {
class BCommand;
}

namespace rddatatransceiver {

class ClipboardSnapshot;

class IDataTransceiverInstanceClipboard {
public:
    virtual ~IDataTransceiverInstanceClipboard() = default;

    // The partner; the zero identifier when the instance has no participant options.
    virtual rdhelper::ParticipantIdentifier GetParticipantIdentifier() const = 0;
    // Offers the local clipboard to the partner: the snapshot to fetch formats from, its content,
    // the participant the data came from (not offered back to it) and the plain text. The
    // controller ignores the result.
    virtual bool SendClipboardContent(std::shared_ptr<ClipboardSnapshot> snapshot, std::shared_ptr<ClipboardContent> content,
                                      const rdhelper::ParticipantIdentifier& origin, const std::wstring& text) = 0;
    // Once, right after creation.
    virtual bool Init() = 0;
    virtual bool HasActiveTransmissions() const = 0;
    // The transmission ID of a clipboard transfer is its snapshot's ID.
    virtual bool IsTransmissionActive(TransmissionID id) const = 0;
    // A data-transceiver chunk command of the partner for this feature.
    virtual void ReceivedCommand(const std::shared_ptr<rdhelper::BCommand>& command) = 0;
    // The partner announced a new clipboard content.
    virtual void ReceivedClipboardContent(std::shared_ptr<ClipboardContent> content) = 0;
    // The partner wants the common-format rows in what it is offered.
    virtual bool WantsCommonFormats() const = 0;
    // Copied files may be offered to the partner.
    virtual bool AcceptsFiles() const = 0;
    // Ends every transfer of the instance.
    virtual void Stop() = 0;
};

} // namespace rddatatransceiver
