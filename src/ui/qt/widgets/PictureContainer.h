// One account picture in the two forms the interface needs: the bytes it was made from (as
// downloaded or cached) and the image drawn from them. The picture cache hands these out; a
// transformed picture keeps its source alive instead of bytes of its own.
#pragma once

#include "core/ByteArrayTuple.h"

#include <QImage>

#include <cstdint>
#include <memory>

namespace rdgui {

class PictureContainer {
public:
    PictureContainer(std::shared_ptr<rdhelper::ByteArrayTuple> data, QImage image);
    PictureContainer(std::shared_ptr<const PictureContainer> source, QImage image);

    // Larger sides are refused before decoding: an account picture is at most 2048 wide, and a
    // small file may claim a bitmap of gigabytes.
    static constexpr uint32_t kLargestSide = 4096;

    QImage GetImage() const { return m_image; }
    // The bytes of this picture or of the picture it was made from.
    std::shared_ptr<rdhelper::ByteArrayTuple> GetData() const;

    // Edge 0 keeps the picture's own size; otherwise the image is edge by edge. Empty when the
    // bytes are empty, do not decode or claim a side over kLargestSide. A format ("JPEG") is
    // tried first, then the bytes' own.
    static std::shared_ptr<PictureContainer> CreateFromData(const std::shared_ptr<rdhelper::ByteArrayTuple>& data,
                                                            uint32_t edge, const char* format = nullptr);

private:
    std::shared_ptr<rdhelper::ByteArrayTuple> m_data;
    std::shared_ptr<const PictureContainer> m_source;
    QImage m_image;
};

} // namespace rdgui
