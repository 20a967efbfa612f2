#include "platform/DesktopPictures.h"

#include <mutex>

namespace rdplatform {

namespace {

class NoDesktopPictures : public DesktopPictures {
public:
    std::vector<uint32_t> Screens() const override { return {}; }
    std::optional<std::string> PictureUrl(uint32_t) const override { return std::nullopt; }
    std::optional<Options> PictureOptions(uint32_t) const override { return std::nullopt; }
    bool SetPicture(uint32_t, const std::string&, const Options&) override { return false; }
};

std::mutex g_desktopPicturesMutex;
std::shared_ptr<DesktopPictures> g_desktopPictures;

} // namespace

std::shared_ptr<DesktopPictures> DesktopPictures::Current()
{
    std::lock_guard lock(g_desktopPicturesMutex);
    if (!g_desktopPictures)
        g_desktopPictures = std::make_shared<NoDesktopPictures>();
    return g_desktopPictures;
}

void DesktopPictures::Set(std::shared_ptr<DesktopPictures> pictures)
{
    std::lock_guard lock(g_desktopPicturesMutex);
    g_desktopPictures = std::move(pictures);
}

} // namespace rdplatform
