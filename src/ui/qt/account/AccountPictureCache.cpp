#include "ui/qt/account/AccountPictureCache.h"

#include "ui/qt/kit/ScreenConfiguration.h"
#include "ui/qt/widgets/PictureContainer.h"

namespace rdgui {

std::shared_ptr<AccountPictureCache> AccountPictureCache::GetInstance()
{
    return {};
}

void AccountPictureCache::ShutdownInstance() {}

AccountPictureCache::AccountPictureCache(std::shared_ptr<ScreenConfiguration> screens) : m_screens(std::move(screens)) {}
AccountPictureCache::~AccountPictureCache() = default;

double AccountPictureCache::GetScaleFactorX() const { return 1.0; }
double AccountPictureCache::GetScaleFactorY() const { return 1.0; }

PictureHandle AccountPictureCache::CreatePicture(const std::shared_ptr<rdhelper::ByteArrayTuple>& data, uint32_t size,
                                                 const std::string&)
{
    return PictureContainer::CreateFromData(data, size);
}

PictureHandle AccountPictureCache::MirrorPicture(const PictureHandle& picture) { return picture; }
PictureHandle AccountPictureCache::ResizePicture(const PictureHandle& picture, uint32_t, uint32_t) { return picture; }
PictureHandle AccountPictureCache::GrayscalePicture(const PictureHandle& picture) { return picture; }
std::string AccountPictureCache::GetCachePath(uint32_t) { return {}; }
PictureHandle AccountPictureCache::CopyPicture(const PictureHandle& picture) { return picture; }

} // namespace rdgui
