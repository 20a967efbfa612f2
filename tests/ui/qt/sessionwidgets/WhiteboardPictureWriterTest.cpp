// The whiteboard's picture written as PNG: it reads back with the screen's pixels, and a folder
// that cannot be written gives the failure's line and message and leaves no file.
#include "ui/qt/sessionwidgets/WhiteboardPictureWriter.h"

#include "core/Logging.h"
#include "support/LogCapture.h"
#include "ui/qt/TestApplication.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace rdgui {
namespace picturewritertest {

WhiteboardScreenshot::Pixels Screen()
{
    // 3 x 2 pixels: blue, green, red, then three greys; bytes are blue, green, red, ignored.
    const uint8_t bytes[] = {255, 0, 0, 9, 0, 255, 0, 9, 0, 0, 255, 9, 10, 10, 10, 9, 20, 20, 20, 9, 30, 30, 30, 9};
    WhiteboardScreenshot::Pixels pixels{3, 2, rdhelper::ByteArrayTuple::Allocate(sizeof bytes)};
    std::memcpy(pixels.bytes.data.get(), bytes, sizeof bytes);
    return pixels;
}

TEST(WhiteboardPictureWriterTest, ThePictureReadsBackWithTheScreensPixels)
{
    rdtest::QtTestApplication::Ensure();
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("screenshot.png"));
    EXPECT_EQ(WhiteboardPictureWriter::SavePng(Screen(), path), std::nullopt);
    const QImage read(path, "PNG");
    ASSERT_EQ(read.size(), QSize(3, 2));
    EXPECT_EQ(read.pixel(0, 0), qRgb(0, 0, 255));
    EXPECT_EQ(read.pixel(1, 0), qRgb(0, 255, 0));
    EXPECT_EQ(read.pixel(2, 0), qRgb(255, 0, 0));
    EXPECT_EQ(read.pixel(2, 1), qRgb(30, 30, 30));
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files), QStringList{QStringLiteral("screenshot.png")});
}

TEST(WhiteboardPictureWriterTest, AFolderThatCannotBeWrittenGivesTheFailureAndNoFile)
{
    rdtest::QtTestApplication::Ensure();
    rdtest::LogCapture log(rdhelper::LogLevel::Error);
    QTemporaryDir folder;
    // A file where the folder should be: no user, root included, writes into it.
    const QString notAFolder = folder.filePath(QStringLiteral("notafolder"));
    QFile file(notAFolder);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    const auto failure = WhiteboardPictureWriter::SavePng(Screen(), notAFolder + QStringLiteral("/screenshot.png"));
    ASSERT_TRUE(failure);
    EXPECT_FALSE(failure->isEmpty());
    EXPECT_NE(log.Text().find("the picture was not saved to"), std::string::npos);
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("notafolder")});
}

} // namespace picturewritertest
} // namespace rdgui
