// Cuts the dirty rectangle out of a provider's pixel buffer for drawing: 16-, 24- and 32-bit pixels
// are handed out in place, 4- and 8-bit ones are converted through the palette into a 32-bit
// conversion buffer, only inside the rectangle. The client view's mediator owns one (and is its
// provider); the back-monitor widget uses it over the local screen image.
#pragma once

#include "ui/remote/ImageBufferProcessing.h"

#include <boost/signals2/signal.hpp>

#include <array>
#include <memory>
#include <mutex>

namespace rdshared {
class CBitmapBuffer;
}

namespace rdgui {

class ImageBufferDataProvider;

class ImageBufferProcessor : public ImageBufferProcessing {
public:
    static constexpr uint32_t kPaletteEntries = 256;

    // The provider is not owned and must outlive the processor. Takes its depth and size.
    explicit ImageBufferProcessor(ImageBufferDataProvider* provider);
    ~ImageBufferProcessor() override;
    ImageBufferProcessor(const ImageBufferProcessor&) = delete;
    ImageBufferProcessor& operator=(const ImageBufferProcessor&) = delete;

    bool TryLock() override;
    void Unlock() override;
    std::optional<ImageBufferImage> CopyImageInRect(const NSRect& rect) override;

    float AspectRatio() const override;
    uint32_t BitsPerPixel() const override;
    void SetBitsPerPixel(uint32_t bitsPerPixel) override;
    NSSize Size() const override;
    void SetSize(const NSSize& size) override;
    std::vector<uint8_t> PaletteData() const override;
    void SetPaletteData(std::vector<uint8_t> paletteData) override;
    boost::signals2::connection ConnectSizeChanged(std::function<void(const NSSize&)> slot) override;

    // The conversion buffer's first pixel, stride and depth; null and 0 when there is none.
    const uint8_t* ConversionBuffer() const;
    uint32_t ConversionBytesPerRow() const;
    uint32_t ConversionBitsPerPixel() const;
    // 256 entries of {blue, green, red, unused}.
    std::array<uint8_t, kPaletteEntries * 4> Palette() const;

private:
    // With m_lock held: drops and rebuilds the conversion buffer (pixelsPerRow wide) and the
    // palette for the current size and depth. The provider is asked before the lock is taken.
    void FormatChanged(uint32_t pixelsPerRow);

    ImageBufferDataProvider* const m_provider;
    // Guards the fields below: the panel sets the format on its decoding thread while the view
    // reads size and depth on the main thread; the pixels themselves are guarded by the
    // provider's lock.
    mutable std::mutex m_lock;
    uint32_t m_bitsPerPixel = 0;
    NSSize m_size;
    std::vector<uint8_t> m_paletteData;
    std::shared_ptr<rdshared::CBitmapBuffer> m_conversionBitmapBuffer;
    // As ConvertBitmapRect takes it: always 256 entries.
    std::vector<uint8_t> m_palette;
    boost::signals2::signal<void(const NSSize&)> m_sizeChanged;
};

} // namespace rdgui
