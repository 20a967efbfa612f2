// Where a partner's decoded camera video goes: the session's video widget, or the playback view
// when a recording is played. A session's video receive channel makes one sink for its sender and
// hands it every picture it decodes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace rdshared {
class CServerClientBase;
} // namespace rdshared

namespace rdmultimedia {

class CVideoFrame;
class IVideoCodec;

// The video of the playback view of a recorded session being played back.
class IVideoPlaybackTarget {
public:
    using SessionPtr = std::shared_ptr<rdshared::CServerClientBase>;
    // The target of the session's first view; the playback view registers it (tests register fakes).
    using Lookup = std::function<std::shared_ptr<IVideoPlaybackTarget>(const SessionPtr& session)>;

    virtual ~IVideoPlaybackTarget() = default;
    // Called on the receiving channel's thread; the frame is valid only during the call.
    virtual void ShowVideoFrame(const std::shared_ptr<CVideoFrame>& frame, const std::shared_ptr<IVideoCodec>& codec,
                                uint64_t participant, bool ownVideo) = 0;
    virtual void StopVideo(uint64_t participant) = 0;

    static void SetLookup(Lookup lookup);
    // Empty without a registered lookup or a view.
    static std::shared_ptr<IVideoPlaybackTarget> Find(const SessionPtr& session);
};

// Where a receiving video channel hands a partner's decoded pictures.
class IVideoFrameSink {
public:
    using SessionPtr = std::shared_ptr<rdshared::CServerClientBase>;

    virtual ~IVideoFrameSink() = default;
    virtual void SetSession(const SessionPtr& session) = 0;
    virtual SessionPtr GetSession() const = 0;
    // On the channel's decoding thread; the picture refers to the decoder's memory until its next
    // packet.
    virtual void OnVideoFrame(const std::shared_ptr<CVideoFrame>& frame, const std::shared_ptr<IVideoCodec>& codec) = 0;
    virtual void OnVideoStopped() = 0;
};

// Shows one participant's video in its session's video widget. The widget is looked up on every
// call, so a closed widget simply stops receiving. The session is held weakly: the session owns
// the channel that owns this sink.
class CVideoFrameSinkToVideoWidget : public IVideoFrameSink,
                                     public std::enable_shared_from_this<CVideoFrameSinkToVideoWidget> {
public:
    explicit CVideoFrameSinkToVideoWidget(uint64_t participant) : m_participant(participant) {}
    CVideoFrameSinkToVideoWidget(const CVideoFrameSinkToVideoWidget&) = delete;
    CVideoFrameSinkToVideoWidget& operator=(const CVideoFrameSinkToVideoWidget&) = delete;

    // Completes on the main thread: from another thread it is posted there, bound to the sink.
    void SetSession(const SessionPtr& session) override;
    SessionPtr GetSession() const override;
    void OnVideoFrame(const std::shared_ptr<CVideoFrame>& frame, const std::shared_ptr<IVideoCodec>& codec) override;
    void OnVideoStopped() override;

private:
    mutable std::mutex m_lock; // guards only the session
    std::weak_ptr<rdshared::CServerClientBase> m_session;
    const uint64_t m_participant;
};

class CVideoFrameSinkToSessionPlayer : public IVideoFrameSink {
public:
    // The target of the session's playback view, as it stands now.
    CVideoFrameSinkToSessionPlayer(const SessionPtr& session, uint64_t participant, bool ownVideo)
        : CVideoFrameSinkToSessionPlayer(IVideoPlaybackTarget::Find(session), participant, ownVideo)
    {
    }
    CVideoFrameSinkToSessionPlayer(const std::shared_ptr<IVideoPlaybackTarget>& target, uint64_t participant,
                                   bool ownVideo)
        : m_target(target), m_participant(participant), m_ownVideo(ownVideo)
    {
    }
    CVideoFrameSinkToSessionPlayer(const CVideoFrameSinkToSessionPlayer&) = delete;
    CVideoFrameSinkToSessionPlayer& operator=(const CVideoFrameSinkToSessionPlayer&) = delete;

    void SetSession(const SessionPtr&) override {}
    SessionPtr GetSession() const override { return nullptr; }
    void OnVideoFrame(const std::shared_ptr<CVideoFrame>& frame, const std::shared_ptr<IVideoCodec>& codec) override;
    void OnVideoStopped() override;

private:
    const std::weak_ptr<IVideoPlaybackTarget> m_target;
    const uint64_t m_participant;
    const bool m_ownVideo;
};

} // namespace rdmultimedia
