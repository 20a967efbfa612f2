// A partner's decoded picture as the video views draw it: converted once into packed 4:2:2
// (Y0 U Y1 V, rows of 2 x width bytes). Pictures whose size,
// strides or planes do not fit their bytes, or larger than 4096 x 4096, are refused with a line
// through the maker's limiter, and draw nothing.
#pragma once

#include "core/LogRepeatLimiter.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace rdmultimedia {
class CVideoFrame;
}

namespace rdgui {

// Buffers of pictures that a stream of one size uses again, so that each picture costs no fresh
// pages: a released buffer goes back while the pool lives and holds fewer than a few.
class PictureBufferPool : public std::enable_shared_from_this<PictureBufferPool> {
public:
    static constexpr size_t kKept = 4;
    static std::shared_ptr<PictureBufferPool> Create() { return std::shared_ptr<PictureBufferPool>(new PictureBufferPool); }
    // Any thread; the bytes are not cleared.
    std::shared_ptr<uint8_t[]> Take(size_t size);

private:
    PictureBufferPool() = default;
    void Give(uint8_t* bytes, size_t size);

    std::mutex m_lock;
    std::vector<std::pair<size_t, std::unique_ptr<uint8_t[]>>> m_free;
};

class YuyvPicture {
public:
    // The bytes are not cleared: the conversion writes every one.
    YuyvPicture(uint32_t width, uint32_t height, const std::shared_ptr<PictureBufferPool>& pool = {});
    uint32_t Width() const { return m_width; }
    uint32_t Height() const { return m_height; }
    uint32_t Stride() const { return 2 * m_width; }
    const uint8_t* Data() const { return m_bytes.get(); }
    uint8_t* Data() { return m_bytes.get(); }
    size_t Size() const { return size_t(Stride()) * m_height; }

private:
    uint32_t m_width;
    uint32_t m_height;
    std::shared_ptr<uint8_t[]> m_bytes;
};

// A decoded picture's bytes taken off its decoder, whose memory is valid only during the
// decoder's call: a frame of its own over a copy, to be converted where it is shown.
class DecodedPictureCopy {
public:
    // Null when the frame is refused (see VideoPictureMaker::Refusal).
    static std::shared_ptr<const DecodedPictureCopy> Of(const rdmultimedia::CVideoFrame& frame,
                                                        const std::shared_ptr<PictureBufferPool>& pool = {});
    ~DecodedPictureCopy();
    const rdmultimedia::CVideoFrame& Frame() const { return *m_frame; }

private:
    DecodedPictureCopy() = default;

    std::shared_ptr<uint8_t[]> m_bytes;
    std::unique_ptr<rdmultimedia::CVideoFrame> m_frame;
};

class VideoPictureMaker {
public:
    static constexpr uint32_t kMaximumSide = 4096;

    VideoPictureMaker();

    // Null when the frame is refused or no conversion to 4:2:2 exists. Any thread; the frame is
    // read only during the call.
    std::shared_ptr<const YuyvPicture> Make(const rdmultimedia::CVideoFrame& frame);
    // Why a frame cannot be read as it describes itself; null when it can.
    static const wchar_t* Refusal(const rdmultimedia::CVideoFrame& frame);

    uint64_t Refused() const { return m_refused.load(); }

private:
    rdhelper::LogRepeatLimiter m_log;
    std::atomic<uint64_t> m_refused{0};
    const std::shared_ptr<PictureBufferPool> m_pool = PictureBufferPool::Create();
};

// The same picture as 8-bit R, G, B triples (BT.601, studio range), computed on the CPU: what the
// views must show.
std::vector<uint8_t> RgbOfYuyv(const YuyvPicture& picture);

// The pending and the shown picture of one view. A newer pending picture replaces one that was
// never shown (counted); advancing takes the pending one, which becomes the shown one when it is
// another picture. Each slot has its own lock and neither is held inside the other.
class VideoPictureSlots {
public:
    using Picture = std::shared_ptr<const YuyvPicture>;

    // True when the picture is new to the view (a redraw is worth asking for).
    bool SetNext(Picture picture);
    Picture Next() const;
    Picture Current() const;
    void SetCurrent(Picture picture);
    bool Advance();
    // Whether a draw would show something new: a reshape waits, or the pending picture is another.
    bool CanDraw() const;

    void SetNeedsReshape() { m_needsReshape.store(true); }
    bool NeedsReshape() const { return m_needsReshape.load(); }
    void SetNeedsContextReset() { m_needsContextReset.store(true); }
    bool TakeContextReset() { return m_needsContextReset.exchange(false); }

    // Whether this draw lays out again for a picture of that display size: a change of size lays
    // out on two successive draws.
    bool TakeReshape(uint32_t width, uint32_t height);

    uint64_t Replaced() const { return m_replaced.load(); }

private:
    mutable std::mutex m_nextLock;
    Picture m_next;
    mutable std::mutex m_currentLock;
    Picture m_current;
    std::mutex m_reshapeLock;
    uint32_t m_lastWidth = 0;
    uint32_t m_lastHeight = 0;
    std::atomic<bool> m_needsReshape{false};
    std::atomic<bool> m_needsContextReset{false};
    std::atomic<uint64_t> m_replaced{0};
};

// Where a picture of the display size lands in a view of the given size: scaled uniformly to fit,
// anchored at the lower left; a view scrolled partly out of sight moves the picture with it.
struct VideoViewport {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    float scale = 1;
    bool operator==(const VideoViewport&) const = default;
};
VideoViewport FitVideoViewport(int viewWidth, int viewHeight, float visibleX, float visibleY, float displayWidth,
                               float displayHeight);

} // namespace rdgui
