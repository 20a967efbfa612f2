/*
 * Holds the process's one account picture cache and the picture operations it offers. GetInstance
 * makes the cache on first use and ShutdownInstance ends it for good; both change the shared state
 * under one lock but call into the cache outside it. The operations leave their source picture
 * unchanged and give back either the same handle or a new container.
 */
#include "ui/qt/account/AccountPictureCache.h"

#include "core/Logging.h"
#include "core/TextConversion.h"
#include "platform/Paths.h"
#include "ui/qt/kit/ScreenConfiguration.h"
#include "ui/qt/widgets/PictureContainer.h"

#include <QScreen>

#include <boost/format.hpp>

#include <filesystem>

namespace rdgui {

namespace {

// Allocated and never freed, so the lock can still be taken while the process's static objects are
// being destroyed.
std::mutex& InstanceLock()
{
    static std::mutex* const lock = new std::mutex;
    return *lock;
}

// Once shutDown is set the instance stays null, which keeps a late GetInstance from making a new
// cache; its callers must expect null.
struct InstanceState {
    std::shared_ptr<AccountPictureCache> instance;
    bool shutDown = false;
};

InstanceState& Instance()
{
    static InstanceState state;
    return state;
}

} // namespace

std::shared_ptr<AccountPictureCache> AccountPictureCache::GetInstance()
{
    InstanceState& state = Instance();
    {
        std::lock_guard lock(InstanceLock());
        if (state.instance || state.shutDown)
            return state.instance;
    }
    // Made and started without the lock: both subscribe to settings and signals and send to the
    // service, whose threads may ask for the cache while they hold their own locks. Of two made
    // at once, the first one stored is kept.
    auto made = std::make_shared<AccountPictureCache>(ScreenConfiguration::GetInstance());
    {
        std::lock_guard lock(InstanceLock());
        // Looked at again because another thread may have stored a cache or shut down meanwhile.
        // The one made here is then dropped without Init having run.
        if (state.instance || state.shutDown)
            return state.instance;
        state.instance = made;
    }
    made->Init();
    return made;
}

void AccountPictureCache::ShutdownInstance()
{
    std::shared_ptr<AccountPictureCache> instance;
    {
        std::lock_guard lock(InstanceLock());
        Instance().shutDown = true;
        // Moved out under the lock, so just one caller gets to shut the cache down, and Shutdown
        // itself runs with the lock free.
        instance = std::move(Instance().instance);
    }
    if (instance)
        instance->Shutdown();
}

AccountPictureCache::AccountPictureCache(std::shared_ptr<ScreenConfiguration> screens) : m_screens(std::move(screens)) {}

AccountPictureCache::~AccountPictureCache() = default;

double AccountPictureCache::GetScaleFactorX() const
{
    // Without an active screen the pictures are made for a plain one.
    const QScreen* screen = m_screens ? m_screens->GetActiveScreen() : nullptr;
    return screen ? screen->devicePixelRatio() : 1.0;
}

double AccountPictureCache::GetScaleFactorY() const
{
    return GetScaleFactorX();
}

PictureHandle AccountPictureCache::CreatePicture(const std::shared_ptr<rdhelper::ByteArrayTuple>& data, uint32_t size,
                                                 const std::string& mimeType)
{
    // Only these two exact types name a format; "image/jpg", for instance, passes null.
    const char* format = mimeType == "image/jpeg" ? "JPEG" : mimeType == "image/png" ? "PNG" : nullptr;
    return PictureContainer::CreateFromData(data, size, format);
}

PictureHandle AccountPictureCache::MirrorPicture(const PictureHandle& picture)
{
    return picture;
}

// Gives an empty handle for a missing or null image and the same handle when the size already
// fits. Proportions aren't kept: 200 x 100 asked for as 64 x 64 comes out squeezed.
PictureHandle AccountPictureCache::ResizePicture(const PictureHandle& picture, uint32_t width, uint32_t height)
{
    if (!picture || picture->GetImage().isNull())
        return {};
    const QImage image = picture->GetImage();
    if (image.width() == static_cast<int>(width) && image.height() == static_cast<int>(height))
        return picture;
    return std::make_shared<PictureContainer>(
        picture, image.scaled(static_cast<int>(width), static_cast<int>(height), Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
}

PictureHandle AccountPictureCache::GrayscalePicture(const PictureHandle& picture)
{
    if (!picture)
        return {};
    // In this format each pixel is one QRgb, which the cast below depends on. Writing through
    // scanLine detaches the image from the source's data.
    QImage image = picture->GetImage().convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            // qGray weighs the channels 11, 16 and 5 out of 32, so pure red becomes 255 * 11 / 32
            // = 87. Alpha is kept.
            const int gray = qGray(line[x]);
            line[x] = qRgba(gray, gray, gray, qAlpha(line[x]));
        }
    }
    return std::make_shared<PictureContainer>(picture, std::move(image));
}

// The base folder is worked out on the first call and reused; account 42 gets the entry "42" in
// it. Nothing is created on disk here.
std::string AccountPictureCache::GetCachePath(uint32_t accountId)
{
    std::lock_guard lock(m_pathLock);
    if (m_basePath.empty()) {
        m_basePath = (rdplatform::Paths::UserCacheFolder() / kCacheFolderName).wstring();
        RD_LOG(rdhelper::LogLevel::Verbose,
               boost::wformat(L"AccountPictureCache::GetCachePath: Using base path: %1%") % m_basePath);
    }
    return (std::filesystem::path(m_basePath) / std::to_string(accountId)).string();
}

// Shares the picture instead of duplicating its pixels.
PictureHandle AccountPictureCache::CopyPicture(const PictureHandle& picture)
{
    return picture;
}

} // namespace rdgui
