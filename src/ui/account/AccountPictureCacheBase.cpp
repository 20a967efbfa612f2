#include "ui/account/AccountPictureCacheBase.h"

#include "ipc/CDeadlineTimer.h"
#include "ui/account/AccountPictureDownload.h"
#include "ui/account/AccountPictureUpload.h"

namespace rdgui {

AccountPictureCacheBase::AccountPictureCacheBase() = default;
AccountPictureCacheBase::~AccountPictureCacheBase() = default;

PictureHandle AccountPictureCacheBase::CreateTransformedPicture(PictureEntry&, const std::shared_ptr<rdhelper::ByteArrayTuple>&,
                                                                uint32_t, uint32_t, uint32_t, uint32_t)
{
    return {};
}

void AccountPictureCacheBase::Init() {}
void AccountPictureCacheBase::SetLoggedInAccount(uint32_t) {}

PictureHandle AccountPictureCacheBase::GetPicture(uint32_t, const std::string&, uint32_t, uint32_t)
{
    return {};
}

void AccountPictureCacheBase::UploadPicture(const rdbuddytypes::tAccountProperties&, const rdhelper::ByteArrayTuple&,
                                            const std::string&, PictureUploadCompletion, bool)
{
}

void AccountPictureCacheBase::Shutdown() {}

} // namespace rdgui
