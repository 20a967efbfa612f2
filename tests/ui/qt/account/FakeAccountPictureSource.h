// The picture cache as the views' tests see it: pictures of a plain colour by account, each
// question asked, and uploads recorded and answered with a code of the test's choosing (from a
// thread of its own, as the real upload answers). Lookups on the main thread only.
#pragma once

#include "gui/buddy/CBListRoot.h"
#include "ui/qt/account/AccountPictureInterface.h"

#include <QColor>
#include <QImage>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace rdtest {

class FakeAccountPictureSource : public rdgui::IAccountPictureSource {
public:
    using Question = std::tuple<uint32_t, std::string, uint32_t, uint32_t>;
    struct Upload {
        uint32_t accountId;
        std::vector<uint8_t> jpeg;
    };

    ~FakeAccountPictureSource() override
    {
        for (std::thread& thread : answering)
            thread.join();
    }

    bool Exists() const override { return exists; }
    QImage GetPicture(uint32_t accountId, const std::string& baseUrl, uint32_t size, uint32_t flags) override
    {
        asked.push_back({accountId, baseUrl, size, flags});
        const auto found = pictures.find(accountId);
        if (found == pictures.end())
            return {};
        QImage image(int(size * scale), int(size * scale), QImage::Format_ARGB32_Premultiplied);
        image.fill(found->second);
        return image;
    }
    bool UploadPicture(const rdbuddytypes::tAccountProperties& account, std::vector<uint8_t> jpeg,
                       std::function<void(rdgui::PictureErrorCode)> done) override
    {
        if (!exists)
            return false;
        std::lock_guard lock(mutex);
        uploads.push_back({account.accountId, std::move(jpeg)});
        answering.emplace_back([done = std::move(done), code = answer.load()] { done(code); });
        return true;
    }
    void SetLoggedInAccount(uint32_t accountId) override { loggedIn = accountId; }

    std::size_t UploadCount()
    {
        std::lock_guard lock(mutex);
        return uploads.size();
    }

    std::atomic<bool> exists{true};
    std::atomic<rdgui::PictureErrorCode> answer{rdgui::PictureErrorCode::NoError};
    // Pixels a point: the screen's scale factor that the cache fits pictures to.
    uint32_t scale = 1;
    std::map<uint32_t, QColor> pictures;
    std::vector<Question> asked;
    std::mutex mutex;
    std::vector<Upload> uploads;
    std::vector<std::thread> answering;
    uint32_t loggedIn = 0;
};

} // namespace rdtest
