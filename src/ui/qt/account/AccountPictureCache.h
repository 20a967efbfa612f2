// The one account picture cache of the GUI process: the cache's logic with Qt images, the
// screen's scale factor and the folders under the user's cache folder
// ($XDG_CACHE_HOME/rondelmark/AccountPictureCache/<account ID>).
#pragma once

#include "ui/account/AccountPictureCacheBase.h"

#include <memory>
#include <mutex>
#include <string>

namespace rdgui {

class ScreenConfiguration;

class AccountPictureCache : public AccountPictureCacheBase {
public:
    static constexpr const char* kCacheFolderName = "AccountPictureCache";

    // Made by the first call; empty once ShutdownInstance has run.
    static std::shared_ptr<AccountPictureCache> GetInstance();
    // Called by the shell at shut-down: takes the instance away, then shuts it down.
    static void ShutdownInstance();

    explicit AccountPictureCache(std::shared_ptr<ScreenConfiguration> screens = nullptr);
    ~AccountPictureCache() override;

    double GetScaleFactorX() const override;
    double GetScaleFactorY() const override;
    PictureHandle CreatePicture(const std::shared_ptr<rdhelper::ByteArrayTuple>& data, uint32_t size,
                                const std::string& mimeType) override;
    PictureHandle MirrorPicture(const PictureHandle& picture) override;
    PictureHandle ResizePicture(const PictureHandle& picture, uint32_t width, uint32_t height) override;
    PictureHandle GrayscalePicture(const PictureHandle& picture) override;
    std::string GetCachePath(uint32_t accountId) override;
    PictureHandle CopyPicture(const PictureHandle& picture) override;

private:
    std::shared_ptr<ScreenConfiguration> m_screens;
    std::mutex m_pathLock;
    std::wstring m_basePath;
};

} // namespace rdgui
