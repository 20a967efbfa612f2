// The video widget view's own decisions, without the toolkit: which tile is shown large (at most
// one), the three sending states (allowed makes the local tile, triggered is copied into sending,
// sending switches the camera and the model), which arrangement the widget shows, its least size
// when undocked, its menu and which of the button bar's buttons show.
#pragma once

#include "gui/widgets/VideoWidgetMediator.h"
#include "ui/widgets/VideoLayout.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace rdgui {

class VideoWidgetViewState {
public:
    enum class Arrangement { Collapsed, Message, Docked, VideoCall };
    struct Tile {
        VideoTile tile;
        bool miniaturized = true;
    };
    struct MenuItem {
        int identifier; // 0: a separator
        const wchar_t* title;
        bool selected;
        bool operator==(const MenuItem&) const = default;
    };
    struct ButtonBarButtons {
        bool inviteHidden = true;
        bool shareScreenHidden = true;
        bool shareScreenEnabled = false;
        bool operator==(const ButtonBarButtons&) const = default;
    };

    // A change of sending: the local camera's sending and the model's outgoing video follow it.
    std::function<void(bool sending)> sendingChanged;

    // The mediator's tiles in their order (the invitation first, then by date added).
    void SetTiles(const std::vector<VideoTile>& tiles);
    const std::vector<Tile>& Tiles() const { return m_tiles; }
    // The tile shown large; the others are minimised.
    std::optional<size_t> LargeTile() const;
    void Maximize(size_t index);
    bool HasRemoteParticipants() const;
    // The docked column shows every tile but the invitation.
    uint32_t DockedVideoCount() const;

    void SetSendingAllowed(bool allowed);
    // The model's choice, or the local camera's sending once it captured its first picture.
    void SetSendingTriggered(bool triggered);
    void SetSending(bool sending);
    // The model's own states, taken over without asking it again.
    void Mirror(bool allowed, bool sending);
    // Closing the widget stops sending first.
    void CloseWidget() { SetSending(false); }
    bool SendingAllowed() const { return m_allowed; }
    bool SendingTriggered() const { return m_triggered; }
    bool Sending() const { return m_sending; }

    static Arrangement ArrangementFor(bool collapsed, bool docked, size_t tiles);
    // The smallest ratio among the tiles, but not below 4/3.
    static float AspectRatio(const std::vector<float>& tileRatios);
    // Three minimised videos beside their margins, or the button bar where it is wider.
    static VideoSize MinimumUndockedSize(bool expanded, float buttonBarMinimumWidth, float headerHeight);
    static std::vector<MenuItem> MenuItems(uint32_t forcedNumberOfColumns, bool sending);
    static ButtonBarButtons ButtonBarFor(bool presenter, bool organizer, bool videoChat);

private:
    static bool SameTile(const VideoTile& a, const VideoTile& b);

    std::vector<Tile> m_tiles;
    bool m_allowed = false;
    bool m_triggered = false;
    bool m_sending = false;
};

} // namespace rdgui
