/*
 * Swaps the picture of each connected screen for a replacement and later swaps it back.
 * removeWallpaper records the old address and options per screen in wallpaperInfos and writes that
 * list as JSON text, with a flag, to the settings. restore works from the list in memory or, when
 * that is empty, from the settings text, so a new instance can undo what another one did.
 */
#include "screen/RDWallpaper.h"

#include "core/TextConversion.h"
#include "settings/ISettings.h"
#include "settings/UserSettingsKeys.h"

#include <json/json.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <utility>

namespace key = rdshared::UserSettingsKeys;

namespace {

constexpr const char* kScreenNumber = "ScreenNumber";
constexpr const char* kOldDesktopImageUrl = "OldDesktopImageUrl";
constexpr const char* kDesktopImageOptions = "DesktopImageOptions";

// Lenient by field: one that is missing or of the wrong type stays unset, and the entry is still
// returned. restore then skips an entry without a screen number and uses the fallback picture
// where the address is unset.
std::optional<RDWallpaper::WallpaperInfo> WallpaperInfoFromJson(const Json::Value& entry)
{
    if (!entry.isObject())
        return std::nullopt;
    RDWallpaper::WallpaperInfo info;
    const Json::Value& number = entry[kScreenNumber];
    if (number.isUInt())
        info.screenNumber = number.asUInt();
    const Json::Value& url = entry[kOldDesktopImageUrl];
    if (url.isString())
        info.oldDesktopImageUrl = url.asString();
    const Json::Value& options = entry[kDesktopImageOptions];
    if (options.isObject()) {
        // Set even when the object has no members, so that empty options and absent options stay
        // distinct after reading back.
        info.desktopImageOptions.emplace();
        for (const std::string& name : options.getMemberNames())
            if (options[name].isString())
                (*info.desktopImageOptions)[name] = options[name].asString();
    }
    return info;
}

} // namespace

RDWallpaper::RDWallpaper(std::shared_ptr<rdhelper::ISettings> settings,
                               std::shared_ptr<rdplatform::DesktopPictures> pictures)
    : m_settings(std::move(settings)), m_pictures(std::move(pictures))
{
}

// Asks for the connected screens on each call, so a number saved earlier is checked against the
// present state. An unset number gives nothing.
std::optional<uint32_t> RDWallpaper::screenForID(std::optional<uint32_t> screenNumber) const
{
    if (!screenNumber)
        return std::nullopt;
    const std::vector<uint32_t> screens = m_pictures->Screens();
    if (std::find(screens.begin(), screens.end(), *screenNumber) == screens.end())
        return std::nullopt;
    return screenNumber;
}

bool RDWallpaper::removeWallpaper()
{
    // A second pass would record the replacement itself as the old picture, and restore would then
    // have nothing better to put back.
    if (m_settings->GetBool(key::WallpapersReplaced))
        return false;
    for (const uint32_t screen : m_pictures->Screens()) {
        WallpaperInfo info;
        info.screenNumber = screen;
        info.oldDesktopImageUrl = m_pictures->PictureUrl(screen);
        rdplatform::DesktopPictures::Options options;
        // The fill colour is erased before the copy, so neither the replacement nor the saved
        // entry carries it. The copy must come before the move, which leaves the current options
        // unspecified.
        if (auto current = m_pictures->PictureOptions(screen)) {
            current->erase(rdplatform::DesktopPictures::kFillColorOption);
            options = *current;
            info.desktopImageOptions = std::move(*current);
        }
        // A picture the desktop refuses is not reported; the entry is kept all the same.
        m_pictures->SetPicture(screen, defaultReplacementImageUrl, options);
        wallpaperInfos.push_back(std::move(info));
    }
    m_settings->SetProperty(key::WallpapersReplaced, true, false, rdhelper::ChangedByLogic);
    m_settings->SetProperty(key::Wallpapers, PlistRepresentation(wallpaperInfos), false, rdhelper::ChangedByLogic);
    return true;
}

bool RDWallpaper::restore()
{
    // Only the flag is cleared; the saved list stays in the settings, where forceRestoreWallpaper
    // can still read it.
    m_settings->SetProperty(key::WallpapersReplaced, false, false, rdhelper::ChangedByLogic);
    if (wallpaperInfos.empty())
        wallpaperInfos = ArrayForPlistRepresentation(m_settings->GetString(key::Wallpapers));
    // A screen is recognised by its picture's address, so defaultReplacementImageUrl must hold the
    // same value here as when the pictures were replaced; otherwise the screens are passed over.
    for (const WallpaperInfo& info : wallpaperInfos) {
        const auto screen = screenForID(info.screenNumber);
        if (!screen)
            continue;  // disconnected since
        // A picture the user chose meanwhile stays.
        if (m_pictures->PictureUrl(*screen) != defaultReplacementImageUrl)
            continue;
        m_pictures->SetPicture(*screen, info.oldDesktopImageUrl.value_or(kFallbackImageUrl),
                               info.desktopImageOptions.value_or(rdplatform::DesktopPictures::Options()));
    }
    return true;
}

bool RDWallpaper::restoreWallpaper()
{
    if (!m_settings->GetBool(key::WallpapersReplaced))
        return false;
    return restore();
}

// Ignores the flag, but restore still leaves alone each screen that shows something other than the
// replacement.
bool RDWallpaper::forceRestoreWallpaper()
{
    return restore();
}

bool RDWallpaper::RestoreForApplication(std::shared_ptr<rdhelper::ISettings> settings)
{
    // The temporary instance starts with an empty list, so restore takes the entries from the
    // settings.
    return RDWallpaper(std::move(settings)).forceRestoreWallpaper();
}

std::wstring RDWallpaper::PlistRepresentation(const std::vector<WallpaperInfo>& infos)
{
    // Typed as an array from the start, so that an empty list is written as [] and not as null,
    // which the reader would not accept as a list.
    Json::Value array(Json::arrayValue);
    for (const WallpaperInfo& info : infos) {
        Json::Value entry(Json::objectValue);
        // Unset fields are left out, not written as null: an entry with only screen number 7
        // becomes [{"ScreenNumber":7}].
        if (info.screenNumber)
            entry[kScreenNumber] = *info.screenNumber;
        if (info.oldDesktopImageUrl)
            entry[kOldDesktopImageUrl] = *info.oldDesktopImageUrl;
        if (info.desktopImageOptions) {
            Json::Value options(Json::objectValue);
            for (const auto& [name, value] : *info.desktopImageOptions)
                options[name] = value;
            entry[kDesktopImageOptions] = options;
        }
        array.append(entry);
    }
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return rdhelper::Utf8ToWString(Json::writeString(builder, array));
}

std::vector<RDWallpaper::WallpaperInfo> RDWallpaper::ArrayForPlistRepresentation(const std::wstring& text)
{
    Json::Value root;
    Json::CharReaderBuilder builder;
    std::string errors;
    const std::string utf8 = rdhelper::WStringToUtf8(text);
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    // Empty text, text that does not parse and JSON other than an array all give an empty list,
    // with which restore touches no screen.
    if (utf8.empty() || !reader->parse(utf8.data(), utf8.data() + utf8.size(), &root, &errors) || !root.isArray())
        return {};
    std::vector<WallpaperInfo> infos;
    // An element that is not an object is dropped by itself; the others are kept in their order.
    for (const Json::Value& entry : root)
        if (auto info = WallpaperInfoFromJson(entry))
            infos.push_back(std::move(*info));
    return infos;
}
