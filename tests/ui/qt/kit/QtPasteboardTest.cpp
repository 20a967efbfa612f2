#include "ui/qt/TestApplication.h"
#include "ui/qt/kit/QtMainThreadLoop.h"
#include "ui/qt/kit/QtPasteboard.h"

#include "clipboard/ClipboardRecords.h"
#include "core/TextConversion.h"
#include "support/Eventually.h"
#include "ui/kit/CMainThreadCall.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImage>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace qtpasteboardtest {
namespace {

using Bytes = rdplatform::IPasteboard::Bytes;
using rdgui::QtPasteboard;

Bytes Encoded(const QImage& image, const char* format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, 100);
    return Bytes(bytes.begin(), bytes.end());
}

QImage Decoded(const std::optional<Bytes>& bytes, const char* format)
{
    if (!bytes)
        return {};
    return QImage::fromData(QByteArray(reinterpret_cast<const char*>(bytes->data()), qsizetype(bytes->size())), format)
        .convertToFormat(QImage::Format_RGB32);
}

QImage Picture()
{
    QImage image(4, 2, QImage::Format_RGB32);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x)
            image.setPixel(x, y, qRgb(60 * x, 120 * y, 30));
    return image;
}

Bytes BytesOf(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

// Runs the main loop until `done`, at most 20 seconds.
void RunLoopUntil(const std::function<bool()>& done)
{
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, [&] {
        if (done())
            QCoreApplication::exit(0);
    });
    check.start(5);
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    guard.start(20000);
    EXPECT_EQ(QCoreApplication::exec(), 0);
}

TEST(QtPasteboard, AWrittenItemOffersItsFormatsAndProducesThePromisedOnesOnRequest)
{
    rdtest::EnsureApplication();
    QtPasteboard pasteboard;
    const int64_t before = pasteboard.ChangeCount();
    const Bytes png = Encoded(Picture(), "PNG");
    int provided = 0;
    rdplatform::IPasteboard::Item item;
    // The mark of a partner's content is a format named in reverse-DNS form, without a '/'.
    const std::string marker = rdhelper::WStringToUtf8(rddatatransceiver::kClipboardInformationMarkerType);
    item.data = {{rdplatform::IPasteboard::kPlainTextType, BytesOf("hi\nthere")},
                 {"application/x-marker", {1, 2}},
                 {marker, {3}}};
    item.promisedTypes = {"image/png"};
    item.provider = [&](const std::string& type) -> std::optional<Bytes> {
        ++provided;
        return type == "image/png" ? std::optional<Bytes>(png) : std::nullopt;
    };
    pasteboard.WriteItem(std::move(item));
    EXPECT_TRUE(rdtest::Eventually([&] {
        QCoreApplication::processEvents();
        return pasteboard.ChangeCount() > before;
    }));

    // The plain text stands once, under its UTF-8 name, whatever Qt calls it as well.
    EXPECT_EQ(pasteboard.Types(),
              (std::vector<std::string>{"text/plain;charset=utf-8", "application/x-marker", marker, "image/png"}));
    EXPECT_TRUE(pasteboard.HasType(marker));
    EXPECT_EQ(pasteboard.Data(marker), (Bytes{3}));
    EXPECT_EQ(provided, 0);
    EXPECT_EQ(pasteboard.Text(), "hi\nthere");
    EXPECT_EQ(pasteboard.Data("application/x-marker"), (Bytes{1, 2}));
    EXPECT_EQ(pasteboard.Data("image/png"), png);
    EXPECT_EQ(provided, 1);
    EXPECT_EQ(pasteboard.ImageAsPng("image/png"), png);
    EXPECT_FALSE(pasteboard.HasType("image/jpeg"));
    EXPECT_EQ(pasteboard.Data("image/jpeg"), std::nullopt);

    const int64_t written = pasteboard.ChangeCount();
    pasteboard.Clear();
    EXPECT_TRUE(rdtest::Eventually([&] {
        QCoreApplication::processEvents();
        return pasteboard.ChangeCount() > written;
    }));
    EXPECT_TRUE(pasteboard.Types().empty());
    EXPECT_EQ(pasteboard.Text(), std::nullopt);
}

TEST(QtPasteboard, AnImageOfAnotherFormatIsGivenAsPng)
{
    rdtest::EnsureApplication();
    QtPasteboard pasteboard;
    const Bytes jpeg = Encoded(Picture(), "JPEG");
    rdplatform::IPasteboard::Item item;
    item.data = {{"image/jpeg", jpeg}, {"image/x-broken", BytesOf("no picture")}};
    pasteboard.WriteItem(std::move(item));

    const std::optional<Bytes> png = pasteboard.ImageAsPng("image/jpeg");
    ASSERT_TRUE(png);
    EXPECT_EQ(Decoded(png, "PNG"), Decoded(jpeg, "JPEG"));
    EXPECT_EQ(pasteboard.ImageAsPng("image/x-broken"), std::nullopt);
    EXPECT_EQ(pasteboard.ImageAsPng("image/gif"), std::nullopt);
}

TEST(QtPasteboard, OtherThreadsReadAndWriteThroughTheMainThread)
{
    rdtest::EnsureApplication();
    const auto loop = std::make_shared<rdgui::QtMainThreadLoop>();
    rdgui::CMainThreadCall::SetLoop(loop);
    QtPasteboard pasteboard;
    pasteboard.WriteText("from the main thread");

    std::optional<std::string> read;
    std::atomic<bool> done{false};
    std::thread other([&] {
        rdtest::Eventually([&] { return loop->IsRunning(); });
        read = pasteboard.Text();
        pasteboard.WriteText("from another thread");
        done = true;
    });
    RunLoopUntil([&] { return done.load() && pasteboard.Text() == "from another thread"; });
    other.join();
    EXPECT_EQ(read, "from the main thread");
    EXPECT_EQ(pasteboard.Text(), "from another thread");
    rdgui::CMainThreadCall::SetLoop(nullptr);
}

} // namespace
} // namespace qtpasteboardtest
