// Between the video widget and its view: the tiles the view shows (the invitation first, then in
// the order they were added), the sending state, and each tile's pictures. A decoder's picture is
// handed over by a direct call that only copies it and never waits for the main thread: each tile
// keeps only its newest picture, at most one delivery per tile is queued there, and the main thread
// converts the picture it takes once. Each participant's pictures wait for its own key frame, from
// its tile's start and again after its video stopped. Pictures for participants without a tile, or
// that do not fit their buffers, are dropped with a limited line.
#pragma once

#include "core/LogRepeatLimiter.h"
#include "gui/widgets/RDWidgetMediator.h"
#include "ui/widgets/VideoPicture.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace rdmultimedia {
class CVideoFrame;
class IVideoCodec;
class CameraFrameProcessor;
class CCamera;
} // namespace rdmultimedia

namespace rdgui {

struct VideoTile {
    enum Kind { Invite, Local, Remote, Pending };
    Kind kind = Remote;
    // The participant of a remote tile; the Halvorn ID of a pending one.
    uint64_t id = 0;
    uint64_t dateAdded = 0;
    // A remote tile whose partner stopped its video shows the partner's picture.
    bool videoStopped = false;
    std::wstring name;
    uint32_t requestId = 0;
    // The account of a remote tile's participant, whose picture the tile shows without video; 0
    // for none.
    uint32_t accountId = 0;
    std::string pictureUrl;
    bool operator==(const VideoTile&) const = default;
};

// Who a remote tile shows, as the session's participant list names them.
struct VideoTileAccount {
    std::wstring name;
    uint32_t accountId = 0;
    std::string pictureUrl;
};

// The view's side, on the main thread; the Qt view implements it, tests record it.
class IVideoWidgetView {
public:
    virtual ~IVideoWidgetView() = default;
    virtual void TilesChanged(const std::vector<VideoTile>& tiles) = 0;
    virtual void ShowPicture(uint64_t participant, const std::shared_ptr<const YuyvPicture>& picture) = 0;
    virtual void SendingChanged(bool allowed, bool sending) = 0;
    virtual void ShowMessage(const std::wstring& text) = 0;
    virtual void ShowCameraPicture(const std::shared_ptr<const YuyvPicture>&) {}
};

class VideoWidgetMediator : public RDWidgetMediator {
public:
    // As many as a meeting's participant table holds.
    static constexpr size_t kMaximumRemoteTiles = 1024;

    explicit VideoWidgetMediator(std::weak_ptr<RDWidgetViewBridge> view);
    ~VideoWidgetMediator() override;

    std::wstring Title() const override;
    // Main thread.
    void SetView(std::shared_ptr<IVideoWidgetView> view);

    // Any thread; the view hears of it on the main thread.
    // A tile that exists already takes the account when it has none.
    void AddVideoOfParticipant(uint64_t participant, const VideoTileAccount& account = {});
    void RemoveVideoOfParticipant(uint64_t participant);
    void StopVideoOfParticipant(uint64_t participant);
    // The view's own camera pictures for the local tile; the newest only.
    void NewCameraPicture(std::shared_ptr<const YuyvPicture> picture);
    void AddVideoOfPendingParticipant(const std::wstring& name, const std::vector<uint32_t>& ids, uint32_t requestId);
    void RemoveVideoOfPendingParticipant(uint32_t id);
    // The IDs whose pending tiles wait for that request's answer.
    std::vector<uint32_t> PendingIdsOfRequest(uint32_t requestId) const;
    void SetSendingState(bool allowed, bool sending);
    void ReportMessage(const std::wstring& text);
    bool HasRemoteParticipants() const;
    std::vector<VideoTile> Tiles() const;

    // On the decoder's thread; returns at once. The frame is read only during the call.
    void NewFrame(const std::shared_ptr<rdmultimedia::CVideoFrame>& frame,
                  const std::shared_ptr<rdmultimedia::IVideoCodec>& codec, uint64_t participant);
    // Pictures that a newer one replaced before the view took them, and pictures dropped.
    uint64_t ReplacedPictures() const;
    uint64_t DroppedPictures() const { return m_dropped.load() + m_maker.Refused(); }
    // Pictures that came before their participant's key frame and were left out.
    uint64_t PicturesBeforeKeyFrame() const { return m_beforeKeyFrame.load(); }

    // The own camera's frame processor, made once even when asked from several threads; it
    // follows the camera it is asked with.
    std::shared_ptr<rdmultimedia::CameraFrameProcessor> CameraFrameProcessor(
        const std::shared_ptr<rdmultimedia::CCamera>& camera);

private:
    struct Feed;
    static std::vector<VideoTile> Sorted(std::vector<VideoTile> tiles);
    void Publish();
    // The feed of a picture that arrives: the participant's video runs (again). Null without a
    // tile, and for a picture before the participant's key frame (beforeKeyFrame set).
    std::shared_ptr<Feed> FeedOf(uint64_t participant, bool keyFrame, bool& beforeKeyFrame);

    mutable std::mutex m_lock; // guards the tiles, the feeds and the view
    std::vector<VideoTile> m_tiles;
    std::map<uint64_t, std::shared_ptr<Feed>> m_feeds;
    uint64_t m_nextDate = 1;
    std::shared_ptr<IVideoWidgetView> m_view;
    bool m_allowed = false;
    bool m_sending = false;
    VideoPictureMaker m_maker;
    const std::shared_ptr<PictureBufferPool> m_pool = PictureBufferPool::Create();
    std::atomic<uint64_t> m_dropped{0};
    std::atomic<uint64_t> m_beforeKeyFrame{0};
    rdhelper::LogRepeatLimiter m_log;
    std::mutex m_cameraLock; // guards the camera picture and whether its delivery is queued
    std::shared_ptr<const YuyvPicture> m_cameraPicture;
    bool m_cameraQueued = false;
    std::once_flag m_processorOnce;
    std::shared_ptr<rdmultimedia::CameraFrameProcessor> m_processor;
};

} // namespace rdgui
