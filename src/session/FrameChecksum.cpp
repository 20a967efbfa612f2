#include "session/FrameChecksum.h"

#include <boost/format.hpp>
#include <zlib.h>

namespace rdshared {

uint32_t FrameCrc32(const CBitmapBuffer& bitmap)
{
    uLong crc = crc32(0L, Z_NULL, 0);
    const uint8_t* data = bitmap.GetData();
    if (!data)
        return uint32_t(crc);
    const uint64_t rowBytes = (uint64_t(bitmap.GetWidth()) * bitmap.GetBitsPerPixel() + 7) / 8;
    if (rowBytes > bitmap.GetStride())
        return uint32_t(crc);
    for (uint32_t y = 0; y < bitmap.GetHeight(); ++y)
        crc = crc32(crc, data + uint64_t(y) * bitmap.GetStride(), uInt(rowBytes));
    return uint32_t(crc);
}

std::wstring DecodedFrameText(uint32_t frame, const CBitmapBuffer& bitmap)
{
    return (boost::wformat(L"Decoded frame %1%: %2%x%3% crc32=%4$08x") % frame % bitmap.GetWidth() %
            bitmap.GetHeight() % FrameCrc32(bitmap))
        .str();
}

} // namespace rdshared
