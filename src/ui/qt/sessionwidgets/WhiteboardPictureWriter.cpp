#include "ui/qt/sessionwidgets/WhiteboardPictureWriter.h"

#include "core/Logging.h"

#include <QImage>
#include <QSaveFile>

#include <boost/format.hpp>

namespace rdgui {

namespace {

// Qt's PNG quality picks zlib's level as (100 - quality) × 9 / 91: 80 is level 1. A screen's flat
// areas pack nearly as small as at the default level, in a fraction of the time.
constexpr int kPngQuality = 80;

} // namespace

std::optional<QString> WhiteboardPictureWriter::SavePng(const WhiteboardScreenshot::Pixels& pixels, const QString& path)
{
    // Blue, green, red and an ignored byte per pixel: a 32-bit RGB word on this little-endian machine.
    const QImage view(pixels.bytes.data.get(), int(pixels.width), int(pixels.height),
                      qsizetype(pixels.width) * WhiteboardScreenshot::kBytesPerPixel, QImage::Format_RGB32);
    QSaveFile file(path);
    QString failure;
    if (!file.open(QIODevice::WriteOnly))
        failure = file.errorString();
    else if (!view.save(&file, "PNG", kPngQuality))
        failure = file.error() != QFileDevice::NoError ? file.errorString() : QStringLiteral("the picture could not be encoded");
    else if (!file.commit())
        failure = file.errorString();
    if (failure.isEmpty())
        return std::nullopt;
    file.cancelWriting();
    RD_LOG(rdhelper::LogLevel::Error, boost::wformat(L"WhiteboardPictureWriter: the picture was not saved to %1%: %2%") %
                                          path.toStdWString() % failure.toStdWString());
    return failure;
}

} // namespace rdgui
