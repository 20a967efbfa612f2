#include "ui/account/AccountPictureDownload.h"

namespace rdgui {

class AccountPictureDownload::InternalState {};

AccountPictureDownload::AccountPictureDownload() = default;
AccountPictureDownload::~AccountPictureDownload() = default;

void AccountPictureDownload::DownloadPicture(const std::string&, PictureDownloadCompletion completion)
{
    if (completion)
        completion(false, {}, {});
}

} // namespace rdgui
