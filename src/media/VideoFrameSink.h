// Where a partner's camera video goes once its decoder parameters arrived: the session's video
// widget, or the session player when a recording is played. The video pipeline registers the
// factory at start-up (tests register fakes); without one no decoder is made and packets are
// dropped.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace rdhelper {
class BCommand;
struct ByteArrayTuple;
} // namespace rdhelper

namespace rdshared {
class CConnectParam;
class CServerClientBase;
} // namespace rdshared

namespace rdgui {
class CServerClientBaseGUI;
} // namespace rdgui

namespace rdmultimedia {

class CVideoFrame;
class IVideoCodec;

// The video of the playback view of a recorded session being played back.
class IVideoPlaybackTarget {
public:
    virtual ~IVideoPlaybackTarget() = default;
    // Called on the receiving channel's thread; the frame is valid only during the call.
    virtual void ShowVideoFrame(const std::shared_ptr<CVideoFrame>& frame, const std::shared_ptr<IVideoCodec>& codec,
                                uint64_t participant, bool ownVideo) = 0;
    virtual void StopVideo(uint64_t participant) = 0;
};

// Where a receiving video channel hands a partner's decoded pictures.
class IVideoFrameSink {
public:
    using SessionPtr = std::shared_ptr<rdgui::CServerClientBaseGUI>;

    virtual ~IVideoFrameSink() = default;
    virtual void SetSession(const SessionPtr& session) = 0;
    virtual SessionPtr GetSession() const = 0;
    virtual void OnVideoFrame(const std::shared_ptr<CVideoFrame>& frame, const std::shared_ptr<IVideoCodec>& codec) = 0;
    virtual void OnVideoStopped() = 0;
};

// Shows one participant's video in its session's video widget. The widget is looked up on every
// call, so a closed widget simply stops receiving.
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
    SessionPtr m_session;
    const uint64_t m_participant;
};

class CVideoFrameSinkToSessionPlayer : public IVideoFrameSink {
public:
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

class VideoFrameSink {
public:
    enum class Target { VideoWidget, SessionPlayer };
    using SessionReference = std::weak_ptr<rdshared::CServerClientBase>;
    using Factory = std::function<std::shared_ptr<VideoFrameSink>(
        Target, const std::shared_ptr<rdshared::CConnectParam>&, const SessionReference&, const rdhelper::BCommand&)>;

    virtual ~VideoFrameSink() = default;
    // New decoder parameters from the same sender.
    virtual void Reinitialize(const SessionReference& session, const rdhelper::BCommand& parameters) = 0;
    virtual void Decode(const SessionReference& session, const rdhelper::ByteArrayTuple& packet) = 0;

    static void SetFactory(Factory factory);
    // Empty while no factory is registered.
    static std::shared_ptr<VideoFrameSink> Create(Target target, const std::shared_ptr<rdshared::CConnectParam>& params,
                                                  const SessionReference& session, const rdhelper::BCommand& parameters);
};

} // namespace rdmultimedia
