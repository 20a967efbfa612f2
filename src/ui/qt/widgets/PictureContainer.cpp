#include "ui/qt/widgets/PictureContainer.h"

#include <QBuffer>
#include <QImageReader>

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>

namespace rdgui {

namespace {

struct PictureJpegError {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

[[noreturn]] void PictureJpegFailed(j_common_ptr decoder)
{
    std::longjmp(reinterpret_cast<PictureJpegError*>(decoder->err)->jump, 1);
}

void PictureJpegQuiet(j_common_ptr) {}

// A JPEG straight into the image's rows: the picture cache makes every picture it hands out
// again from the bytes once nobody holds it, so this runs for each such view.
QImage DecodePictureJpeg(const uint8_t* bytes, uint32_t length)
{
    jpeg_decompress_struct decoder;
    PictureJpegError error;
    decoder.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = PictureJpegFailed;
    error.manager.output_message = PictureJpegQuiet;
    // Set before the jump target, so that the failure path frees what was made.
    QImage* volatile image = new QImage();
    if (setjmp(error.jump)) {
        jpeg_destroy_decompress(&decoder);
        delete image;
        return {};
    }
    jpeg_create_decompress(&decoder);
    jpeg_mem_src(&decoder, const_cast<unsigned char*>(bytes), length);
    jpeg_read_header(&decoder, TRUE);
    // A few hundred bytes may claim any size: refuse before the rows are allocated.
    if (decoder.image_width > PictureContainer::kLargestSide || decoder.image_height > PictureContainer::kLargestSide)
        std::longjmp(error.jump, 1);
    decoder.out_color_space = JCS_EXT_BGRA;
    jpeg_start_decompress(&decoder);
    *image = QImage(static_cast<int>(decoder.output_width), static_cast<int>(decoder.output_height), QImage::Format_RGB32);
    if (image->isNull())
        std::longjmp(error.jump, 1);
    while (decoder.output_scanline < decoder.output_height) {
        JSAMPROW row = image->scanLine(static_cast<int>(decoder.output_scanline));
        jpeg_read_scanlines(&decoder, &row, 1);
    }
    jpeg_finish_decompress(&decoder);
    jpeg_destroy_decompress(&decoder);
    QImage result = std::move(*image);
    delete image;
    return result;
}

// The general reader, asked for the size first, so that an image too large is never decoded.
QImage DecodePictureBounded(const uint8_t* bytes, uint32_t length, const char* format)
{
    const QByteArray view = QByteArray::fromRawData(reinterpret_cast<const char*>(bytes), qsizetype(length));
    QBuffer buffer;
    buffer.setData(view);
    if (!buffer.open(QIODevice::ReadOnly))
        return {};
    QImageReader reader(&buffer, format ? QByteArray(format) : QByteArray());
    // A reader that cannot tell the size before decoding still has the reader's allocation limit.
    const QSize size = reader.size();
    if (size.isValid() && (size.width() > int(PictureContainer::kLargestSide) ||
                           size.height() > int(PictureContainer::kLargestSide)))
        return {};
    QImage image = reader.read();
    if (image.width() > int(PictureContainer::kLargestSide) || image.height() > int(PictureContainer::kLargestSide))
        return {};
    return image;
}

} // namespace

PictureContainer::PictureContainer(std::shared_ptr<rdhelper::ByteArrayTuple> data, QImage image)
    : m_data(std::move(data)), m_image(std::move(image))
{
}

PictureContainer::PictureContainer(std::shared_ptr<const PictureContainer> source, QImage image)
    : m_source(std::move(source)), m_image(std::move(image))
{
}

std::shared_ptr<rdhelper::ByteArrayTuple> PictureContainer::GetData() const
{
    if (m_data)
        return m_data;
    return m_source ? m_source->GetData() : nullptr;
}

std::shared_ptr<PictureContainer> PictureContainer::CreateFromData(const std::shared_ptr<rdhelper::ByteArrayTuple>& data,
                                                                   uint32_t edge, const char* format)
{
    if (!data || data->empty())
        return {};
    QImage image;
    if (format && std::strcmp(format, "JPEG") == 0)
        image = DecodePictureJpeg(data->begin(), data->length);
    // The given format spares guessing it; a type that was wrong still gets the bytes' own.
    if (image.isNull() && format)
        image = DecodePictureBounded(data->begin(), data->length, format);
    if (image.isNull())
        image = DecodePictureBounded(data->begin(), data->length, nullptr);
    if (image.isNull())
        return {};
    if (edge != 0 && (image.width() != static_cast<int>(edge) || image.height() != static_cast<int>(edge)))
        image = image.scaled(static_cast<int>(edge), static_cast<int>(edge), Qt::IgnoreAspectRatio,
                             Qt::SmoothTransformation);
    return std::make_shared<PictureContainer>(data, std::move(image));
}

} // namespace rdgui
