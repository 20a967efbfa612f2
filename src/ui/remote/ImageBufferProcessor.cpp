#include "ui/remote/ImageBufferProcessor.h"

#include "gui/host/PixelDepthConversion.h"
#include "screen/CBitmapBuffer.h"
#include "ui/remote/ImageBufferDataProvider.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace rdgui {

namespace {

// The rectangle with its edges moved outwards to whole pixels and cut to (0, 0, maximum); empty
// for a rectangle that is not finite or lies outside.
CRect IntegralRectWithMaximum(const NSRect& rect, const NSSize& maximum)
{
    const double x0 = rect.origin.x;
    const double y0 = rect.origin.y;
    const double x1 = x0 + double(rect.size.width);
    const double y1 = y0 + double(rect.size.height);
    if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1))
        return CRect();
    const double right = std::min(std::ceil(std::max(x0, x1)), std::floor(double(maximum.width)));
    const double top = std::min(std::ceil(std::max(y0, y1)), std::floor(double(maximum.height)));
    const double left = std::max(std::floor(std::min(x0, x1)), 0.0);
    const double bottom = std::max(std::floor(std::min(y0, y1)), 0.0);
    if (left >= right || bottom >= top)
        return CRect();
    // y upwards: top is the larger y here.
    return CRect(int32_t(left), int32_t(bottom), int32_t(right), int32_t(top));
}

bool SameSize(const NSSize& a, const NSSize& b) { return a.width == b.width && a.height == b.height; }

// A height in whole rows, 0 for one that is not positive or too large for a buffer.
uint32_t Rows(float height)
{
    return height > 0 && height < float(INT32_MAX) ? uint32_t(height) : 0;
}

} // namespace

ImageBufferProcessor::ImageBufferProcessor(ImageBufferDataProvider* provider)
    : m_provider(provider), m_palette(kPaletteEntries * 4, 0)
{
    m_bitsPerPixel = m_provider ? m_provider->BitsPerPixel() : 0;
    SetSize(m_provider ? m_provider->BufferSize() : NSSize{});
}

ImageBufferProcessor::~ImageBufferProcessor() = default;

bool ImageBufferProcessor::TryLock()
{
    if (!m_provider || !m_provider->TryLock())
        return false;
    const NSSize bufferSize = m_provider->BufferSize();
    if (!SameSize(bufferSize, Size())) {
        // A new screen format replaced the buffer and the processor has not caught up yet.
        m_provider->Unlock();
        return false;
    }
    return true;
}

void ImageBufferProcessor::Unlock()
{
    if (m_provider)
        m_provider->Unlock();
}

std::optional<ImageBufferImage> ImageBufferProcessor::CopyImageInRect(const NSRect& rect)
{
    if (!m_provider)
        return std::nullopt;
    const uint8_t* const buffer = m_provider->Buffer();
    if (!buffer)
        return std::nullopt;
    const NSSize bufferSize = m_provider->BufferSize();
    CRect area = IntegralRectWithMaximum(rect, bufferSize);
    if (area.IsRectEmpty())
        return std::nullopt;
    const uint32_t stride = m_provider->BytesPerRow();
    const uint32_t pixelsPerRow = m_provider->BytesInBufferPerRow();

    std::lock_guard lock(m_lock);
    const uint32_t depth = m_bitsPerPixel;
    const int32_t height = int32_t(Rows(m_size.height));
    if (depth != 4 && depth != 8 && depth != 16 && depth != 24 && depth != 32)
        return std::nullopt;
    if (depth == 4) {
        // Whole bytes: two pixels each.
        if (area.left & 1)
            --area.left;
        if (area.Width() & 1)
            ++area.right;
    }
    // Top-down buffer rows of the rectangle.
    const CRect rows(area.left, height - area.bottom, area.right, height - area.top);
    // Only rows and columns that the buffer holds, also for a caller that did not lock first.
    if (rows.top < 0 || rows.bottom > int32_t(Rows(bufferSize.height)) ||
        uint64_t(uint32_t(area.right)) * depth > uint64_t(stride) * 8)
        return std::nullopt;

    const uint8_t* source = buffer;
    uint32_t sourceStride = stride;
    uint32_t bitsPerPixel = depth;
    if (depth == 4 || depth == 8) {
        if (!m_conversionBitmapBuffer || !m_conversionBitmapBuffer->GetData())
            return std::nullopt;
        // Only read: the wrapper's pointer is not const.
        const rdshared::CBitmapBuffer from(const_cast<uint8_t*>(buffer), pixelsPerRow, uint32_t(height), depth, stride);
        if (!ConvertBitmapRect(from, *m_conversionBitmapBuffer, rows, m_palette))
            return std::nullopt;
        source = m_conversionBitmapBuffer->GetData();
        sourceStride = m_conversionBitmapBuffer->GetStride();
        bitsPerPixel = 32;
    }

    ImageBufferImage image;
    image.pixels = source + size_t(rows.top) * sourceStride + size_t(area.left) * (bitsPerPixel / 8);
    image.width = uint32_t(area.Width());
    image.height = uint32_t(rows.Height());
    image.bytesPerRow = sourceStride;
    image.bitsPerPixel = bitsPerPixel;
    image.actualRect = NSRect{NSPoint{float(area.left), float(area.top)},
                              NSSize{float(area.Width()), float(area.Height())}};
    return image;
}

float ImageBufferProcessor::AspectRatio() const
{
    const NSSize size = Size();
    if (size.width >= 0.5f && size.height >= 0.5f)
        return size.width / size.height;
    return 1;
}

uint32_t ImageBufferProcessor::BitsPerPixel() const
{
    std::lock_guard lock(m_lock);
    return m_bitsPerPixel;
}

void ImageBufferProcessor::SetBitsPerPixel(uint32_t bitsPerPixel)
{
    const uint32_t pixelsPerRow = m_provider ? m_provider->BytesInBufferPerRow() : 0;
    std::lock_guard lock(m_lock);
    m_bitsPerPixel = bitsPerPixel;
    FormatChanged(pixelsPerRow);
}

NSSize ImageBufferProcessor::Size() const
{
    std::lock_guard lock(m_lock);
    return m_size;
}

void ImageBufferProcessor::SetSize(const NSSize& size)
{
    const uint32_t pixelsPerRow = m_provider ? m_provider->BytesInBufferPerRow() : 0;
    {
        std::lock_guard lock(m_lock);
        m_size = size;
        FormatChanged(pixelsPerRow);
    }
    m_sizeChanged(size);
}

std::vector<uint8_t> ImageBufferProcessor::PaletteData() const
{
    std::lock_guard lock(m_lock);
    return m_paletteData;
}

void ImageBufferProcessor::SetPaletteData(std::vector<uint8_t> paletteData)
{
    std::lock_guard lock(m_lock);
    m_paletteData = std::move(paletteData);
}

boost::signals2::connection ImageBufferProcessor::ConnectSizeChanged(std::function<void(const NSSize&)> slot)
{
    return m_sizeChanged.connect(std::move(slot));
}

const uint8_t* ImageBufferProcessor::ConversionBuffer() const
{
    std::lock_guard lock(m_lock);
    return m_conversionBitmapBuffer ? m_conversionBitmapBuffer->GetData() : nullptr;
}

uint32_t ImageBufferProcessor::ConversionBytesPerRow() const
{
    std::lock_guard lock(m_lock);
    return m_conversionBitmapBuffer && m_conversionBitmapBuffer->GetData() ? m_conversionBitmapBuffer->GetStride() : 0;
}

uint32_t ImageBufferProcessor::ConversionBitsPerPixel() const
{
    std::lock_guard lock(m_lock);
    return m_conversionBitmapBuffer && m_conversionBitmapBuffer->GetData() ? 32 : 0;
}

std::array<uint8_t, ImageBufferProcessor::kPaletteEntries * 4> ImageBufferProcessor::Palette() const
{
    std::array<uint8_t, kPaletteEntries * 4> palette{};
    std::lock_guard lock(m_lock);
    std::memcpy(palette.data(), m_palette.data(), palette.size());
    return palette;
}

void ImageBufferProcessor::FormatChanged(uint32_t pixelsPerRow)
{
    m_conversionBitmapBuffer.reset();
    const uint32_t rows = Rows(m_size.height);
    // Only palette depths are converted; deeper pixels are drawn in place.
    if (pixelsPerRow == 0 || rows == 0 || m_bitsPerPixel > 8)
        return;
    // One source row wide, in 32 bits: a converted pixel keeps its column and row.
    m_conversionBitmapBuffer = std::make_shared<rdshared::CBitmapBuffer>(pixelsPerRow, rows, 32);
    const uint32_t depth = m_bitsPerPixel;
    if (depth <= 8 && !m_paletteData.empty() && m_paletteData.size() <= (size_t(4) << depth)) {
        std::memcpy(m_palette.data(), m_paletteData.data(), m_paletteData.size());
    } else if (depth == 4) {
        FillDefaultPalette4(m_palette.data());
    } else if (depth == 8) {
        FillDefaultPalette8(m_palette.data());
    }
}

} // namespace rdgui
