// The clipboard transport to a partner of a current version, over a private data stream of its
// own (stream type 24). Each local clipboard content is announced in a clipboard command (type 11,
// parameter 1) with a marker row that names this side and the snapshot; the snapshot stays at the
// stream's source, which serves the partner's requests for single formats. A content the partner
// announces goes to the stream's sink, which offers it on the local clipboard and pulls its data
// when an application pastes. The transmission ID of every transfer on the stream is the ID of the
// snapshot it reads.
//
// Nothing is sent before the stream is registered: the source and the sink are made once the
// participant manager has answered with the stream's ID. The partner may announce its clipboard
// before that answer is here (it announces once its own stream exists, and announces a content
// only once); the latest such content is kept and handed to the sink as soon as it is made.
#pragma once

#include "clipboard/ClipboardRecords.h"
#include "clipboard/IDataTransceiverInstanceClipboard.h"
#include "data/DataTransceiverInstancePrivateStream.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace rddatatransceiver {

class ClipboardSink;
class ClipboardSource;
class ParticipantOptionsClipboard;

class DataTransceiverInstanceClipboard : public IDataTransceiverInstanceClipboard,
                                         public DataTransceiverInstancePrivateStream {
public:
    static constexpr int32_t kFeatureType = 4;
    static constexpr int32_t kStreamType = 24;
    // The registration's value, low and high word.
    static constexpr uint32_t kRegistrationLow = 1;
    static constexpr uint32_t kRegistrationHigh = 0;
    static constexpr uint8_t kClipboardCommandType = 11;
    static constexpr uint8_t kParamContent = 1;

    explicit DataTransceiverInstanceClipboard(std::shared_ptr<ParticipantOptionsClipboard> options);
    ~DataTransceiverInstanceClipboard() override;

    rdhelper::ParticipantIdentifier GetParticipantIdentifier() const override;
    // False when nothing could be announced; true when it was, and when the content is the
    // partner's own or this side's own participant's, which is not sent back.
    bool SendClipboardContent(std::shared_ptr<ClipboardSnapshot> snapshot, std::shared_ptr<ClipboardContent> content,
                              const rdhelper::ParticipantIdentifier& origin, const std::wstring& text) override;
    // Registers the stream. Throws std::bad_weak_ptr when no shared pointer owns the instance.
    bool Init() override;
    bool HasActiveTransmissions() const override;
    bool IsTransmissionActive(TransmissionID id) const override;
    void ReceivedCommand(const std::shared_ptr<rdhelper::BCommand>& command) override;
    // Kept until the sink exists when the stream is not registered yet; a newer one replaces it.
    void ReceivedClipboardContent(std::shared_ptr<ClipboardContent> content) override;
    bool WantsCommonFormats() const override;
    bool AcceptsFiles() const override;
    // Also forgets a content still waiting for the sink.
    void Stop() override;

    void ReceivedPacket(const std::shared_ptr<rdhelper::BCommand>& command) override;
    // Makes the sink and the source once the stream is registered, hands the sink the content
    // that came before it, then runs the ready handler.
    void StreamReady() override;
    // Run once the stream can carry an announcement: a clipboard copied before then was not sent.
    void SetReadyHandler(std::function<void()> handler);

    // Empty until the stream is registered.
    std::shared_ptr<ClipboardSource> GetClipboardSource() const;
    std::shared_ptr<ClipboardSink> GetClipboardSink() const;

    // Replaces the copy's marker rows by one that names `own` and the snapshot.
    static void AddClipboardInformationRow(const rdhelper::ParticipantIdentifier& own, ClipboardSnapshotID id,
                                           ClipboardContent& copy);

private:
    const std::shared_ptr<ParticipantOptionsClipboard> m_options;
    std::mutex m_readyLock;
    std::function<void()> m_ready;
    // Serialises the hand-over of the partner's contents to the sink, so that one kept for the
    // sink never reaches it after a newer one; held while the sink takes a content.
    std::mutex m_contentLock;
    std::shared_ptr<ClipboardContent> m_early;
};

} // namespace rddatatransceiver
