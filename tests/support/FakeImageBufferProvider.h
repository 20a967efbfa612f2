// A pixel source for the image processor and the remote screen view: one zeroed bitmap that the
// test fills, its recursive lock (with a count of holds), and the size the processor must agree
// with (the width in whole 32-bit rows, as the remote-desktop panel gives it).
#pragma once

#include "screen/CBitmapBuffer.h"
#include "ui/remote/ImageBufferDataProvider.h"

#include <cstring>
#include <memory>
#include <mutex>

namespace rdtest {

class FakeImageBufferProvider : public rdgui::ImageBufferDataProvider {
public:
    void SetFormat(uint32_t width, uint32_t height, uint32_t bitsPerPixel)
    {
        std::lock_guard lock(mutex);
        buffer = std::make_shared<rdshared::CBitmapBuffer>(width, height, bitsPerPixel);
        if (buffer->GetData())
            std::memset(buffer->GetData(), 0, buffer->GetByteSize());
    }
    uint8_t* Row(uint32_t y) const { return buffer->GetData() + size_t(y) * buffer->GetStride(); }

    const uint8_t* Buffer() const override { return buffer ? buffer->GetData() : nullptr; }
    NSSize BufferSize() const override
    {
        if (!buffer)
            return NSSize{};
        return NSSize{float(rdgui::RowAlignedWidth(buffer->GetWidth(), buffer->GetBitsPerPixel())),
                      float(buffer->GetHeight())};
    }
    uint32_t BytesPerRow() const override { return buffer ? buffer->GetStride() : 0; }
    uint32_t BytesInBufferPerRow() const override { return BitsPerPixel() < 8 ? 2 * BytesPerRow() : BytesPerRow(); }
    uint32_t BitsPerPixel() const override { return buffer ? buffer->GetBitsPerPixel() : 0; }
    bool TryLock() override
    {
        mutex.lock();
        ++held;
        ++lockCalls;
        return true;
    }
    void Unlock() override
    {
        --held;
        mutex.unlock();
    }

    std::shared_ptr<rdshared::CBitmapBuffer> buffer;
    std::recursive_mutex mutex;
    int held = 0;
    int lockCalls = 0;
};

} // namespace rdtest
