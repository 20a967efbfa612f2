// The upload of the own account picture from the interface: which images are refused, how a picture
// is squared and compressed below the upload's limit, and how the caller hears the result (on the
// main thread, once, with the code's texts).
#include "ui/qt/account/AccountPictureInterface.h"
#include "ui/qt/account/AccountPictureUploadData.h"

#include "gui/buddy/CBListRoot.h"
#include "gui/shell/GuiSingletons.h"
#include "ui/kit/CMainThreadCall.h"
#include "ui/qt/kit/QtMainThreadLoop.h"
#include "ui/qt/TestApplication.h"

#include "support/Eventually.h"
#include "ui/qt/account/FakeAccountPictureSource.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPainter>
#include <QRandomGenerator>
#include <QThread>

#include <atomic>
#include <mutex>

namespace accountpictureinterfaceuploadtest {
namespace {

using rdgui::AccountPictureError;
using rdgui::AccountPictureInterface;
using rdgui::PictureErrorCode;
namespace up = rdgui::accountpictureupload;

// Noise is what JPEG compresses worst: the loop has to go below the first qualities.
QImage Noise(int width, int height, uint32_t seed = 7)
{
    QImage image(width, height, QImage::Format_RGB32);
    QRandomGenerator random(seed);
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x)
            line[x] = 0xff000000u | (random.generate() & 0xffffffu);
    }
    return image;
}

QImage Plain(int width, int height, QColor color = Qt::darkCyan)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(color);
    return image;
}

QImage Decoded(const std::vector<uint8_t>& jpeg)
{
    return QImage::fromData(jpeg.data(), int(jpeg.size()), "JPEG");
}

TEST(AccountPictureUploadDataTest, SidesOutsideTheLimitsAreRefused)
{
    struct Case {
        int width, height;
        PictureErrorCode code;
    } const cases[] = {
        {119, 500, PictureErrorCode::ResolutionTooSmall}, {500, 119, PictureErrorCode::ResolutionTooSmall},
        {500, 6001, PictureErrorCode::ResolutionTooBig},  {6001, 500, PictureErrorCode::ResolutionTooBig},
        // Too small wins over too big.
        {6001, 100, PictureErrorCode::ResolutionTooSmall}, {120, 120, PictureErrorCode::NoError},
        {6000, 6000, PictureErrorCode::NoError},
    };
    for (const Case& c : cases)
        EXPECT_EQ(rdgui::CheckAccountPictureSides(c.width, c.height), c.code) << c.width << " x " << c.height;
}

TEST(AccountPictureUploadDataTest, PicturesAreSquaredAndScaledToTheSentSide)
{
    rdtest::EnsureApplication();
    struct Case {
        int width, height, side;
    } const cases[] = {{120, 120, 120}, {300, 200, 300}, {200, 300, 300}, {3000, 3000, 2048}, {2048, 2048, 2048}};
    for (const Case& c : cases) {
        const rdgui::AccountPictureUploadData data = rdgui::AccountPictureDataToUpload(Plain(c.width, c.height));
        ASSERT_EQ(data.error, PictureErrorCode::NoError) << c.width << " x " << c.height;
        const QImage sent = Decoded(data.jpeg);
        EXPECT_EQ(sent.size(), QSize(c.side, c.side)) << c.width << " x " << c.height;
    }
    EXPECT_EQ(rdgui::AccountPictureDataToUpload(QImage()).error, PictureErrorCode::NoImage);
    EXPECT_EQ(rdgui::AccountPictureDataToUpload(Plain(119, 500)).error, PictureErrorCode::ResolutionTooSmall);
}

TEST(AccountPictureUploadDataTest, SquaringKeepsTheMiddleAndFlattensTransparency)
{
    rdtest::EnsureApplication();
    // Red bands left and right of a blue middle: the square is the middle.
    QImage wide = Plain(300, 100, Qt::red);
    QPainter(&wide).fillRect(100, 0, 100, 100, Qt::blue);
    const QImage square = rdgui::SquaredImageResizedToMaxSideLength(wide, 2048);
    ASSERT_EQ(square.size(), QSize(300, 300));
    EXPECT_EQ(square.pixelColor(5, 150), QColor(Qt::blue));
    EXPECT_EQ(square.pixelColor(294, 150), QColor(Qt::blue));

    QImage clear(200, 200, QImage::Format_ARGB32);
    clear.fill(Qt::transparent);
    EXPECT_EQ(rdgui::SquaredImageResizedToMaxSideLength(clear, 2048).pixelColor(100, 100), QColor(Qt::white));
}

TEST(AccountPictureUploadDataTest, ALargeNoisyPictureBecomesA2048SquareOfAtMostOneMebibyte)
{
    rdtest::EnsureApplication();
    const QImage picture = Noise(3000, 2000);
    // At the first quality it does not fit: the loop is what makes it.
    ASSERT_GT(rdgui::EncodeAccountPictureJpeg(rdgui::SquaredImageResizedToMaxSideLength(picture, 2048),
                                              up::kDefaultQuality)
                  .size(),
              up::kLargestData);
    const rdgui::AccountPictureUploadData data = rdgui::AccountPictureDataToUpload(picture);
    ASSERT_EQ(data.error, PictureErrorCode::NoError);
    EXPECT_LE(data.jpeg.size(), up::kLargestData);
    EXPECT_EQ(Decoded(data.jpeg).size(), QSize(2048, 2048));
}

TEST(AccountPictureUploadDataTest, TheSizeLoopStopsAtTheFirstResultWithinTheLimit)
{
    struct Case {
        const char* what;
        std::vector<std::size_t> sizes;
        std::vector<int> asked;
        bool fits;
    } const cases[] = {
        {"exactly the limit at first", {up::kLargestData}, {90}, true},
        {"one byte more", {up::kLargestData + 1, up::kLargestData}, {90, 70}, true},
        {"fits at 0.3", {2000000, 2000000, 2000000, 2000000, 2000000, 1000}, {90, 70, 60, 50, 40, 30}, true},
        {"never fits", std::vector<std::size_t>(8, up::kLargestData + 1), {90, 70, 60, 50, 40, 30, 20, 10}, false},
        // An encoder that fails gives nothing to send.
        {"encoder fails", std::vector<std::size_t>(8, 0), {90, 70, 60, 50, 40, 30, 20, 10}, false},
    };
    for (const Case& c : cases) {
        std::vector<int> asked;
        const auto result = rdgui::CompressToUploadLimit([&](int quality) {
            const std::size_t size = c.sizes.at(asked.size());
            asked.push_back(quality);
            return std::vector<uint8_t>(size, 0xab);
        });
        EXPECT_EQ(asked, c.asked) << c.what;
        ASSERT_EQ(result.has_value(), c.fits) << c.what;
        if (result)
            EXPECT_EQ(result->size(), c.sizes[c.asked.size() - 1]) << c.what;
    }
}

struct Result {
    int calls = 0;
    bool success = false;
    std::optional<AccountPictureError> error;
    bool onMainThread = false;
};

class AccountPictureInterfaceUploadTest : public testing::Test {
protected:
    AccountPictureInterfaceUploadTest()
    {
        rdtest::EnsureApplication();
        rdgui::CMainThreadCall::SetLoop(loop);
        root->SetLoggedInAccount(4711, 0, 0, L"account one");
        rdbuddytypes::tAccountProperties record = root->GetAccountData();
        record.accountId = 4711;
        root->SetAccountData(record);
        rdgui::ListRootInstance.Set(root);
    }
    ~AccountPictureInterfaceUploadTest() override
    {
        rdgui::ListRootInstance.Reset();
        rdgui::CMainThreadCall::SetLoop(nullptr);
    }

    AccountPictureInterface::UploadFinished Into(Result& result)
    {
        return [&result](bool success, const std::optional<AccountPictureError>& error) {
            ++result.calls;
            result.success = success;
            result.error = error;
            result.onMainThread = QThread::currentThread() == qApp->thread();
        };
    }

    // Pumps the main thread until the result came, then a little more to show it comes once.
    void WaitFor(const Result& result)
    {
        ASSERT_TRUE(rdtest::Eventually([&] {
            QApplication::processEvents();
            return result.calls > 0;
        }));
        QApplication::processEvents();
    }

    std::shared_ptr<rdgui::QtMainThreadLoop> loop = std::make_shared<rdgui::QtMainThreadLoop>();
    std::shared_ptr<rdgui::CBListRoot> root = std::make_shared<rdgui::CBListRoot>();
    std::shared_ptr<rdtest::FakeAccountPictureSource> source = std::make_shared<rdtest::FakeAccountPictureSource>();
    AccountPictureInterface bridge{source};
};

TEST_F(AccountPictureInterfaceUploadTest, AGoodPictureGoesToTheCacheAndSucceedsOnTheMainThread)
{
    Result result;
    bridge.uploadAccountPicture(Plain(640, 480), Into(result));
    EXPECT_EQ(bridge.runningUploads(), 1u);
    WaitFor(result);
    EXPECT_EQ(result.calls, 1);
    EXPECT_TRUE(result.success);
    EXPECT_FALSE(result.error);
    EXPECT_TRUE(result.onMainThread);
    EXPECT_EQ(bridge.runningUploads(), 0u);
    std::lock_guard lock(source->mutex);
    ASSERT_EQ(source->uploads.size(), 1u);
    EXPECT_EQ(source->uploads[0].accountId, 4711u);
    EXPECT_EQ(Decoded(source->uploads[0].jpeg).size(), QSize(640, 640));
}

TEST_F(AccountPictureInterfaceUploadTest, FailuresReachTheCallerWithTheirCodeAndTexts)
{
    struct Case {
        const char* what;
        QImage image;
        bool withRoot, withCache;
        PictureErrorCode answer, code;
        const wchar_t* suggestion;
        bool reachesCache;
    } const cases[] = {
        {"too small", Plain(119, 500), true, true, PictureErrorCode::NoError, PictureErrorCode::ResolutionTooSmall,
         L"The picture is too small. Please choose a picture of at least 120 by 120 pixels.", false},
        {"too big", Plain(500, 6001), true, true, PictureErrorCode::NoError, PictureErrorCode::ResolutionTooBig,
         L"The picture is too large. Please choose a picture of at most 6000 by 6000 pixels.", false},
        {"no contacts list", Plain(200, 200), false, true, PictureErrorCode::NoError, PictureErrorCode::UploadFailed,
         L"The picture could not be uploaded. Please try again later.", false},
        {"cache shut down", Plain(200, 200), true, false, PictureErrorCode::NoError, PictureErrorCode::UploadFailed,
         L"The picture could not be uploaded. Please try again later.", false},
        {"time-out of the upload", Plain(200, 200), true, true, PictureErrorCode::UploadTimeout,
         PictureErrorCode::UploadTimeout, L"The server did not answer in time. Please try again later.", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.withRoot ? rdgui::ListRootInstance.Set(root) : rdgui::ListRootInstance.Reset();
        source->exists = c.withCache;
        source->answer = c.answer;
        const std::size_t before = source->UploadCount();
        Result result;
        bridge.uploadAccountPicture(c.image, Into(result));
        // Never at once on the calling thread.
        EXPECT_EQ(result.calls, 0);
        WaitFor(result);
        EXPECT_EQ(result.calls, 1);
        EXPECT_FALSE(result.success);
        EXPECT_TRUE(result.onMainThread);
        ASSERT_TRUE(result.error);
        EXPECT_EQ(result.error->code, c.code);
        EXPECT_EQ(result.error->description, QStringLiteral("Error"));
        EXPECT_EQ(result.error->recoverySuggestion, QString::fromWCharArray(c.suggestion));
        EXPECT_EQ(source->UploadCount() - before, c.reachesCache ? 1u : 0u);
        EXPECT_EQ(bridge.runningUploads(), 0u);
    }
}

TEST_F(AccountPictureInterfaceUploadTest, NoImageIsReportedAtOnceOnTheCallingThread)
{
    Result result;
    bridge.uploadAccountPicture(QImage(), Into(result));
    EXPECT_EQ(result.calls, 1);
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->code, PictureErrorCode::NoImage);
    EXPECT_EQ(bridge.runningUploads(), 0u);
    EXPECT_FALSE(AccountPictureInterface::errorWithPictureErrorCode(PictureErrorCode::NoError));
}

TEST_F(AccountPictureInterfaceUploadTest, ABridgeGoneBeforeTheAnswerCallsNothing)
{
    Result result;
    {
        AccountPictureInterface shortLived(source);
        shortLived.uploadAccountPicture(Noise(1500, 1500), Into(result));
    }
    // The conversion may have been dropped or the answer found no bridge: either way, silence.
    for (int i = 0; i < 20; ++i)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(result.calls, 0);
}

} // namespace
} // namespace accountpictureinterfaceuploadtest
