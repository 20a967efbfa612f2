#include "ui/qt/sessionwidgets/WhiteboardPictureWriter.h"

#include "core/Logging.h"

#include <QImage>
#include <QSaveFile>

#include <boost/format.hpp>

namespace rdgui {

std::optional<QString> WhiteboardPictureWriter::SavePng(const WhiteboardScreenshot::Pixels& pixels, const QString& path)
{
    // Blue, green, red and an ignored byte per pixel: a 32-bit RGB word on this little-endian machine.
    const QImage view(pixels.bytes.data.get(), int(pixels.width), int(pixels.height),
                      qsizetype(pixels.width) * WhiteboardScreenshot::kBytesPerPixel, QImage::Format_RGB32);
    QSaveFile file(path);
    QString failure;
    if (!file.open(QIODevice::WriteOnly))
        failure = file.errorString();
    else if (!view.save(&file, "PNG"))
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
