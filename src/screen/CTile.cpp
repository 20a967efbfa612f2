#include "screen/CTile.h"

#include "core/Logging.h"

#include <cstring>
#include <utility>

namespace rdshared {

CTile::CTile(const CRect& rectangle, unsigned short index)
    : m_colorHash(std::make_shared<CColorHash>()), m_rect(rectangle), m_index(index)
{
}

CTile::CTile(const CRect& rectangle, unsigned short index, std::shared_ptr<CColorHash> colorHash)
    : m_colorHash(std::move(colorHash)), m_rect(rectangle), m_index(index)
{
}

uint32_t CTile::RowBytes(const CBitmapBuffer& bitmap) const
{
    const uint32_t pixelBytes = bitmap.GetBitsPerPixel() / 8;
    if (!bitmap.GetData() || pixelBytes == 0 || m_rect.left < 0 || m_rect.top < 0 || m_rect.left >= m_rect.right ||
        m_rect.top >= m_rect.bottom || uint32_t(m_rect.right) > bitmap.GetWidth() ||
        uint32_t(m_rect.bottom) > bitmap.GetHeight() ||
        uint64_t(uint32_t(m_rect.right)) * pixelBytes > bitmap.GetStride())
        return 0;
    return uint32_t(m_rect.right - m_rect.left) * pixelBytes;
}

rdhelper::ByteArrayTuple CTile::GetTileData(const CBitmapBuffer& bitmap) const
{
    const uint32_t rowBytes = RowBytes(bitmap);
    if (rowBytes == 0)
        return {};
    const uint32_t rows = uint32_t(m_rect.bottom - m_rect.top);
    rdhelper::ByteArrayTuple data(rowBytes * rows, std::shared_ptr<uint8_t[]>(new uint8_t[size_t(rowBytes) * rows]));
    const size_t pixelBytes = bitmap.GetBitsPerPixel() / 8;
    const uint8_t* from = bitmap.GetData() + size_t(m_rect.top) * bitmap.GetStride() + size_t(m_rect.left) * pixelBytes;
    uint8_t* to = data.data.get();
    for (uint32_t y = 0; y < rows; ++y, from += bitmap.GetStride(), to += rowBytes)
        std::memcpy(to, from, rowBytes);
    return data;
}

void CTile::SetTileData(const CBitmapBuffer& bitmap, const rdhelper::ByteArrayTuple& data) const
{
    const uint32_t rowBytes = RowBytes(bitmap);
    const uint32_t rows = rowBytes ? uint32_t(m_rect.bottom - m_rect.top) : 0;
    if (rowBytes == 0 || !data.data || uint64_t(rowBytes) * rows != data.length) {
        RD_LOG(rdhelper::LogLevel::Error, L"CTile::SetTileData() wrong size");
        return;
    }
    const size_t pixelBytes = bitmap.GetBitsPerPixel() / 8;
    uint8_t* to = bitmap.GetData() + size_t(m_rect.top) * bitmap.GetStride() + size_t(m_rect.left) * pixelBytes;
    const uint8_t* from = data.data.get();
    for (uint32_t y = 0; y < rows; ++y, to += bitmap.GetStride(), from += rowBytes)
        std::memcpy(to, from, rowBytes);
}

uint32_t CTile::EncodeSubRect(const CRect& sub) const
{
    return (uint32_t(sub.left - m_rect.left) << 24) + (uint32_t(sub.top - m_rect.top) << 16) +
           (uint32_t(m_rect.right - sub.right) << 8) + uint32_t(m_rect.bottom - sub.bottom);
}

CRect CTile::DecodeSubRect(uint32_t code) const
{
    return CRect(m_rect.left + int32_t(code >> 24), m_rect.top + int32_t((code >> 16) & 0xFF),
                 m_rect.right - int32_t((code >> 8) & 0xFF), m_rect.bottom - int32_t(code & 0xFF));
}

} // namespace rdshared
