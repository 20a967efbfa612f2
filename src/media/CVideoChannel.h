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

// Where a channel's decoded pictures go. Pictures arrive on the channel's decoding thread.
class IVideoChannelSink {
public:
    using SessionReference = std::weak_ptr<rdshared::CServerClientBase>;
    virtual ~IVideoChannelSink() = default;
    virtual void SetSession(const SessionReference& session) = 0;
    virtual std::shared_ptr<rdshared::CServerClientBase> GetSession() const = 0;
    // The picture refers to the decoder's memory until its next packet.
    virtual void OnVideoFrame(const std::shared_ptr<CVideoFrame>& frame, const std::shared_ptr<IVideoCodec>& codec) = 0;
    virtual void OnVideoStopped() = 0;
};

class CVideoChannel {
public:
    using SessionReference = IVideoChannelSink::SessionReference;
    enum class SinkKind { VideoWidget, SessionPlayer };
    // The interface registers what makes the sinks at start-up; tests register fakes. Without
    // one a channel decodes into nothing.
    using SinkFactory = std::function<std::shared_ptr<IVideoChannelSink>(
        SinkKind, const SessionReference& session, const rdhelper::ParticipantIdentifier& participant, bool ownVideo)>;
    static void SetSinkFactory(SinkFactory factory);

    CVideoChannel(std::shared_ptr<IVideoChannelSink> sink, const rdhelper::BCommand& parameters);
    ~CVideoChannel();
    CVideoChannel(const CVideoChannel&) = delete;
    CVideoChannel& operator=(const CVideoChannel&) = delete;

    // New parameters from the same participant; a codec this side does not know keeps the decoder.
    void Reinit(const rdhelper::BCommand& parameters);
    // Nothing happens before a decoder exists.
    void DecodePacket(const uint8_t* data, uint32_t size);
    void UpdateSinkSession(const SessionReference& session);

    std::shared_ptr<IVideoCodec> GetDecoder() const;
    const std::shared_ptr<IVideoChannelSink>& GetSink() const { return m_sink; }

private:
    const std::shared_ptr<IVideoChannelSink> m_sink;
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
