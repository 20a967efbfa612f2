/*
 * Keeps the video widget's tile list and its three sending flags, and answers layout questions
 * through static functions that use nothing but their arguments. SetTiles matches a new list
 * against the old one, carries over which tile is large and hands the large place on when its
 * holder goes; Maximize then keeps that choice unique. The sending setters all end in SetSending,
 * which applies the right to send and reports a change through sendingChanged, while Mirror writes
 * the flags without that report.
 */
#include "ui/widgets/VideoWidgetViewState.h"

#include <algorithm>

namespace rdgui {

// The kind is part of the identity, so a pending call that becomes a remote partner counts as one
// tile removed and another added; SetTiles relies on this to hand over the large place.
bool VideoWidgetViewState::SameTile(const VideoTile& a, const VideoTile& b)
{
    return a.kind == b.kind && a.id == b.id && a.requestId == b.requestId && a.dateAdded == b.dateAdded;
}

bool VideoWidgetViewState::HasRemoteParticipants() const
{
    return std::any_of(m_tiles.begin(), m_tiles.end(), [](const Tile& t) {
        return t.tile.kind == VideoTile::Remote || t.tile.kind == VideoTile::Pending;
    });
}

std::optional<size_t> VideoWidgetViewState::LargeTile() const
{
    for (size_t i = 0; i < m_tiles.size(); ++i)
        if (!m_tiles[i].miniaturized)
            return i;
    return std::nullopt;
}

// An index past the end leaves the present choice alone; otherwise one pass makes this tile large
// and minimises the others, so two large tiles cannot result.
void VideoWidgetViewState::Maximize(size_t index)
{
    if (index >= m_tiles.size())
        return;
    for (size_t i = 0; i < m_tiles.size(); ++i)
        m_tiles[i].miniaturized = i != index;
}

void VideoWidgetViewState::SetTiles(const std::vector<VideoTile>& tiles)
{
    // Taken from the old list, before m_tiles is replaced, because the newcomers are judged
    // against who was there before this change.
    const bool hadRemote = HasRemoteParticipants();
    bool lostLarge = false;
    bool lostLargePending = false;
    for (const Tile& old : m_tiles) {
        const bool kept = std::any_of(tiles.begin(), tiles.end(), [&](const VideoTile& t) { return SameTile(t, old.tile); });
        if (kept || old.miniaturized)
            continue;
        lostLarge = true;
        lostLargePending = old.tile.kind == VideoTile::Pending;
    }
    // The kept tiles first, then the new ones one by one as if each came alone.
    std::vector<Tile> next;
    std::vector<size_t> added;
    for (const VideoTile& tile : tiles) {
        const auto old = std::find_if(m_tiles.begin(), m_tiles.end(), [&](const Tile& t) { return SameTile(t.tile, tile); });
        if (old != m_tiles.end()) {
            next.push_back({tile, old->miniaturized});
        } else {
            // Indices rather than pointers, since next may still grow and move its elements; they
            // stay valid after the move into m_tiles.
            added.push_back(next.size());
            next.push_back({tile, true});
        }
    }
    m_tiles = std::move(next);
    bool remoteBefore = hadRemote;
    // The large tile that was removed in this change still counts for the first newcomer.
    bool largeBefore = lostLarge && !lostLargePending;
    // With a large pending tile gone, the first new remote tile becomes large even beside other
    // partners. When a large remote tile goes instead, largeBefore keeps a remote newcomer small
    // here, and the fallback at the end picks the successor.
    bool pendingHandsOver = lostLargePending;
    for (const size_t index : added) {
        const VideoTile& tile = m_tiles[index].tile;
        const bool largeNow = largeBefore || LargeTile().has_value();
        bool miniaturized = true;
        switch (tile.kind) {
        case VideoTile::Remote:
            // A partner who answers a large pending call, or the first one, is shown large.
            miniaturized = !pendingHandsOver && remoteBefore && largeNow;
            // Cleared after one remote tile, so a second partner in the same change is judged by
            // the ordinary rule.
            pendingHandsOver = false;
            break;
        case VideoTile::Local:
        case VideoTile::Pending:
            miniaturized = remoteBefore;
            break;
        case VideoTile::Invite:
            break;
        }
        if (!miniaturized) {
            Maximize(index);
            // From here LargeTile() finds the new holder itself, so the removed one no longer has
            // to stand in.
            largeBefore = false;
        }
        // Updated after the decision, so a tile does not count itself: with an empty widget, a
        // local tile and then two remote ones arriving together leave the first remote large.
        remoteBefore = remoteBefore || tile.kind == VideoTile::Remote || tile.kind == VideoTile::Pending;
    }
    if (lostLarge && !LargeTile()) {
        // The newest minimised tile takes the large place.
        std::optional<size_t> newest;
        // The strict comparison lets the earlier tile win on equal dates. With nothing but an
        // invitation left, no tile becomes large.
        for (size_t i = 0; i < m_tiles.size(); ++i)
            if (m_tiles[i].tile.kind != VideoTile::Invite &&
                (!newest || m_tiles[i].tile.dateAdded > m_tiles[*newest].tile.dateAdded))
                newest = i;
        if (newest)
            Maximize(*newest);
    }
}

uint32_t VideoWidgetViewState::DockedVideoCount() const
{
    return uint32_t(std::count_if(m_tiles.begin(), m_tiles.end(),
                                  [](const Tile& t) { return t.tile.kind != VideoTile::Invite; }));
}

void VideoWidgetViewState::SetSendingAllowed(bool allowed)
{
    if (allowed == m_allowed)
        return;
    m_allowed = allowed;
    // Losing the right stops sending but leaves m_triggered as it is; regaining it does not start
    // sending by itself.
    if (!allowed)
        SetSending(false);
}

void VideoWidgetViewState::SetSendingTriggered(bool triggered)
{
    if (triggered == m_triggered)
        return;
    m_triggered = triggered;
    SetSending(triggered);
}

void VideoWidgetViewState::SetSending(bool sending)
{
    // Nothing is sent without the right.
    sending = sending && m_allowed;
    if (sending == m_sending)
        return;
    // Stored before the callback, so a listener that calls back with the same value ends at the
    // comparison above.
    m_sending = sending;
    if (sendingChanged)
        sendingChanged(sending);
}

void VideoWidgetViewState::Mirror(bool allowed, bool sending)
{
    m_allowed = allowed;
    // Bypasses SetSending on purpose: the states come from the model, and reporting them would
    // send them back to it.
    m_triggered = m_sending = allowed && sending;
}

VideoWidgetViewState::Arrangement VideoWidgetViewState::ArrangementFor(bool collapsed, bool docked, size_t tiles)
{
    if (collapsed)
        return Arrangement::Collapsed;
    if (tiles == 0)
        return Arrangement::Message;
    return docked ? Arrangement::Docked : Arrangement::VideoCall;
}

float VideoWidgetViewState::AspectRatio(const std::vector<float>& tileRatios)
{
    constexpr float kLeast = 4.0f / 3.0f;
    if (tileRatios.empty())
        return kLeast;
    // Ratios of 16:9 and 1.5 give 1.5, while 16:9 and 1 give 4/3.
    return std::max(kLeast, *std::min_element(tileRatios.begin(), tileRatios.end()));
}

VideoSize VideoWidgetViewState::MinimumUndockedSize(bool expanded, float buttonBarMinimumWidth, float headerHeight)
{
    constexpr float kThreeVideos = 3 * 155 + 50;
    // kThreeVideos is 515 and serves as width and as content height: with a bar of 600 and a
    // header of 40 this gives 600 by 555 expanded and 600 by 40 otherwise.
    return {std::max(kThreeVideos, buttonBarMinimumWidth), headerHeight + (expanded ? kThreeVideos : 0)};
}

std::vector<VideoWidgetViewState::MenuItem> VideoWidgetViewState::MenuItems(uint32_t forcedNumberOfColumns,
                                                                            bool sending)
{
    std::vector<MenuItem> items{
        {2, L"IDS_HALF_VIDEO", forcedNumberOfColumns == 2},
        {3, L"IDS_FULL_VIDEO", forcedNumberOfColumns == 1},
        {4, L"IDS_AUTO_VIDEO", forcedNumberOfColumns == 0},
        {0, nullptr, false},
    };
    if (sending)
        items.push_back({5, L"IDS_CAMERA_STOP", false});
    items.push_back({6, L"IDS_CAMERA_SETTINGS", false});
    return items;
}

VideoWidgetViewState::ButtonBarButtons VideoWidgetViewState::ButtonBarFor(bool presenter, bool organizer,
                                                                          bool videoChat)
{
    const bool hidden = !(organizer || presenter);
    // An organizer who is also presenter, outside a video chat, sees the share button disabled; a
    // presenter who is not organizer does too.
    return {hidden, hidden, organizer && (videoChat || !presenter)};
}

} // namespace rdgui
