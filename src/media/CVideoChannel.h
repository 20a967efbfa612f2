// The video receive channel of one partner participant: it makes the decoder from the codec
// parameters the participant announces, decodes the participant's packets and hands the pictures
// to a frame sink (the session's video widget, or the player of a recorded session). A session's
// channel map holds it in the participant's slot.
#pragma once

#include "core/ParticipantIdentifier.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace rdhelper {
class BCommand;
class LogRepeatLimiter;
}

namespace rdshared {
class CServerClientBase;
}

namespace rdmultimedia {

class CVideoFrame;
class IVideoCodec;
class IVideoFrameSink;

class CVideoChannel {
public:
    using SessionReference = std::weak_ptr<rdshared::CServerClientBase>;
    enum class SinkKind { VideoWidget, SessionPlayer };
    // What makes a channel's sink: the video widget's or the session player's by default; tests
    // register fakes, and an empty factory brings the default back.
    using SinkFactory = std::function<std::shared_ptr<IVideoFrameSink>(
        SinkKind, const std::shared_ptr<rdshared::CServerClientBase>& session,
        const rdhelper::ParticipantIdentifier& participant, bool ownVideo)>;
    static void SetSinkFactory(SinkFactory factory);

    CVideoChannel(std::shared_ptr<IVideoFrameSink> sink, const rdhelper::BCommand& parameters);
    ~CVideoChannel();
    CVideoChannel(const CVideoChannel&) = delete;
    CVideoChannel& operator=(const CVideoChannel&) = delete;

    // New parameters from the same participant; a codec this side does not know keeps the decoder.
    void Reinit(const rdhelper::BCommand& parameters);
    // Nothing happens before a decoder exists.
    void DecodePacket(const uint8_t* data, uint32_t size);
    void UpdateSinkSession(const SessionReference& session);

    std::shared_ptr<IVideoCodec> GetDecoder() const;
    const std::shared_ptr<IVideoFrameSink>& GetSink() const { return m_sink; }

private:
    const std::shared_ptr<IVideoFrameSink> m_sink;
    // The participant's refused parameters: it may send them again and again.
    const std::unique_ptr<rdhelper::LogRepeatLimiter> m_log;
    mutable std::mutex m_lock;
    std::shared_ptr<IVideoCodec> m_decoder;
};

// A channel for the sender of `parameters` in `session`: the session player's sink when the
// session plays a recording, the video widget's otherwise.
std::shared_ptr<CVideoChannel> CreateVideoChannel(const std::shared_ptr<rdshared::CServerClientBase>& session,
                                                  const rdhelper::BCommand& parameters);

} // namespace rdmultimedia
