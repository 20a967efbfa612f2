// The picture bridge's way to the process-wide picture cache.
#pragma once

#include "ui/qt/account/AccountPictureInterface.h"

namespace rdgui {

// Has no state of its own: each method looks the cache up again, so one object can outlive the
// cache and then answers with a null image or false.
class AccountPictureCacheSource : public IAccountPictureSource {
public:
    bool Exists() const override;
    QImage GetPicture(uint32_t accountId, const std::string& baseUrl, uint32_t size, uint32_t flags) override;
    bool UploadPicture(const rdbuddytypes::tAccountProperties& account, std::vector<uint8_t> jpeg,
                       std::function<void(PictureErrorCode code)> done) override;
    void SetLoggedInAccount(uint32_t accountId) override;
};

} // namespace rdgui
