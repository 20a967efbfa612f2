/*
 * Passes the bridge's requests on to the process-wide picture cache and keeps nothing between
 * calls. Each call fetches the instance again and holds its own reference until it returns, so a
 * shut-down on another thread can't destroy the cache in the middle of a call. Where no instance
 * is left, the answer is a null image, false or no action.
 */
#include "ui/qt/account/AccountPictureCacheSource.h"

#include "core/ByteArrayTuple.h"
#include "gui/buddy/CBListRoot.h"
#include "ui/account/PictureErrorCode.h"
#include "ui/qt/account/AccountPictureCache.h"
#include "ui/qt/widgets/PictureContainer.h"

#include <cstring>

namespace rdgui {

// Not a pure query: the first GetInstance makes the cache, so asking here can start it.
bool AccountPictureCacheSource::Exists() const { return AccountPictureCache::GetInstance() != nullptr; }

QImage AccountPictureCacheSource::GetPicture(uint32_t accountId, const std::string& baseUrl, uint32_t size,
                                             uint32_t flags)
{
    const std::shared_ptr<AccountPictureCache> cache = AccountPictureCache::GetInstance();
    if (!cache)
        return {};
    const PictureHandle picture = cache->GetPicture(accountId, baseUrl, size, flags);
    return picture ? picture->GetImage() : QImage();
}

bool AccountPictureCacheSource::UploadPicture(const rdbuddytypes::tAccountProperties& account,
                                              std::vector<uint8_t> jpeg, std::function<void(PictureErrorCode code)> done)
{
    const std::shared_ptr<AccountPictureCache> cache = AccountPictureCache::GetInstance();
    // Leaves before done is moved on, so done is dropped without a call and false is the caller's
    // only answer.
    if (!cache)
        return false;
    rdhelper::ByteArrayTuple bytes = rdhelper::ByteArrayTuple::Allocate(uint32_t(jpeg.size()));
    // An empty vector may return a null data pointer, which memcpy must not get even for zero
    // bytes.
    if (!jpeg.empty())
        std::memcpy(bytes.data.get(), jpeg.data(), jpeg.size());
    cache->UploadPicture(account, bytes, accountpictureupload::kMimeType,
                         std::move(done), true);
    return true;
}

void AccountPictureCacheSource::SetLoggedInAccount(uint32_t accountId)
{
    if (const std::shared_ptr<AccountPictureCache> cache = AccountPictureCache::GetInstance())
        cache->SetLoggedInAccount(accountId);
}

} // namespace rdgui
