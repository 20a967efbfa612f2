#include "ui/qt/account/AccountPictureUploadData.h"

#include <QPainter>
#include <QtEndian>

#include <turbojpeg.h>

#include <algorithm>
#include <memory>

namespace rdgui {

namespace up = accountpictureupload;

namespace {

// 0xffRRGGBB words: blue, green, red, unused in memory on a little-endian machine.
QImage OpaqueRgb32(const QImage& image)
{
    if (image.format() == QImage::Format_RGB32)
        return image;
    if (!image.hasAlphaChannel())
        return image.convertToFormat(QImage::Format_RGB32);
    QImage opaque(image.size(), QImage::Format_RGB32);
    opaque.fill(Qt::white);
    QPainter painter(&opaque);
    painter.drawImage(0, 0, image);
    painter.end();
    return opaque;
}

constexpr int PixelFormat() { return Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? TJPF_BGRX : TJPF_XRGB; }

std::vector<uint8_t> Encode(tjhandle handle, const QImage& rgb32, int quality)
{
    unsigned char* out = nullptr;
    unsigned long size = 0;
    const int result = tjCompress2(handle, rgb32.constBits(), rgb32.width(), int(rgb32.bytesPerLine()),
                                   rgb32.height(), PixelFormat(), &out, &size, TJSAMP_420, quality, TJFLAG_FASTDCT);
    std::vector<uint8_t> bytes;
    if (result == 0 && out)
        bytes.assign(out, out + size);
    tjFree(out);
    return bytes;
}

struct HandleCloser {
    void operator()(void* handle) const { tjDestroy(handle); }
};
using Compressor = std::unique_ptr<void, HandleCloser>;

} // namespace

PictureErrorCode CheckAccountPictureSides(int width, int height)
{
    if (width < up::kSmallestSide || height < up::kSmallestSide)
        return PictureErrorCode::ResolutionTooSmall;
    if (width > up::kLargestSide || height > up::kLargestSide)
        return PictureErrorCode::ResolutionTooBig;
    return PictureErrorCode::NoError;
}

QImage SquaredImageResizedToMaxSideLength(const QImage& image, int maxSide)
{
    if (image.isNull() || maxSide <= 0)
        return {};
    const int shorter = std::min(image.width(), image.height());
    const int side = std::min(std::max(image.width(), image.height()), maxSide);
    const QImage square =
        image.copy((image.width() - shorter) / 2, (image.height() - shorter) / 2, shorter, shorter);
    const QImage opaque = OpaqueRgb32(square);
    return side == shorter ? opaque : opaque.scaled(side, side, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

std::vector<uint8_t> EncodeAccountPictureJpeg(const QImage& image, int quality)
{
    if (image.isNull())
        return {};
    const Compressor compressor(tjInitCompress());
    if (!compressor)
        return {};
    return Encode(compressor.get(), OpaqueRgb32(image), std::clamp(quality, 1, 100));
}

std::optional<std::vector<uint8_t>> CompressToUploadLimit(const JpegAttempt& attempt)
{
    const auto fits = [](const std::vector<uint8_t>& bytes) { return !bytes.empty() && bytes.size() <= up::kLargestData; };
    std::vector<uint8_t> bytes = attempt(up::kDefaultQuality);
    if (fits(bytes))
        return bytes;
    for (const int quality : up::kRetryQualities) {
        bytes = attempt(quality);
        if (fits(bytes))
            return bytes;
    }
    return std::nullopt;
}

AccountPictureUploadData AccountPictureDataToUpload(const QImage& image)
{
    if (image.isNull())
        return {{}, PictureErrorCode::NoImage};
    if (const PictureErrorCode error = CheckAccountPictureSides(image.width(), image.height()); error != PictureErrorCode::NoError)
        return {{}, error};
    QImage picture = image;
    if (picture.width() > up::kLongestSentSide || picture.height() > up::kLongestSentSide ||
        picture.width() != picture.height())
        picture = SquaredImageResizedToMaxSideLength(picture, up::kLongestSentSide);
    // One conversion and one compressor serve every attempt.
    const QImage rgb32 = OpaqueRgb32(picture);
    const Compressor compressor(tjInitCompress());
    if (!compressor)
        return {{}, PictureErrorCode::UploadFailed};
    std::optional<std::vector<uint8_t>> jpeg =
        CompressToUploadLimit([&](int quality) { return Encode(compressor.get(), rgb32, quality); });
    if (!jpeg)
        return {{}, PictureErrorCode::DataTooLarge};
    return {std::move(*jpeg), PictureErrorCode::NoError};
}

} // namespace rdgui
