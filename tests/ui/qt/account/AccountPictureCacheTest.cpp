// The process-wide picture cache against the test picture host: sizes and forms, the whitelist,
// the bounded attempts, the disk cache across a restart, the release of unused bytes after two
// ticks of the clock, the own picture shown at once during its upload, and event 1060 on every
// change. Also the picture container the cache hands out.
#include "ui/qt/account/AccountPictureCache.h"

#include "core/TextConversion.h"
#include "gui/buddy/CBListRoot.h"
#include "ipc/CIOService.h"
#include "ipc/InterProcessBase.h"
#include "platform/MonotonicClock.h"
#include "session/CEventHub.h"
#include "session/CEventProperties.h"
#include "settings/UserSettingsKeys.h"
#include "support/Eventually.h"
#include "support/FakePictureServers.h"
#include "support/JpegTestImages.h"
#include "support/LogCapture.h"
#include "support/ScratchFolder.h"
#include "support/TestTlsAuthority.h"
#include "support/TestUserSettings.h"
#include "ui/account/AccountPictureDownload.h"
#include "ui/account/AccountPictureUpload.h"
#include "ui/qt/TestApplication.h"
#include "ui/qt/widgets/PictureContainer.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace picturecachetest {
namespace {

using namespace rdgui;

std::string Jpeg(uint32_t edge, uint8_t red = 200)
{
    const auto bytes = rdtest::EncodeJpeg(rdtest::SolidImage(edge, edge, red, 40, 40), 85, false);
    return std::string(bytes.begin(), bytes.end());
}

std::shared_ptr<rdhelper::ByteArrayTuple> Tuple(const std::string& bytes)
{
    auto tuple = std::make_shared<rdhelper::ByteArrayTuple>(rdhelper::ByteArrayTuple::Allocate(uint32_t(bytes.size())));
    std::copy(bytes.begin(), bytes.end(), tuple->data.get());
    return tuple;
}

class TestCache : public AccountPictureCache {
public:
    double GetScaleFactorX() const override { return scale; }
    double GetScaleFactorY() const override { return scale; }
    std::shared_ptr<rdhelper::ByteArrayTuple> HeldBytes(uint32_t account, uint32_t size)
    {
        std::lock_guard lock(m_mutex);
        return m_accounts[account].pictures[size].data;
    }
    void Tick() { OnReleaseTimer({}); }
    double scale = 1.0;
};

struct PictureCacheTest : ::testing::Test {
    PictureCacheTest()
    {
        rdtest::QtTestApplication::Ensure();
        setenv("XDG_CACHE_HOME", (scratch.Path() / "cache").c_str(), 1);
        const auto set = [&](const std::wstring& key, const std::string& value) {
            settings->SetValue(key, rdhelper::Utf8ToWString(value), true, rdhelper::ChangedByUser);
        };
        set(AccountPictureCacheBase::kPictureHostSetting, "127.0.0.1:" + std::to_string(host.Port()));
        set(AccountPictureDownload::kCaPathSetting, rdtest::TestTlsAuthority::Shared().AuthorityFile().string());
        rdshared::UserSettingsInstance.Set(settings);
        cache = std::make_shared<TestCache>();
        events = rdshared::CEventHub::GetInstance()->Connect(
            AccountPictureCacheBase::kPictureChangedEvent,
            [this](rdshared::eEventType, const std::shared_ptr<rdshared::CEventProperties>& properties) {
                std::lock_guard lock(m_lock);
                changed.push_back(properties->GetUInt(AccountPictureCacheBase::kPictureChangedAccountProperty));
            });
        for (const uint32_t size : {16, 64, 128, 256})
            host.SetPicture("/7/" + std::to_string(size) + ".jpg", Jpeg(size));
    }
    ~PictureCacheTest() override
    {
        cache->Shutdown();
        events.disconnect();
        rdshared::UserSettingsInstance.Reset();
        unsetenv("XDG_CACHE_HOME");
    }
    std::string Base(uint32_t account = 7) const { return host.Url("/" + std::to_string(account) + "/[size].jpg"); }
    // The picture once its download has announced it.
    PictureHandle Eventual(uint32_t account, const std::string& base, uint32_t size, uint32_t flags)
    {
        PictureHandle picture;
        rdtest::Eventually([&] { return (picture = cache->GetPicture(account, base, size, flags)) != nullptr; });
        return picture;
    }
    std::vector<uint32_t> Changed()
    {
        std::lock_guard lock(m_lock);
        return changed;
    }

    rdtest::ScratchFolder scratch;
    rdtest::ScopedConfigFolders folders;
    rdtest::FakePictureHost host;
    std::shared_ptr<rdtest::TestUserSettings> settings = std::make_shared<rdtest::TestUserSettings>();
    // Made once the settings hold the picture host and the test authority.
    std::shared_ptr<TestCache> cache;
    boost::signals2::scoped_connection events;
    std::mutex m_lock;
    std::vector<uint32_t> changed;
};

TEST(PictureContainerTest, MadeFromBytesAtTheEdgeAsked)
{
    rdtest::QtTestApplication::Ensure();
    const auto bytes = Tuple(Jpeg(64));
    EXPECT_EQ(PictureContainer::CreateFromData(bytes, 0)->GetImage().size(), QSize(64, 64));
    const auto sized = PictureContainer::CreateFromData(bytes, 48);
    EXPECT_EQ(sized->GetImage().size(), QSize(48, 48));
    EXPECT_EQ(sized->GetData(), bytes);
    EXPECT_FALSE(PictureContainer::CreateFromData(Tuple(""), 16));
    EXPECT_FALSE(PictureContainer::CreateFromData(Tuple("not a picture"), 16));
    EXPECT_FALSE(PictureContainer::CreateFromData(nullptr, 16));
    // The JPEG path of our own gives what the general reader gives; a wrong type still decodes.
    const QImage ours = PictureContainer::CreateFromData(bytes, 0, "JPEG")->GetImage();
    const QImage general = PictureContainer::CreateFromData(bytes, 0)->GetImage();
    ASSERT_EQ(ours.size(), general.size());
    for (const QPoint at : {QPoint(0, 0), QPoint(31, 17), QPoint(63, 63)})
        EXPECT_LE(std::abs(ours.pixelColor(at).red() - general.pixelColor(at).red()), 2);
    EXPECT_FALSE(PictureContainer::CreateFromData(Tuple("not a picture"), 16, "JPEG"));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    general.save(&buffer, "PNG");
    EXPECT_EQ(PictureContainer::CreateFromData(Tuple(png.toStdString()), 0, "JPEG")->GetImage().size(), QSize(64, 64));
    // A derived picture keeps its source's bytes alive.
    const PictureContainer derived(sized, QImage(2, 2, QImage::Format_ARGB32));
    EXPECT_EQ(derived.GetData(), bytes);
}

// A file of a few hundred bytes may claim a bitmap of gigabytes: such sides are refused before
// any row is allocated, in the JPEG path of our own and in the general reader.
TEST(PictureContainerTest, HugeClaimedSidesAreNotDecoded)
{
    rdtest::QtTestApplication::Ensure();
    std::string jpeg = Jpeg(16);
    const std::size_t frame = jpeg.find("\xff\xc0");
    ASSERT_NE(frame, std::string::npos);
    // The frame header's height and width, then the scan cut short: the decoder fills the rest.
    for (const std::size_t at : {frame + 5, frame + 7}) {
        jpeg[at] = char(5000 >> 8);
        jpeg[at + 1] = char(5000 & 0xff);
    }
    const std::size_t scan = jpeg.find("\xff\xda");
    ASSERT_NE(scan, std::string::npos);
    jpeg.resize(scan + 20);
    for (const char* format : {"JPEG", static_cast<const char*>(nullptr)})
        EXPECT_FALSE(PictureContainer::CreateFromData(Tuple(jpeg), 0, format)) << (format ? format : "any");

    const auto png = [](int width, int height) {
        QImage image(width, height, QImage::Format_Mono);
        image.fill(0);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return Tuple(bytes.toStdString());
    };
    const int largest = int(PictureContainer::kLargestSide);
    EXPECT_FALSE(PictureContainer::CreateFromData(png(largest + 1, 1), 0, "PNG"));
    EXPECT_FALSE(PictureContainer::CreateFromData(png(1, largest + 1), 0, "JPEG"));
    const auto edge = PictureContainer::CreateFromData(png(largest, 2), 0, "PNG");
    ASSERT_TRUE(edge);
    EXPECT_EQ(edge->GetImage().size(), QSize(largest, 2));
}

TEST(PictureCacheUrlTest, DownloadAddressesAndTheWhitelist)
{
    const std::pair<uint32_t, std::string> sizes[] = {{0, "[size]"}, {1, "16"}, {16, "16"}, {17, "64"}, {64, "64"},
                                                      {65, "128"}, {128, "128"}, {129, "256"}, {4000, "256"}};
    for (const auto& [size, text] : sizes)
        EXPECT_EQ(AccountPictureCacheBase::BuildDownloadURL("https://h/[size]/a[size].jpg", size),
                  size == 0 ? "https://h/[size]/a[size].jpg" : "https://h/" + text + "/a" + text + ".jpg");
    const std::regex pattern(AccountPictureCacheBase::BuiltInUrlPattern("pics.example.com"));
    const std::pair<const char*, bool> urls[] = {
        {"https://pics.example.com/7/[size].jpg?a=b&c=%2F#x", true},
        {"https://pics.example.com/", true},
        {"http://pics.example.com/7.jpg", false},
        {"https://picsXexample.com/7.jpg", false},
        {"https://pics.example.com.evil/7.jpg", false},
        {"https://pics.example.com@evil/7.jpg", false},
        {"https://pics.example.com/a b", false},
        {"https://pics.example.com/%zz", false},
    };
    for (const auto& [url, allowed] : urls)
        EXPECT_EQ(std::regex_match(url, pattern), allowed) << url;
}

TEST_F(PictureCacheTest, SizesFormsAndEvents)
{
    cache->scale = 2.0;
    // Size 16 fitted to a screen of factor 2 is fetched as 64 and drawn at 32.
    const PictureHandle fitted = Eventual(7, Base(), 16, AccountPictureFitToScreen);
    ASSERT_TRUE(fitted);
    EXPECT_EQ(fitted->GetImage().size(), QSize(32, 32));
    EXPECT_EQ(host.RequestedPaths(), std::vector<std::string>{"/7/64.jpg"});
    // The event follows the stored picture.
    EXPECT_TRUE(rdtest::Eventually([&] { return Changed() == std::vector<uint32_t>{7}; }));
    // A held form is handed out again; another form is made from the same bytes.
    EXPECT_EQ(cache->GetPicture(7, Base(), 16, AccountPictureFitToScreen), fitted);
    const PictureHandle gray = cache->GetPicture(7, Base(), 16, AccountPictureFitToScreen | AccountPictureGrayed);
    ASSERT_TRUE(gray);
    const QRgb pixel = gray->GetImage().pixel(5, 5);
    EXPECT_EQ(qRed(pixel), qGreen(pixel));
    EXPECT_EQ(qGreen(pixel), qBlue(pixel));
    cache->scale = 1.0;
    EXPECT_EQ(Eventual(7, Base(), 128, AccountPictureFitToScreen)->GetImage().size(), QSize(128, 128));
    EXPECT_EQ(host.RequestedPaths().size(), 2u);

    // A new address replaces the pictures; the old one never comes back.
    host.SetPicture("/8/64.jpg", Jpeg(64, 10));
    const std::string second = host.Url("/8/[size].jpg");
    ASSERT_TRUE(Eventual(7, second, 64, 0));
    EXPECT_EQ(cache->GetPicture(7, Base(), 64, 0)->GetImage().pixelColor(3, 3).red() < 50, true);
    EXPECT_EQ(host.RequestedPaths().back(), "/8/64.jpg");
    EXPECT_TRUE(rdtest::Eventually([&] { return Changed() == std::vector<uint32_t>{7, 7, 7}; }));
    EXPECT_FALSE(cache->GetPicture(0, Base(), 64, 0));
    EXPECT_FALSE(cache->GetPicture(7, "", 64, 0));
}

TEST_F(PictureCacheTest, RefusedAddressesAndFailedDownloadsAreBounded)
{
    rdtest::LogCapture log(200);
    EXPECT_FALSE(cache->GetPicture(9, "https://elsewhere.example/9/[size].jpg", 64, 0));
    EXPECT_NE(log.Text().find("AccountPictureCacheBase::DownloadPicture. Denied account picture [9] download from "
                              "https://elsewhere.example/9/[size].jpg"),
              std::string::npos);

    // At most five attempts, each after the one before has failed.
    const auto attempts = [&](std::size_t count, std::chrono::seconds limit) {
        return rdtest::Eventually(
            [&] {
                EXPECT_FALSE(cache->GetPicture(5, Base(5), 64, 0));
                return host.RequestedPaths().size() >= count;
            },
            limit);
    };
    for (std::size_t attempt = 1; attempt <= 5; ++attempt)
        ASSERT_TRUE(attempts(attempt, std::chrono::seconds(20)));
    EXPECT_FALSE(attempts(6, std::chrono::seconds(1)));

    // Bytes that do not make a picture are not taken.
    host.SetPicture("/6/64.jpg", "not a jpeg");
    cache->GetPicture(6, Base(6), 64, 0);
    ASSERT_TRUE(host.WaitForRequests(6));
    EXPECT_FALSE(rdtest::Eventually([&] { return cache->HeldBytes(6, 64) != nullptr; }, std::chrono::seconds(1)));
    EXPECT_TRUE(Changed().empty());
}

TEST_F(PictureCacheTest, AddressesThatCouldLeadElsewhereAreRefused)
{
    rdtest::LogCapture log(200);
    // A partner's address of any length: refused, not matched (the match would overflow the stack).
    const std::string prefix = Base() + "?";
    const std::string longest = prefix + std::string(AccountPictureCacheBase::kMaxBaseUrlLength - prefix.size(), 'a');
    EXPECT_FALSE(cache->GetPicture(7, longest + std::string(100000, 'a'), 64, 0));
    EXPECT_NE(log.Text().find("Denied account picture [7] download from"), std::string::npos);
    // One of the longest accepted is matched and fetched.
    EXPECT_FALSE(cache->GetPicture(8, longest, 64, 0));
    ASSERT_TRUE(host.WaitForRequests(1));
    EXPECT_EQ(host.RequestedPaths().front().substr(0, 10), "/7/64.jpg?");

    // Without a picture host nothing matches: "https:///" followed by a host would reach that host.
    settings->SetValue(AccountPictureCacheBase::kPictureHostSetting, std::wstring(), true, rdhelper::ChangedByUser);
    EXPECT_EQ(AccountPictureCacheBase::BuiltInUrlPattern(""), "");
    EXPECT_FALSE(cache->GetPicture(9, "https:///127.0.0.1:" + std::to_string(host.Port()) + "/7/[size].jpg", 64, 0));
    EXPECT_NE(log.Text().find("Denied account picture [9] download from"), std::string::npos);
    EXPECT_EQ(host.RequestedPaths().size(), 1u);
}

TEST_F(PictureCacheTest, PicturesComeFromDiskAfterARestartAndLeaveMemoryAfterTwoTicks)
{
    cache->SetLoggedInAccount(1);
    ASSERT_TRUE(Eventual(7, Base(), 64, 0));
    cache->Shutdown();
    const auto folder = scratch.Path() / "cache" / "rondelmark" / "AccountPictureCache" / "1";
    ASSERT_TRUE(std::filesystem::exists(folder / "pictures.cache"));

    cache = std::make_shared<TestCache>();
    cache->SetLoggedInAccount(1);
    PictureHandle picture = cache->GetPicture(7, Base(), 64, 0);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->GetImage().size(), QSize(64, 64));
    EXPECT_EQ(host.RequestedPaths().size(), 1u);

    // Held bytes stay; unheld ones go on the second tick, and come back from the file.
    cache->Tick();
    cache->Tick();
    EXPECT_TRUE(cache->HeldBytes(7, 64));
    picture.reset();
    cache->Tick();
    EXPECT_TRUE(cache->HeldBytes(7, 64));
    cache->Tick();
    EXPECT_FALSE(cache->HeldBytes(7, 64));
    EXPECT_TRUE(cache->GetPicture(7, Base(), 64, 0));
    EXPECT_EQ(host.RequestedPaths().size(), 1u);

    // Logging another account in over this one changes nothing.
    cache->SetLoggedInAccount(2);
    EXPECT_TRUE(cache->HeldBytes(7, 64));
}

TEST_F(PictureCacheTest, TheOwnPictureShowsAtOnceWhileItUploads)
{
    std::atomic<int> done{-1};
    rdbuddytypes::tAccountProperties account;
    account.accountId = 7;
    const auto bytes = Tuple(Jpeg(300, 10));
    ASSERT_TRUE(Eventual(7, Base(), 64, 0));
    ASSERT_TRUE(rdtest::Eventually([&] { return Changed().size() == 1; }));
    const std::size_t events = Changed().size();
    // The upload's own steps wait behind this until the test has looked.
    std::promise<void> gate;
    boost::asio::post(*rdhelper::CIOService::GetIOService(), [wait = gate.get_future().share()] { wait.wait(); });
    cache->UploadPicture(account, *bytes, "image/jpeg", [&](PictureErrorCode code) { done = int(code); }, true);
    EXPECT_EQ(Changed().size(), events + 1);
    for (const uint32_t size : {16u, 64u, 128u, 256u}) {
        const PictureHandle own = cache->GetPicture(7, Base(), size, 0);
        ASSERT_TRUE(own) << size;
        EXPECT_EQ(own->GetImage().size(), QSize(int(size), int(size)));
        EXPECT_LT(own->GetImage().pixelColor(3, 3).red(), 50);
    }
    // During the upload another address neither replaces the pictures nor is fetched.
    EXPECT_TRUE(cache->GetPicture(7, host.Url("/9/[size].jpg"), 64, 0));
    gate.set_value();

    // Without a signed-in account the upload fails; the small sizes are fetched again afterwards.
    ASSERT_TRUE(rdtest::Eventually([&] { return done != -1; }));
    EXPECT_EQ(done, int(PictureErrorCode::UploadFailed));
    ASSERT_TRUE(rdtest::Eventually([&] { return host.RequestedPaths().size() == 3; }));
    const std::vector<std::string> paths = host.RequestedPaths();
    EXPECT_EQ(std::vector<std::string>(paths.begin() + 1, paths.end()), (std::vector<std::string>{"/7/16.jpg", "/7/64.jpg"}));
}

TEST_F(PictureCacheTest, AnEntryWaitingForItsDownloadStartsNoOther)
{
    host.SetHold(true);
    for (int ask = 0; ask < 3; ++ask)
        EXPECT_FALSE(cache->GetPicture(7, Base(), 64, 0));
    ASSERT_TRUE(host.WaitForRequests(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_FALSE(cache->GetPicture(7, Base(), 64, 0));
    EXPECT_EQ(host.RequestedPaths(), std::vector<std::string>{"/7/64.jpg"});
}

// Views that hear of a change ask for pictures again, on whatever thread they are: the cache
// announces each change with its lock let go, so that such a question never waits on it.
TEST_F(PictureCacheTest, AViewThatHearsOfAChangeCanAskAgainFromAnotherThread)
{
    std::mutex lock;
    std::vector<std::future<void>> asks;
    std::atomic<int> heard{0}, waited{0};
    boost::signals2::scoped_connection again = rdshared::CEventHub::GetInstance()->Connect(
        AccountPictureCacheBase::kPictureChangedEvent, [&](rdshared::eEventType, const std::shared_ptr<rdshared::CEventProperties>&) {
            auto ask = std::async(std::launch::async, [&] { cache->GetPicture(7, Base(), 64, 0); });
            if (ask.wait_for(std::chrono::seconds(2)) != std::future_status::ready)
                ++waited;
            ++heard;
            // Kept until the test ends: one left waiting on the lock must not be waited for here.
            std::lock_guard held(lock);
            asks.push_back(std::move(ask));
        });
    // Signed in, the own new picture shown, the failed upload's pictures fetched again.
    cache->SetLoggedInAccount(1);
    std::atomic<bool> done{false};
    rdbuddytypes::tAccountProperties account;
    account.accountId = 7;
    cache->UploadPicture(account, *Tuple(Jpeg(300, 10)), "image/jpeg", [&](PictureErrorCode) { done = true; }, true);
    ASSERT_TRUE(rdtest::Eventually([&] { return done && heard >= 3; }));
    EXPECT_EQ(waited, 0);
}

} // namespace
} // namespace picturecachetest
