// Takes the desktop pictures away during a session, so that less of the screen has to travel, and
// puts them back afterwards. What it replaced is kept in the user settings ("WallpapersReplaced",
// "Wallpapers"), so any instance, in any process or after a crash, can restore it; the
// application restores at the end of its launch and when it quits. Main thread only.
#pragma once

#include "platform/DesktopPictures.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace rdhelper {
class ISettings;
}

class RDWallpaper {
public:
    static constexpr const char* kReplacementImageUrl =
        "file:///Library/Desktop%20Pictures/Solid%20Colors/Solid%20Aqua%20Dark%20Blue.png";
    // Restored where the screen's old picture was not known.
    static constexpr const char* kFallbackImageUrl = "file:///Library/Desktop%20Pictures/Aurora.jpg";

    // One replaced screen.
    struct WallpaperInfo {
        std::optional<uint32_t> screenNumber;
        std::optional<std::string> oldDesktopImageUrl;
        // Without the fill colour.
        std::optional<rdplatform::DesktopPictures::Options> desktopImageOptions;

        bool operator==(const WallpaperInfo&) const = default;
    };

    // The user settings; the desktop's pictures.
    explicit RDWallpaper(std::shared_ptr<rdhelper::ISettings> settings,
                            std::shared_ptr<rdplatform::DesktopPictures> pictures = rdplatform::DesktopPictures::Current());

    // False when the pictures are already replaced; otherwise every screen shows the replacement
    // picture (whether or not the desktop took it) and the settings say so.
    bool removeWallpaper();
    // Puts the remembered pictures back on the screens that still show the replacement; true.
    bool restore();
    // restore when the settings say the pictures are replaced, else false.
    bool restoreWallpaper();
    bool forceRestoreWallpaper();
    // The application's step at the end of its launch and when it has agreed to quit: a
    // short-lived instance over the process's desktop pictures restores in any case, so that what
    // an earlier run left replaced (it crashed, say) is put back.
    static bool RestoreForApplication(std::shared_ptr<rdhelper::ISettings> settings);

    // The screen of that number, when it is connected.
    std::optional<uint32_t> screenForID(std::optional<uint32_t> screenNumber) const;

    std::vector<WallpaperInfo> wallpaperInfos;
    std::string defaultReplacementImageUrl = kReplacementImageUrl;

    // The settings text of the entries and back; an unreadable text gives none.
    static std::wstring PlistRepresentation(const std::vector<WallpaperInfo>& infos);
    static std::vector<WallpaperInfo> ArrayForPlistRepresentation(const std::wstring& text);

private:
    std::shared_ptr<rdhelper::ISettings> m_settings;
    std::shared_ptr<rdplatform::DesktopPictures> m_pictures;
};
