/*
 * Checks decoded frames, copies them or converts them to packed 4:2:2, and keeps the pending and
 * shown results of a view. Refusal is the gate: Of and Make call it before they touch a row, and
 * their loops rely on the bounds it has checked. Make packs YUV frames itself and sends RGB ones
 * through a planar frame and then through itself again. Pixel memory comes from a
 * PictureBufferPool where one is given and goes back when its last owner lets go.
 * VideoPictureSlots tells pictures apart by pointer, not by content.
 */
#include "ui/widgets/VideoPicture.h"

#include "core/CException.h"
#include "media/video/CVideoFrame.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

namespace rdgui {

using rdmultimedia::CVideoFrame;

namespace {

// Bytes per pixel of a packed format. The planar formats give 0 like unknown ones, so callers
// handle those first; Refusal rejects what is left at 0.
uint32_t PackedBytes(uint32_t format)
{
    switch (format) {
    case rdmultimedia::RDC_RGB_16:
    case rdmultimedia::RDC_YUY2:
    case rdmultimedia::RDC_UYVY: return 2;
    case rdmultimedia::RDC_RGB_24: return 3;
    case rdmultimedia::RDC_RGB_32: return 4;
    default: return 0;
    }
}

// Rows of `rowBytes` each, `stride` apart: whether they lie inside `size` bytes.
bool RowsFit(int32_t stride, uint64_t rowBytes, uint32_t rows, uint64_t size)
{
    // Zero and negative strides are refused, so rows stored bottom-up do not pass. The cast to
    // unsigned is reached only for a positive stride.
    if (stride <= 0 || uint64_t(stride) < rowBytes)
        return false;
    // The last row needs its pixels but not its padding: 3 rows of 6 bytes at a stride of 8 need 2
    // * 8 + 6 = 22 bytes. The 64-bit product keeps large strides from wrapping.
    return rows == 0 || uint64_t(stride) * (rows - 1) + rowBytes <= size;
}

} // namespace

// Reuses a free buffer of exactly this size, or allocates one once the lock is released. The
// deleter carries the size along because Give files the buffer under it.
std::shared_ptr<uint8_t[]> PictureBufferPool::Take(size_t size)
{
    std::unique_ptr<uint8_t[]> bytes;
    {
        std::lock_guard lock(m_lock);
        for (auto it = m_free.begin(); it != m_free.end(); ++it)
            if (it->first == size) {
                bytes = std::move(it->second);
                m_free.erase(it);
                break;
            }
    }
    if (!bytes)
        bytes.reset(new uint8_t[std::max<size_t>(size, 1)]);
    // A weak reference lets the pool die while pictures are still out; their buffers are then
    // deleted instead of returned. It needs a pool owned by a shared_ptr, which Create ensures.
    const std::weak_ptr<PictureBufferPool> weak = weak_from_this();
    return std::shared_ptr<uint8_t[]>(bytes.release(), [weak, size](uint8_t* released) {
        if (const auto pool = weak.lock())
            pool->Give(released, size);
        else
            delete[] released;
    });
}

void PictureBufferPool::Give(uint8_t* bytes, size_t size)
{
    // Ownership is taken first, so the bytes are freed if storing them fails.
    std::unique_ptr<uint8_t[]> owned(bytes);
    std::lock_guard lock(m_lock);
    // A stream that changes size leaves its old buffers behind: the oldest go first.
    if (m_free.size() >= kKept)
        m_free.erase(m_free.begin());
    m_free.emplace_back(size, std::move(owned));
}

YuyvPicture::YuyvPicture(uint32_t width, uint32_t height, const std::shared_ptr<PictureBufferPool>& pool)
    : m_width(width), m_height(height)
{
    // Widening the first factor makes the whole product size_t, so it does not wrap at 32 bits on
    // a 64-bit build.
    const size_t size = size_t(2) * width * height;
    m_bytes = pool ? pool->Take(size) : std::shared_ptr<uint8_t[]>(new uint8_t[std::max<size_t>(size, 1)]);
}

namespace {

std::shared_ptr<uint8_t[]> Buffer(const std::shared_ptr<PictureBufferPool>& pool, size_t size)
{
    return pool ? pool->Take(size) : std::shared_ptr<uint8_t[]>(new uint8_t[std::max<size_t>(size, 1)]);
}

} // namespace

// Defined here because the header only declares CVideoFrame, and unique_ptr needs the complete
// type to delete it. m_frame is declared after m_bytes, so the frame goes before the bytes it
// points into.
DecodedPictureCopy::~DecodedPictureCopy() = default;

std::shared_ptr<const DecodedPictureCopy> DecodedPictureCopy::Of(const CVideoFrame& frame,
                                                                  const std::shared_ptr<PictureBufferPool>& pool)
{
    if (VideoPictureMaker::Refusal(frame))
        return nullptr;
    std::shared_ptr<DecodedPictureCopy> copy(new DecodedPictureCopy);
    const uint32_t w = frame.GetWidth(), h = frame.GetHeight();
    const uint32_t format = frame.GetPixelFormat();
    rdmultimedia::VideoFormat described = frame.GetVideoFormat();
    if (format == rdmultimedia::RDC_YV12 || format == rdmultimedia::RDC_IYUV) {
        // Tight rows: what the conversion reads, whatever the decoder's padding.
        const uint32_t cw = (w + 1) / 2, ch = (h + 1) / 2;
        // Chroma sides round up, so odd sizes keep their last samples. A 5 x 3 frame has 15 luma
        // bytes and two planes of 3 x 2, 27 bytes in all, with u at offset 15 and v at 21.
        const size_t luma = size_t(w) * h, chroma = size_t(cw) * ch;
        copy->m_bytes = Buffer(pool, luma + 2 * chroma);
        uint8_t* y = copy->m_bytes.get();
        uint8_t* u = y + luma;
        uint8_t* v = u + chroma;
        for (uint32_t row = 0; row < h; ++row)
            std::memcpy(y + size_t(w) * row, frame.GetData() + size_t(frame.GetStride()) * row, w);
        for (uint32_t row = 0; row < ch; ++row) {
            std::memcpy(u + size_t(cw) * row, frame.GetUPlane() + size_t(frame.GetChromaStride()) * row, cw);
            std::memcpy(v + size_t(cw) * row, frame.GetVPlane() + size_t(frame.GetChromaStride()) * row, cw);
        }
        // Both planar formats are described as one from here on, since the chroma planes are
        // handed over as separate pointers.
        described.pixelFormat = rdmultimedia::RDC_YV12;
        copy->m_frame = std::make_unique<CVideoFrame>(described, y, uint32_t(luma), int32_t(w), u, v, uint32_t(chroma),
                                                      int32_t(cw), frame.IsKeyFrame());
        return copy;
    }
    // Refusal has let only packed formats get this far, so the bytes per pixel are not 0.
    const size_t rowBytes = size_t(PackedBytes(format)) * w;
    copy->m_bytes = Buffer(pool, rowBytes * h);
    for (uint32_t row = 0; row < h; ++row)
        std::memcpy(copy->m_bytes.get() + rowBytes * row, frame.GetData() + size_t(frame.GetStride()) * row, rowBytes);
    // A frame that cannot be built over the copy becomes null, the same answer the caller gets for
    // a refused one.
    try {
        copy->m_frame = std::make_unique<CVideoFrame>(described, copy->m_bytes.get(), uint32_t(rowBytes * h), false);
    } catch (const rdhelper::CException&) {
        return nullptr;
    }
    return copy;
}

VideoPictureMaker::VideoPictureMaker() : m_log([] { return std::wstring(L"VideoView"); }) {}


// The result is a string literal for the log, so nobody frees it. Sizes are checked before strides
// and planes, which bounds the row arithmetic that follows.
const wchar_t* VideoPictureMaker::Refusal(const CVideoFrame& frame)
{
    const uint32_t w = frame.GetWidth(), h = frame.GetHeight();
    if (w < 2 || h == 0)
        return L"no picture size"; // a packed group holds two pixels
    if (w > kMaximumSide || h > kMaximumSide)
        return L"larger than 4096 x 4096";
    if (frame.GetKind() == CVideoFrame::KindEncoded)
        return L"not decoded";
    if (!frame.GetData())
        return L"no pixels";
    const uint32_t format = frame.GetPixelFormat();
    if (format == rdmultimedia::RDC_YV12 || format == rdmultimedia::RDC_IYUV) {
        const uint32_t chromaWidth = (w + 1) / 2, chromaRows = (h + 1) / 2;
        if (!RowsFit(frame.GetStride(), w, h, frame.GetDataSize()))
            return L"luma rows outside the buffer";
        if (!frame.GetUPlane() || !frame.GetVPlane() ||
            !RowsFit(frame.GetChromaStride(), chromaWidth, chromaRows, frame.GetChromaSize()))
            return L"chroma rows outside the buffer";
        return nullptr;
    }
    const uint32_t bytes = PackedBytes(format);
    if (bytes == 0)
        return L"no conversion";
    if (!RowsFit(frame.GetStride(), uint64_t(bytes) * w, h, frame.GetDataSize()))
        return L"rows outside the buffer";
    return nullptr;
}

// Each branch writes into a new picture, so the result does not depend on the frame's memory
// afterwards. Only refusals of the incoming frame raise m_refused; a failed RGB conversion is
// logged but not counted.
std::shared_ptr<const YuyvPicture> VideoPictureMaker::Make(const CVideoFrame& frame)
{
    if (const wchar_t* refusal = Refusal(frame)) {
        m_refused.fetch_add(1);
        RD_LOG_LIMITED(m_log, L"VideoView: refused picture", rdhelper::LogLevel::Warning,
                       std::wstring(L"VideoView: refused a picture of ") + std::to_wstring(frame.GetWidth()) + L" x " +
                           std::to_wstring(frame.GetHeight()) + L": " + refusal);
        return nullptr;
    }
    const uint32_t w = frame.GetWidth(), h = frame.GetHeight();
    const uint32_t format = frame.GetPixelFormat();
    // Odd sizes lose their last column (a 4:2:2 group holds two pixels).
    auto picture = std::make_shared<YuyvPicture>(w & ~1u, h, m_pool);
    const uint32_t pw = picture->Width();
    if (format == rdmultimedia::RDC_YV12 || format == rdmultimedia::RDC_IYUV) {
        // The frame names its planes U and V whatever their order in a buffer.
        const uint8_t* u = frame.GetUPlane();
        const uint8_t* v = frame.GetVPlane();
        const uint32_t columns = std::min(pw, w & ~1u);
        for (uint32_t y = 0; y < h; ++y) {
            const uint8_t* luma = frame.GetData() + size_t(frame.GetStride()) * y;
            // Each chroma row serves two picture rows without interpolation: rows 0 and 1 read
            // chroma row 0. With a height of 5, row 4 reads chroma row 2, the last of (5 + 1) / 2
            // = 3.
            const uint8_t* ur = u + size_t(frame.GetChromaStride()) * (y / 2);
            const uint8_t* vr = v + size_t(frame.GetChromaStride()) * (y / 2);
            uint8_t* out = picture->Data() + size_t(picture->Stride()) * y;
            for (uint32_t pair = 0; pair < columns / 2; ++pair) {
                // On a little-endian machine the low byte is stored first, so the word lands in
                // memory as Y0 U Y1 V. memcpy spares the output any alignment demand.
                const uint32_t group = uint32_t(luma[2 * pair]) | uint32_t(ur[pair]) << 8 |
                                       uint32_t(luma[2 * pair + 1]) << 16 | uint32_t(vr[pair]) << 24;
                std::memcpy(out + 4 * size_t(pair), &group, 4);
            }
        }
        return picture;
    }
    if (format == rdmultimedia::RDC_YUY2 || format == rdmultimedia::RDC_UYVY) {
        // UYVY holds U Y0 V Y1, so exchanging the bytes of each pair gives the picture's order;
        // YUY2 already has it and is copied by rows.
        const bool swap = format == rdmultimedia::RDC_UYVY;
        // Counted from the picture's even width: a frame 5 wide copies 8 bytes per row and leaves
        // its last pixel out.
        const size_t rowBytes = size_t(2) * std::min(pw, w);
        for (uint32_t y = 0; y < h; ++y) {
            const uint8_t* in = frame.GetData() + size_t(frame.GetStride()) * y;
            uint8_t* out = picture->Data() + size_t(picture->Stride()) * y;
            if (!swap) {
                std::memcpy(out, in, rowBytes);
                continue;
            }
            for (size_t i = 0; i + 1 < rowBytes; i += 2) {
                out[i] = in[i + 1];
                out[i + 1] = in[i];
            }
        }
        return picture;
    }
    // RGB pictures: the library's converters to planar 4:2:0 and on to 4:2:2.
    CVideoFrame planar(rdmultimedia::RDC_YV12);
    // The planar result is checked here, before Make is called on it, so a bad conversion ends
    // with this message and not as a refused picture.
    if (!planar.ConvertFrom(frame) || !planar.GetData() || Refusal(planar)) {
        RD_LOG_LIMITED(m_log, L"VideoView: no conversion", rdhelper::LogLevel::Warning,
                       L"VideoView: no conversion of a picture to 4:2:2");
        return nullptr;
    }
    return Make(planar);
}

namespace {

uint8_t Clamp(int value) { return uint8_t(std::clamp(value, 0, 255)); }

} // namespace

std::vector<uint8_t> RgbOfYuyv(const YuyvPicture& picture)
{
    std::vector<uint8_t> rgb(size_t(3) * picture.Width() * picture.Height());
    for (uint32_t y = 0; y < picture.Height(); ++y) {
        const uint8_t* row = picture.Data() + size_t(picture.Stride()) * y;
        for (uint32_t x = 0; x < picture.Width(); ++x) {
            // Two neighbouring pixels share one group and its U and V. Pixel 5 lies in group 2, at
            // bytes 8 to 11, and takes its luma from byte 10.
            const uint8_t* group = row + 4 * (x / 2);
            const double luma = 1.164 * (group[x % 2 ? 2 : 0] - 16);
            const double u = group[1] - 128.0, v = group[3] - 128.0;
            uint8_t* out = rgb.data() + 3 * (size_t(y) * picture.Width() + x);
            // With neutral chroma of 128, luma 16 gives 0 and 235 gives 1.164 * 219 = 254.9,
            // rounded to 255. Luma 255 would give 278, so the clamp is needed before the value is
            // narrowed to a byte.
            out[0] = Clamp(int(std::lround(luma + 1.596 * v)));
            out[1] = Clamp(int(std::lround(luma - 0.391 * u - 0.813 * v)));
            out[2] = Clamp(int(std::lround(luma + 2.018 * u)));
        }
    }
    return rgb;
}

bool VideoPictureSlots::SetNext(Picture picture)
{
    // Read before m_nextLock is taken, since Current takes the other lock and the two must not
    // nest.
    const Picture current = Current();
    std::lock_guard lock(m_nextLock);
    // Setting the same picture again, or replacing one that is already shown, is not counted. A
    // null picture clears the slot and counts if an unshown one was waiting.
    if (m_next && m_next != current && m_next != picture)
        m_replaced.fetch_add(1);
    m_next = std::move(picture);
    return m_next && m_next != current;
}

VideoPictureSlots::Picture VideoPictureSlots::Next() const
{
    std::lock_guard lock(m_nextLock);
    return m_next;
}

VideoPictureSlots::Picture VideoPictureSlots::Current() const
{
    std::lock_guard lock(m_currentLock);
    return m_current;
}

void VideoPictureSlots::SetCurrent(Picture picture)
{
    std::lock_guard lock(m_currentLock);
    m_current = std::move(picture);
}

bool VideoPictureSlots::Advance()
{
    Picture next;
    {
        std::lock_guard lock(m_nextLock);
        // The swap empties the pending slot even when the picture turns out to be the shown one,
        // in which case Advance returns false.
        next.swap(m_next);
    }
    if (!next)
        return false;
    std::lock_guard lock(m_currentLock);
    if (next == m_current)
        return false;
    m_current = std::move(next);
    return true;
}

bool VideoPictureSlots::CanDraw() const
{
    if (m_needsReshape.load())
        return true;
    const Picture next = Next();
    return next && next != Current();
}

bool VideoPictureSlots::TakeReshape(uint32_t width, uint32_t height)
{
    const bool changed = width != m_lastWidth || height != m_lastHeight;
    if (changed)
        m_needsReshape.store(true);
    if (!m_needsReshape.load())
        return false;
    std::lock_guard lock(m_reshapeLock);
    if (!m_needsReshape.exchange(false))
        return false;
    // Raising the flag again produces the second layout. Going from 0 x 0 to 640 x 480 returns
    // true on this draw and on the next one of the same size, then false; a request through
    // SetNeedsReshape without a change of size returns true once.
    if (changed)
        m_needsReshape.store(true);
    m_lastWidth = width;
    m_lastHeight = height;
    return true;
}

VideoViewport FitVideoViewport(int viewWidth, int viewHeight, float visibleX, float visibleY, float displayWidth,
                               float displayHeight)
{
    VideoViewport viewport;
    // Only a positive offset moves the picture, and its fraction is cut off: 10.7 gives -10.
    viewport.x = visibleX > 0 ? -int(visibleX) : 0;
    viewport.y = visibleY > 0 ? -int(visibleY) : 0;
    viewport.width = viewWidth;
    viewport.height = viewHeight;
    // The smaller ratio keeps the whole picture in view: 640 x 480 in 800 x 480 gives min(1.25, 1)
    // = 1. A display size of zero leaves the scale at 1 and avoids the division.
    if (std::fabs(displayWidth) >= FLT_EPSILON && std::fabs(displayHeight) >= FLT_EPSILON)
        viewport.scale = std::min(float(viewWidth) / displayWidth, float(viewHeight) / displayHeight);
    return viewport;
}

} // namespace rdgui
