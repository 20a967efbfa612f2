#include "ui/account/AccountPictureUpload.h"

namespace rdgui {

struct AccountPictureUpload::Wiring {};

AccountPictureUpload::AccountPictureUpload() = default;
AccountPictureUpload::~AccountPictureUpload() = default;

std::shared_ptr<AccountPictureUpload> AccountPictureUpload::Create()
{
    return std::shared_ptr<AccountPictureUpload>(new AccountPictureUpload());
}

void AccountPictureUpload::UploadPicture(const rdbuddytypes::tAccountProperties&, const rdhelper::ByteArrayTuple&,
                                         const std::string&, ResultFunction result)
{
    if (result)
        result(PictureErrorCode::UploadFailed);
}

} // namespace rdgui
