/*
 * Keeps the list of video tiles and carries pictures and state changes from the calling threads to
 * the view on the main thread. State changes are made under m_lock and then published, and the
 * view gets a sorted copy of the whole list. Partner pictures pass the key frame check, are copied
 * into the participant's feed and are converted on the main thread; camera pictures take a similar
 * path without conversion. Both picture paths keep just the newest picture and at most one queued
 * call. Calls to the view are made with no lock held.
 */
#include "gui/widgets/VideoWidgetMediator.h"

#include "core/Logging.h"
#include "gui/shell/LocalizedStrings.h"
#include "media/CCamera.h"
#include "media/CameraFrameProcessor.h"
#include "media/video/CVideoFrame.h"
#include "ui/kit/CMainThreadCall.h"

#include <algorithm>

namespace rdgui {

// A tile's newest picture on its way to the main thread: the decoder's thread only copies it; the
// main thread converts the one it takes, so a picture that a newer one replaced costs nothing more.
struct VideoWidgetMediator::Feed : std::enable_shared_from_this<Feed> {
    explicit Feed(uint64_t participant) : participant(participant) {}

    // Several pictures share one queued call. If three arrive before the main thread runs, the
    // first posts the call, the second and third each replace the waiting picture and add one to
    // replaced, and Deliver takes the third.
    void Put(std::shared_ptr<const DecodedPictureCopy> copy, const std::weak_ptr<VideoWidgetMediator>& mediator)
    {
        {
            std::lock_guard lock(pendingLock);
            if (pending)
                replaced.fetch_add(1);
            pending = std::move(copy);
            if (queued)
                return;
            queued = true;
        }
        // The queued call holds the feed weakly, so removing the tile can free the feed at once
        // and the call then does nothing. The lock is released by now because Deliver takes the
        // same one.
        const std::weak_ptr<Feed> weak = shared_from_this();
        if (!CMainThreadCall::Post([weak, mediator] {
                if (const auto self = weak.lock())
                    self->Deliver(mediator.lock());
            })) {
            // Without this reset queued would stay true after a failed post, and every later
            // picture would return early above and never reach the view.
            std::lock_guard lock(pendingLock);
            queued = false;
            pending.reset();
        }
    }

    void Deliver(const std::shared_ptr<VideoWidgetMediator>& owner)
    {
        std::shared_ptr<const DecodedPictureCopy> copy;
        {
            std::lock_guard lock(pendingLock);
            // Cleared in the same locked step that takes the picture: a picture arriving after it
            // posts a new call, one arriving before it is taken here.
            queued = false;
            copy.swap(pending);
        }
        if (!owner || !copy)
            return;
        std::shared_ptr<IVideoWidgetView> view;
        {
            std::lock_guard lock(owner->m_lock);
            if (owner->m_feeds.count(participant) == 0)
                return; // the tile went while the picture was queued
            // A picture decoded before the video stopped and taken after it would start it again.
            for (const auto& tile : owner->m_tiles)
                if (tile.kind == VideoTile::Remote && tile.id == participant && tile.videoStopped)
                    return;
            // The view is copied out so that conversion and drawing run without m_lock. Decoder
            // threads need that lock in FeedOf, and a view that asks for Tiles() while drawing
            // takes it too.
            view = owner->m_view;
        }
        const auto picture = owner->m_maker.Make(copy->Frame());
        if (view && picture)
            view->ShowPicture(participant, picture);
    }

    const uint64_t participant;
    // A decoder that starts in the middle of a stream has only garbage until its key frame: each
    // participant's video waits for its own, from its tile's start and again after it stopped.
    // Guarded by the mediator's lock.
    bool waitingForKeyFrame = true;
    // Guards pending and queued. It is never held together with the mediator's m_lock, so the two
    // have no order to keep.
    std::mutex pendingLock;
    std::shared_ptr<const DecodedPictureCopy> pending;
    bool queued = false;
    // Atomic because Put raises it under pendingLock while ReplacedPictures reads it under m_lock.
    std::atomic<uint64_t> replaced{0};
};

VideoWidgetMediator::VideoWidgetMediator(std::weak_ptr<RDWidgetViewBridge> view)
    : RDWidgetMediator(std::move(view)), m_log([] { return std::wstring(L"VideoWidget"); })
{
    // The invitation tile is there from the start, and no removal below matches its kind, so the
    // list is never empty.
    m_tiles.push_back({VideoTile::Invite, 0, 0});
}

VideoWidgetMediator::~VideoWidgetMediator() = default;

std::wstring VideoWidgetMediator::Title() const { return GetLocalizedWString(L"IDS_WIDGET_VIDEO_TITLE"); }

// Publishing at once gives a newly set view the tiles and sending state gathered before it came. A
// null view detaches the old one, and Publish then has nobody to tell.
void VideoWidgetMediator::SetView(std::shared_ptr<IVideoWidgetView> view)
{
    {
        std::lock_guard lock(m_lock);
        m_view = std::move(view);
    }
    Publish();
}

// The tiles in the view's order: the invitation first, then by the time they were added.
void VideoWidgetMediator::Publish()
{
    // State is read when the call runs, not when it is requested, so a late call still shows the
    // current tiles. Callers must have left m_lock before Publish, since the lambda takes it and
    // would deadlock if run in place.
    const std::weak_ptr<RDWidgetMediator> weak = weak_from_this();
    CMainThreadCall::RunOrPost([weak] {
        const auto self = std::static_pointer_cast<VideoWidgetMediator>(weak.lock());
        if (!self)
            return;
        std::shared_ptr<IVideoWidgetView> view;
        std::vector<VideoTile> tiles;
        bool allowed = false, sending = false;
        {
            std::lock_guard lock(self->m_lock);
            view = self->m_view;
            tiles = Sorted(self->m_tiles);
            allowed = self->m_allowed;
            sending = self->m_sending;
        }
        if (!view)
            return;
        view->TilesChanged(tiles);
        view->SendingChanged(allowed, sending);
    });
}

std::vector<VideoTile> VideoWidgetMediator::Tiles() const
{
    std::lock_guard lock(m_lock);
    return Sorted(m_tiles);
}

std::vector<VideoTile> VideoWidgetMediator::Sorted(std::vector<VideoTile> tiles)
{
    std::stable_sort(tiles.begin(), tiles.end(), [](const VideoTile& a, const VideoTile& b) {
        // This test decides only when exactly one of the two is the invitation; otherwise the
        // dates do. A remote tile dated 5, a pending one dated 3 and the invitation come out as
        // invitation, pending, remote.
        if ((a.kind == VideoTile::Invite) != (b.kind == VideoTile::Invite))
            return a.kind == VideoTile::Invite;
        return a.dateAdded < b.dateAdded;
    });
    return tiles;
}

// May be called repeatedly for one participant: a second call adds no tile and at most fills in an
// account that was still 0. An account already known is not overwritten.
void VideoWidgetMediator::AddVideoOfParticipant(uint64_t participant, const VideoTileAccount& account)
{
    {
        std::lock_guard lock(m_lock);
        const auto found = std::find_if(m_tiles.begin(), m_tiles.end(), [&](const VideoTile& t) {
            return t.kind == VideoTile::Remote && t.id == participant;
        });
        if (found != m_tiles.end()) {
            // A frame sink's tile may come before the participant list names the account.
            if (found->accountId != 0 || account.accountId == 0)
                return;
            found->accountId = account.accountId;
            found->pictureUrl = account.pictureUrl;
            if (found->name.empty())
                found->name = account.name;
        } else {
            // Each remote tile has one feed, so the feed count is the number of remote tiles;
            // pending, own and invitation tiles don't use up the limit. A participant refused here
            // keeps its pending tile, because that is erased only further down.
            if (m_feeds.size() >= kMaximumRemoteTiles) {
                RD_LOG_LIMITED(m_log, L"VideoWidget: too many tiles", rdhelper::LogLevel::Warning,
                               L"VideoWidget: no tile for participant " + std::to_wstring(participant) +
                                   L": the widget shows its most already");
                return;
            }
            // A participant who answered an invitation replaces its pending tile (its Halvorn ID is
            // the identifier's high half).
            const auto halvorn = uint32_t(participant >> 32);
            std::erase_if(m_tiles, [&](const VideoTile& t) { return t.kind == VideoTile::Pending && t.id == halvorn; });
            VideoTile tile{VideoTile::Remote, participant, m_nextDate++};
            tile.name = account.name;
            tile.accountId = account.accountId;
            tile.pictureUrl = account.pictureUrl;
            m_tiles.push_back(std::move(tile));
            // Tile and feed are added under one lock and removed the same way, so a feed found in
            // the map means that its tile exists.
            m_feeds.emplace(participant, std::make_shared<Feed>(participant));
        }
    }
    Publish();
}

// A picture still queued for this participant is not shown afterwards: Deliver finds either its
// feed gone or no entry in the map. A participant added again gets a new feed, which waits for a
// key frame.
void VideoWidgetMediator::RemoveVideoOfParticipant(uint64_t participant)
{
    {
        std::lock_guard lock(m_lock);
        const auto before = m_tiles.size();
        std::erase_if(m_tiles, [&](const VideoTile& t) { return t.kind == VideoTile::Remote && t.id == participant; });
        m_feeds.erase(participant);
        if (before == m_tiles.size())
            return;
    }
    Publish();
}

// The tile stays in the list, marked as stopped. A repeated stop changes nothing and isn't
// published.
void VideoWidgetMediator::StopVideoOfParticipant(uint64_t participant)
{
    {
        std::lock_guard lock(m_lock);
        auto found = std::find_if(m_tiles.begin(), m_tiles.end(), [&](const VideoTile& t) {
            return t.kind == VideoTile::Remote && t.id == participant;
        });
        if (found == m_tiles.end() || found->videoStopped)
            return;
        found->videoStopped = true;
        // Its video starts again with a new stream, which begins with a key frame.
        if (const auto feed = m_feeds.find(participant); feed != m_feeds.end())
            feed->second->waitingForKeyFrame = true;
    }
    Publish();
}

// Works as Feed::Put does, with a single slot for the own camera. The picture is passed on as it
// came, and no tile is looked up for it.
void VideoWidgetMediator::NewCameraPicture(std::shared_ptr<const YuyvPicture> picture)
{
    {
        std::lock_guard lock(m_cameraLock);
        m_cameraPicture = std::move(picture);
        if (m_cameraQueued)
            return;
        m_cameraQueued = true;
    }
    const std::weak_ptr<RDWidgetMediator> weak = weak_from_this();
    const bool posted = CMainThreadCall::Post([weak] {
        const auto self = std::static_pointer_cast<VideoWidgetMediator>(weak.lock());
        if (!self)
            return;
        std::shared_ptr<const YuyvPicture> newest;
        {
            std::lock_guard lock(self->m_cameraLock);
            self->m_cameraQueued = false;
            newest.swap(self->m_cameraPicture);
        }
        std::shared_ptr<IVideoWidgetView> view;
        {
            std::lock_guard lock(self->m_lock);
            view = self->m_view;
        }
        if (view && newest)
            view->ShowCameraPicture(newest);
    });
    // A failed post must free the slot, or m_cameraQueued would hold back all later camera
    // pictures.
    if (!posted) {
        std::lock_guard lock(m_cameraLock);
        m_cameraQueued = false;
        m_cameraPicture.reset();
    }
}

void VideoWidgetMediator::AddVideoOfPendingParticipant(const std::wstring& name, const std::vector<uint32_t>& ids,
                                                       uint32_t requestId)
{
    {
        std::lock_guard lock(m_lock);
        for (const uint32_t id : ids) {
            // An ID has at most one pending tile, and the latest request owns it. If ID 7 is
            // invited by request 3 and then by request 4, PendingIdsOfRequest(3) no longer lists
            // it.
            std::erase_if(m_tiles, [&](const VideoTile& t) { return t.kind == VideoTile::Pending && t.id == id; });
            m_tiles.push_back({VideoTile::Pending, id, m_nextDate++, false, name, requestId});
        }
    }
    Publish();
}

void VideoWidgetMediator::RemoveVideoOfPendingParticipant(uint32_t id)
{
    {
        std::lock_guard lock(m_lock);
        std::erase_if(m_tiles, [&](const VideoTile& t) { return t.kind == VideoTile::Pending && t.id == id; });
    }
    Publish();
}

std::vector<uint32_t> VideoWidgetMediator::PendingIdsOfRequest(uint32_t requestId) const
{
    std::lock_guard lock(m_lock);
    std::vector<uint32_t> ids;
    // Narrowing the id loses nothing, as pending tiles are created from 32-bit IDs.
    for (const auto& tile : m_tiles)
        if (tile.kind == VideoTile::Pending && tile.requestId == requestId)
            ids.push_back(uint32_t(tile.id));
    return ids;
}

void VideoWidgetMediator::SetSendingState(bool allowed, bool sending)
{
    {
        std::lock_guard lock(m_lock);
        m_allowed = allowed;
        // Sending without the right is stored as not sending: (false, true) becomes false for
        // both. A repeated call with allowed set keeps the existing own tile, and with it its
        // place in the order.
        m_sending = allowed && sending;
        // The own camera's tile shows while sending is allowed.
        const bool hasLocal =
            std::any_of(m_tiles.begin(), m_tiles.end(), [](const VideoTile& t) { return t.kind == VideoTile::Local; });
        if (allowed && !hasLocal)
            m_tiles.push_back({VideoTile::Local, 0, m_nextDate++});
        else if (!allowed)
            std::erase_if(m_tiles, [](const VideoTile& t) { return t.kind == VideoTile::Local; });
    }
    Publish();
}

// The message isn't stored: if no view is set when the call runs, it is lost.
void VideoWidgetMediator::ReportMessage(const std::wstring& text)
{
    const std::weak_ptr<RDWidgetMediator> weak = weak_from_this();
    CMainThreadCall::Post([weak, text] {
        const auto self = std::static_pointer_cast<VideoWidgetMediator>(weak.lock());
        if (!self)
            return;
        std::shared_ptr<IVideoWidgetView> view;
        {
            std::lock_guard lock(self->m_lock);
            view = self->m_view;
        }
        if (view)
            view->ShowMessage(text);
    });
}

bool VideoWidgetMediator::HasRemoteParticipants() const
{
    std::lock_guard lock(m_lock);
    return !m_feeds.empty();
}

// Null has two meanings, told apart by beforeKeyFrame: set, the participant is known but its
// stream has not reached a key frame; clear, it has no feed. After a stop, ordinary frames are
// held back until a key frame clears both the wait and the stopped mark, and the frames after it
// pass.
std::shared_ptr<VideoWidgetMediator::Feed> VideoWidgetMediator::FeedOf(uint64_t participant, bool keyFrame,
                                                                        bool& beforeKeyFrame)
{
    std::lock_guard lock(m_lock);
    beforeKeyFrame = false;
    const auto found = m_feeds.find(participant);
    if (found == m_feeds.end())
        return nullptr;
    if (found->second->waitingForKeyFrame) {
        if (!keyFrame) {
            beforeKeyFrame = true;
            return nullptr;
        }
        found->second->waitingForKeyFrame = false;
    }
    // A picture after the video stopped is its video come back.
    for (auto& tile : m_tiles)
        if (tile.kind == VideoTile::Remote && tile.id == participant)
            tile.videoStopped = false;
    return found->second;
}

void VideoWidgetMediator::NewFrame(const std::shared_ptr<rdmultimedia::CVideoFrame>& frame,
                                   const std::shared_ptr<rdmultimedia::IVideoCodec>&, uint64_t participant)
{
    bool beforeKeyFrame = false;
    // A null frame skips the lookup and is counted as dropped.
    const auto feed = frame ? FeedOf(participant, frame->IsKeyFrame(), beforeKeyFrame) : nullptr;
    if (beforeKeyFrame) {
        m_beforeKeyFrame.fetch_add(1);
        return;
    }
    if (!feed) {
        m_dropped.fetch_add(1);
        RD_LOG_LIMITED(m_log, L"VideoWidget: picture without a tile", rdhelper::LogLevel::Warning,
                       L"VideoWidget: dropped a picture of participant " + std::to_wstring(participant) +
                           L", who has no tile");
        return;
    }
    auto copy = DecodedPictureCopy::Of(*frame, m_pool);
    if (!copy) {
        m_maker.Make(*frame); // counts and logs the refusal
        return;
    }
    // The feed gets the copy, so nothing queued refers to the decoder's frame after this method
    // returns.
    feed->Put(std::move(copy), std::static_pointer_cast<VideoWidgetMediator>(shared_from_this()));
}

// Sums over present feeds only, so the total can fall when a participant's tile is removed.
uint64_t VideoWidgetMediator::ReplacedPictures() const
{
    std::lock_guard lock(m_lock);
    uint64_t replaced = 0;
    for (const auto& [id, feed] : m_feeds)
        replaced += feed->replaced.load();
    return replaced;
}

std::shared_ptr<rdmultimedia::CameraFrameProcessor> VideoWidgetMediator::CameraFrameProcessor(
    const std::shared_ptr<rdmultimedia::CCamera>& camera)
{
    // One processor serves the mediator for its whole life; later calls return the same one with
    // its camera exchanged.
    std::call_once(m_processorOnce,
                   [&] { m_processor = std::make_shared<rdmultimedia::CameraFrameProcessor>(camera); });
    // A capture started again may come with another camera: the last one went with its holders.
    m_processor->SetCamera(camera);
    return m_processor;
}

} // namespace rdgui
