// The clipboard transport to a partner that exchanges plain text only: the local clipboard's text
// goes in a clipboard command (type 11, parameter 0) addressed to the partner, unless it equals
// the text last sent to that partner. Formats, snapshots and transfers do not exist here.
#pragma once

#include "clipboard/IDataTransceiverInstanceClipboard.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace rdhelper {
class BCommand;
class LogRepeatLimiter;
}

namespace rddatatransceiver {

class DataTransceiverBaseParticipantOptions;
class IClipboardController;

class DataTransceiverInstanceLegacyClipboard : public IDataTransceiverInstanceClipboard {
public:
    static constexpr uint8_t kClipboardCommandType = 11;
    static constexpr uint8_t kParamText = 0;

    explicit DataTransceiverInstanceLegacyClipboard(std::shared_ptr<DataTransceiverBaseParticipantOptions> options)
        : m_options(std::move(options)) {}

    rdhelper::ParticipantIdentifier GetParticipantIdentifier() const override;
    // Only the text is used; false when nothing was sent.
    bool SendClipboardContent(std::shared_ptr<ClipboardSnapshot> snapshot, std::shared_ptr<ClipboardContent> content,
                              const rdhelper::ParticipantIdentifier& origin, const std::wstring& text) override;
    bool Init() override { return true; }
    bool HasActiveTransmissions() const override { return false; }
    bool IsTransmissionActive(TransmissionID) const override { return false; }
    void ReceivedCommand(const std::shared_ptr<rdhelper::BCommand>&) override {}
    void ReceivedClipboardContent(std::shared_ptr<ClipboardContent>) override {}
    bool WantsCommonFormats() const override { return false; }
    bool AcceptsFiles() const override { return true; }
    void Stop() override {}

    // Finds the clipboard instance of a participant of the session (none: nullptr).
    using InstanceLookup = std::function<std::shared_ptr<IDataTransceiverInstanceClipboard>(const rdhelper::ParticipantIdentifier&)>;
    // A partner's clipboard command: its legacy text (parameter 0) goes to the controller only
    // when the sender (parameter 248) is a participant the clipboard is synchronised with, that
    // is, has a clipboard instance. Anyone else's text would overwrite the local clipboard
    // without the rights that synchronisation was granted on. True when the text was passed on.
    // A refusal is logged through the session's limiter when one is given.
    static bool PassReceivedText(const rdhelper::BCommand& command, const InstanceLookup& instanceOf,
                                 IClipboardController& controller, rdhelper::LogRepeatLimiter* limiter = nullptr);

private:
    const std::shared_ptr<DataTransceiverBaseParticipantOptions> m_options;
    // Touched only on the controller's thread.
    std::wstring m_lastSentText;
};

} // namespace rddatatransceiver
