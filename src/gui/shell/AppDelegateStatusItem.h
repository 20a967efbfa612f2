// What the application delegate shows outside its windows: the dock tile's badge, raised by chat
// messages that arrive while the application is in the background and cleared when it comes back,
// and the status item's image, which follows the user's choice of a monochrome icon. The Qt side
// implements the tile (a launcher entry or the window title) and the item (a tray icon).
#pragma once

#include <string>

namespace rdgui {

class IDockTile {
public:
    virtual ~IDockTile() = default;
    // The badge's text; empty when there is none.
    virtual std::string BadgeLabel() const = 0;
    // An empty label removes the badge.
    virtual void SetBadgeLabel(const std::string& label) = 0;
    // Asks once for the user's attention (informational, not critical).
    virtual void RequestUserAttention() = 0;
    // A progress bar over the icon, where the desktop can draw one; elsewhere these do nothing.
    // Showing it again starts a new bar; a progress before it is shown changes nothing.
    virtual void ShowProgressIndicator() {}
    virtual void HideProgressIndicator() {}
    // From 0 to 1.
    virtual void SetProgress(double /*progress*/) {}
    virtual bool ProgressIndicatorShown() const { return false; }
};

struct StatusItemImages;

// The status item the interface shows for the delegate (a tray icon); images are applied on the
// main thread.
class IStatusItem {
public:
    virtual ~IStatusItem() = default;
    virtual void SetImages(const StatusItemImages& images) = 0;
};

struct StatusItemImages {
    std::string image;
    // Empty: no alternate image.
    std::string alternateImage;
    bool isTemplate = false;

    bool operator==(const StatusItemImages&) const = default;
};

class AppDelegateStatusItem {
public:
    // The chat's notification of a received message, with a boolean under the notify-user key.
    static constexpr const char* kChatMessageReceivedNotification = "RDChatMessageReceivedNotification";
    static constexpr const char* kChatMessageNotifyUserKey = "RDChatMessageNotifyUserKey";
    static constexpr const char* kMonochromeImage = "menubar_monochrome";
    static constexpr const char* kColourImage = "menubar_color_legacy";
    static constexpr const wchar_t* kMonochromeIconKey = L"MonochromeIcon";
    static constexpr const wchar_t* kTrayStateKey = L"CGSTrayState";

    // The badge after one more message: the number the current text begins with, plus one; "1"
    // when there is no badge or its text holds no number.
    static std::string RaisedBadgeLabel(const std::string& current);
    // A chat message arrived: while the application is in the background and the message asks to
    // notify the user, one request for attention and the badge raised by one.
    static void ChatMessageReceived(IDockTile& tile, bool applicationActive, bool notifyUser);
    // The application became active or was reopened.
    static void ClearBadge(IDockTile& tile) { tile.SetBadgeLabel(""); }

    // The status item's images for the monochrome choice.
    static StatusItemImages MenuBarItemImages(bool monochrome);
    // Whether a change of this user default changes the status item's image.
    static bool ChangesMenuBarItemImage(const std::wstring& key);
};

} // namespace rdgui
