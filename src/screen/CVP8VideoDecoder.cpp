#include "screen/CVP8VideoDecoder.h"

#include "core/Logging.h"
#include "platform/FoundationServices.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"

#include <boost/format.hpp>

#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>

#if defined(__SANITIZE_ADDRESS__)
#define RD_VP8_CHECK_FRAGMENTS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define RD_VP8_CHECK_FRAGMENTS 1
#endif
#endif
#ifdef RD_VP8_CHECK_FRAGMENTS
#include <sanitizer/asan_interface.h>
#endif

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

namespace rdshared {

struct CVP8VideoDecoder::Codec {
    vpx_codec_ctx_t context;
    vpx_codec_dec_cfg_t config{};
    bool initialised = false;
    long flags = 0;
    vp8_postproc_cfg_t postproc{};

    // A context that libvpx never set up reads as "no decoder" in every call.
    Codec() { std::memset(&context, 0, sizeof(context)); }

    void Open()
    {
        if (vpx_codec_dec_init(&context, vpx_codec_vp8_dx(), &config, flags) != VPX_CODEC_OK) {
            std::memset(&context, 0, sizeof(context));
            return;
        }
        initialised = true;
        if (flags & VPX_CODEC_USE_POSTPROC) {
            vpx_codec_control(&context, VP8_SET_POSTPROC, &postproc);
        }
    }

    void Close()
    {
        if (initialised) {
            vpx_codec_destroy(&context);
            std::memset(&context, 0, sizeof(context));
            initialised = false;
        }
    }
};

namespace {

// Stands for a fragment whose data is missing.
const uint8_t kEmptyFragment[1] = {0};

void LogResult(const wchar_t* format, vpx_codec_err_t result)
{
    if (result != VPX_CODEC_OK) {
        RD_LOG(rdhelper::LogLevel::Error, boost::wformat(format) % int(result));
    }
}

uint32_t ThreadCount()
{
    int32_t configured = 0;
    if (const auto settings = UserSettingsInstance.Get()) {
        configured = settings->GetInt(UserSettingsKeys::VP8_Threads);
    }
    // The machine's processors do not change while the program runs; reading them costs file reads.
    static const uint32_t processors = rdplatform::getNumberOfPhysicalProcessors();
    return configured > 0 ? uint32_t(configured) : processors;
}

uint32_t MaximumFrequency()
{
    static const uint32_t frequency = rdplatform::getMaximumFrequencyOfProcessors();
    return frequency;
}

// The flags this build of libvpx can honour; each one it lacks is dropped with a log line.
long SupportedFlags(long wanted)
{
    const vpx_codec_caps_t caps = vpx_codec_get_caps(vpx_codec_vp8_dx());
    const struct {
        long flag;
        vpx_codec_caps_t cap;
        const wchar_t* name;
    } table[] = {
        {VPX_CODEC_USE_POSTPROC, VPX_CODEC_CAP_POSTPROC, L"post-processing"},
        {VPX_CODEC_USE_ERROR_CONCEALMENT, VPX_CODEC_CAP_ERROR_CONCEALMENT, L"error concealment"},
        {VPX_CODEC_USE_INPUT_FRAGMENTS, VPX_CODEC_CAP_INPUT_FRAGMENTS, L"input fragments"},
    };
    for (const auto& entry : table) {
        if ((wanted & entry.flag) && !(caps & entry.cap)) {
            wanted &= ~entry.flag;
            RD_LOG(rdhelper::LogLevel::Warning,
                   boost::wformat(L"CVP8VideoDecoder: libvpx has no %1%, decoding without it") % entry.name);
        }
    }
    return wanted;
}

} // namespace

std::shared_ptr<IVideoDecoder> IVideoDecoder::Create(uint32_t codecType, uint32_t width, uint32_t height,
                                                     bool errorConcealment, uint32_t fragmentsPerFrame)
{
    if (codecType != kCodecVP8) {
        return {};
    }
    return std::make_shared<CVP8VideoDecoder>(width, height, errorConcealment, fragmentsPerFrame);
}

CVP8VideoDecoder::CVP8VideoDecoder(uint32_t w, uint32_t h, bool concealment, uint32_t perFrame)
    : IVideoDecoder(w, h), codec(std::make_unique<Codec>()), errorConcealment(concealment),
      // Frame boundaries are counted modulo this; a frame has at least one fragment.
      fragmentsPerFrame(perFrame > kMaxFragmentsPerFrame ? 1 : std::max<uint32_t>(perFrame, 1))
{
    fragmentSlots.resize(fragmentsPerFrame);
    if (perFrame > kMaxFragmentsPerFrame) {
        RD_LOG(rdhelper::LogLevel::Error,
               boost::wformat(L"CVP8VideoDecoder: %1% fragments per frame refused, at most %2%, decoding nothing") %
                   perFrame % kMaxFragmentsPerFrame);
        return;
    }
    const uint32_t threads = ThreadCount();
    codec->config = vpx_codec_dec_cfg_t{threads, w, h};

    long flags = VPX_CODEC_USE_POSTPROC;
    if (errorConcealment) {
        flags |= VPX_CODEC_USE_ERROR_CONCEALMENT;
    }
    if (fragmentsPerFrame > 1) {
        flags |= VPX_CODEC_USE_INPUT_FRAGMENTS;
    }
    codec->flags = SupportedFlags(flags);
    codec->postproc = vp8_postproc_cfg_t{VP8_MFQE, 4, 0};
    if (uint64_t(threads) * MaximumFrequency() > 8000) {
        codec->postproc.post_proc_flag = VP8_MFQE | VP8_DEMACROBLOCK | VP8_DEBLOCK;
    }
    codec->Open();
}

CVP8VideoDecoder::~CVP8VideoDecoder() { codec->Close(); }

long CVP8VideoDecoder::GetCodecFlags() const { return codec->flags; }

void CVP8VideoDecoder::Reset()
{
    // The numbering starts again, so a frame under way is over: libvpx lets go of its fragments and
    // the next fragment starts a frame.
    if (frameOpen) {
        EndFrame(L"CVP8VideoDecoder::Reset decode unfinished frame failed with result=%1%");
    }
    ReleaseFragments();
    frameBroken = false;
    fragmentCounter = 0;
}

void CVP8VideoDecoder::Decode(const std::shared_ptr<CBitmapBuffer>& bitmap, const CRect& rect,
                              const rdhelper::ByteBuffer& data, uint32_t sequenceNumber, uint8_t fragmentCount)
{
    if (errorConcealment && fragmentCounter + 1 < sequenceNumber) {
        frameLost = 1;
        const rdhelper::ByteBuffer missing;
        const uint32_t F = fragmentsPerFrame;
        // The sequence number comes from the partner: a gap of more than two frames would mean up to
        // 2^32 lost fragments. Close the current frame, which libvpx then sees as lost, and go on at
        // the start of the frame that holds sequenceNumber.
        if (sequenceNumber - (fragmentCounter + 1) > 2 * uint64_t(F)) {
            while ((fragmentCounter + 1) % F != 0) {
                DecodeFragment(bitmap, rect, missing, 1);
            }
            RD_LOG(rdhelper::LogLevel::Error,
                   boost::wformat(L"CVP8VideoDecoder::Decode skipped from fragment %1% to %2%") %
                       (fragmentCounter + 1) % sequenceNumber);
            fragmentCounter = sequenceNumber - sequenceNumber % F - 1;
        }
        while (fragmentCounter + 1 < sequenceNumber) {
            DecodeFragment(bitmap, rect, missing, 1);
        }
    }
    DecodeFragment(bitmap, rect, data, fragmentCount);
}

void CVP8VideoDecoder::DecodeFragment(const std::shared_ptr<CBitmapBuffer>& bitmap, const CRect& rect,
                                      const rdhelper::ByteBuffer& data, uint8_t fragmentCount)
{
    const uint32_t F = fragmentsPerFrame;
    const uint32_t n = ++fragmentCounter;
    if (!data.IsEmpty() && !frameBroken) {
        if (!fragmentSlots[n % F].IsEmpty()) {
            // A count that ran past the frame's last number: libvpx still points at the fragment
            // in this place.
            RD_LOG(rdhelper::LogLevel::Error,
                   boost::wformat(L"CVP8VideoDecoder::DecodeFragment fragment %1% has the place of an earlier one "
                                  L"of its frame, frame dropped") %
                       n);
            frameBroken = true;
        } else if ((frameFragments == 0 || refusedFragment) && !KeyFrameFits(data)) {
            // libvpx takes the frame's size from the first fragment it gets for the frame, whatever
            // its number (after a reset the next one is number 1), and after refusing a fragment it
            // may start the frame afresh.
            RD_LOG(rdhelper::LogLevel::Error, L"CVP8VideoDecoder::DecodeFragment key frame larger than the video");
            frameBroken = true;
        } else if (data.GetLength() > kMaxFrameBytes - frameBytes) {
            RD_LOG(rdhelper::LogLevel::Error,
                   boost::wformat(L"CVP8VideoDecoder::DecodeFragment fragments of one frame over %1% bytes, frame dropped") %
                       kMaxFrameBytes);
            frameBroken = true;
        }
    }
    const auto handOver = [&](const uint8_t* bytes, uint32_t length) {
        frameOpen = true;
        const vpx_codec_err_t result = vpx_codec_decode(&codec->context, bytes, length, nullptr, 0);
        if (bytes != kEmptyFragment)
            refusedFragment = false;
        if (result != VPX_CODEC_OK)
            refusedFragment = true;
        return result;
    };
    if (!data.IsEmpty()) {
        if (!frameBroken) {
            frameBytes += data.GetLength();
            ++frameFragments;
            // Shared, not copied: libvpx reads the fragment when the frame is decoded.
            fragmentSlots[n % F] = rdhelper::ByteBuffer(data, true);
#ifdef RD_VP8_CHECK_FRAGMENTS
            if (F > 1)
                handedFragments.emplace_back(data.GetData().get(), data.GetLength());
#endif
            LogResult(L"CVP8VideoDecoder::DecodeFragment add fragment data failed with result=%1%",
                      handOver(data.GetData().get(), data.GetLength()));
        }
        // A piece stands for up to 256 fragments: one log line for their failures.
        vpx_codec_err_t additional = VPX_CODEC_OK;
        for (uint32_t i = 1; i != (fragmentCount == 0 ? 256u : uint32_t(fragmentCount)); ++i) {
            ++fragmentCounter;
            const vpx_codec_err_t result = handOver(kEmptyFragment, 0);
            if (additional == VPX_CODEC_OK)
                additional = result;
        }
        LogResult(L"CVP8VideoDecoder::DecodeFragment additional fragment failed with result=%1%", additional);
    } else if (n % F != 0) {
        handOver(kEmptyFragment, 0);
    } else {
        frameBroken = true;
    }

    // A piece that stands for several fragments ends the frame when its last one is the frame's last.
    if (fragmentCounter % F != F - 1) {
        return;
    }
    if (frameBroken) {
        EndFrame(L"CVP8VideoDecoder::DecodeFragment decode empty frame failed with result=%1%");
        ReleaseFragments();
    } else {
        DecodeFrame(bitmap, rect);
    }
    frameBroken = false;
}

bool CVP8VideoDecoder::KeyFrameFits(const rdhelper::ByteBuffer& data) const
{
    // libvpx allocates whatever a key frame announces; the partner announced the video's size.
    vpx_codec_stream_info_t info{};
    info.sz = sizeof(info);
    if (vpx_codec_peek_stream_info(vpx_codec_vp8_dx(), data.GetData().get(), data.GetLength(), &info) != VPX_CODEC_OK ||
        !info.is_kf) {
        return true;
    }
    return info.w <= width && info.h <= height;
}

void CVP8VideoDecoder::DecodeFrame(const std::shared_ptr<CBitmapBuffer>& bitmap, const CRect& rect)
{
    if (fragmentsPerFrame > 1) {
        EndFrame(L"CVP8VideoDecoder::DecodeFragment decode frame failed with result=%1%");
    }
    vpx_codec_iter_t iter = nullptr;
    const vpx_image_t* image = codec->initialised ? vpx_codec_get_frame(&codec->context, &iter) : nullptr;
    if (image && bitmap && !rect.IsRectEmpty()) {
        // The rectangle comes from the partner: it must lie in the decoded frame and the bitmap.
        const bool fits = rect.left >= 0 && rect.top >= 0 && uint32_t(rect.right) <= image->d_w &&
                          uint32_t(rect.bottom) <= image->d_h && uint32_t(rect.right) <= bitmap->GetWidth() &&
                          uint32_t(rect.bottom) <= bitmap->GetHeight() && bitmap->GetBitsPerPixel() == 32 &&
                          bitmap->GetData() && image->fmt == VPX_IMG_FMT_I420;
        if (fits) {
            const uint8_t* const planes[3] = {image->planes[0], image->planes[1], image->planes[2]};
            const int strides[3] = {image->stride[0], image->stride[1], image->stride[2]};
            CopyImageToBitmap(*bitmap, rect, planes, strides);
        } else {
            RD_LOG(rdhelper::LogLevel::Error, L"CVP8VideoDecoder::DecodeFragment video rectangle outside the frame");
        }
    }
    ReleaseFragments();
}

void CVP8VideoDecoder::EndFrame(const wchar_t* failure)
{
#ifdef RD_VP8_CHECK_FRAGMENTS
    for (const auto& [bytes, length] : handedFragments) {
        // A read of the first released byte makes the sanitizer report it with where it was freed.
        if (const void* released = __asan_region_is_poisoned(const_cast<uint8_t*>(bytes), length)) {
            [[maybe_unused]] const volatile uint8_t touch = *static_cast<const volatile uint8_t*>(released);
        }
    }
#endif
    const vpx_codec_err_t result = vpx_codec_decode(&codec->context, nullptr, 0, nullptr, 0);
    LogResult(failure, result);
    // libvpx lets go of the fragments of a frame it decoded; those of a frame it could not decode
    // it keeps, reads again with the next frame and puts before that frame's own, so no frame
    // would decode again. A fresh decoder forgets them; the next key frame starts the video anew.
    if (result != VPX_CODEC_OK && frameFragments != 0 && codec->initialised) {
        codec->Close();
        codec->Open();
    }
#ifdef RD_VP8_CHECK_FRAGMENTS
    if (result == VPX_CODEC_OK || !codec->initialised || frameFragments != 0)
        handedFragments.clear();
#endif
}

void CVP8VideoDecoder::ReleaseFragments()
{
    for (auto& slot : fragmentSlots) {
        slot = rdhelper::ByteBuffer();
    }
    frameBytes = 0;
    frameFragments = 0;
    frameOpen = false;
    refusedFragment = false;
}

namespace {

static_assert(std::endian::native == std::endian::little, "pixels are packed as little-endian words");

inline uint32_t Clamp16(int32_t fixed) { return uint32_t(std::clamp(fixed >> 16, 0, 255)); }

// One row of pixels from its luma and the chroma terms.
inline void ConvertRowPlain(const uint8_t* luma, const int32_t* c0, const int32_t* c1, const int32_t* c2,
                            uint32_t* row, int32_t width)
{
    for (int32_t i = 0; i < width; ++i) {
        const int32_t l = 76309 * (luma[i] - 16);
        // Bytes 0, 1, 2 and 255 in memory order.
        row[i] = Clamp16(l + c0[i]) | Clamp16(l + c1[i]) << 8 | Clamp16(l + c2[i]) << 16 | 0xFF000000u;
    }
}

// The same loop compiled for AVX2, eight at a time. Chosen at run time rather than by an ifunc
// resolver, which runs before the sanitizers' runtimes are set up.
__attribute__((target("avx2"))) void ConvertRowAvx2(const uint8_t* luma, const int32_t* c0, const int32_t* c1,
                                                    const int32_t* c2, uint32_t* row, int32_t width)
{
    for (int32_t i = 0; i < width; ++i) {
        const int32_t l = 76309 * (luma[i] - 16);
        row[i] = uint32_t(std::clamp((l + c0[i]) >> 16, 0, 255)) | uint32_t(std::clamp((l + c1[i]) >> 16, 0, 255)) << 8 |
                 uint32_t(std::clamp((l + c2[i]) >> 16, 0, 255)) << 16 | 0xFF000000u;
    }
}

void ConvertRow(const uint8_t* luma, const int32_t* c0, const int32_t* c1, const int32_t* c2, uint32_t* row,
                int32_t width)
{
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2)
        ConvertRowAvx2(luma, c0, c1, c2, row, width);
    else
        ConvertRowPlain(luma, c0, c1, c2, row, width);
}

} // namespace

void IVideoDecoder::CopyImageToBitmap(CBitmapBuffer& bitmap, const CRect& rect, const uint8_t* const planes[3],
                                      const int strides[3])
{
    // BT.601 studio range in 16.16 fixed point. The chroma terms of a row are worked out once for
    // the two luma rows that share them, so the inner loop is plain arithmetic the compiler can
    // vectorise.
    const int32_t width = rect.Width();
    std::vector<int32_t> chroma(size_t(width) * 3);
    std::vector<uint32_t> row;
    int32_t* c0 = chroma.data();
    int32_t* c1 = c0 + width;
    int32_t* c2 = c1 + width;
    const uint32_t stride = bitmap.GetStride();
    for (int32_t y = rect.top; y < rect.bottom; ++y) {
        if (y == rect.top || y % 2 == 0) {
            const uint8_t* u = planes[1] + ptrdiff_t(y / 2) * strides[1];
            const uint8_t* v = planes[2] + ptrdiff_t(y / 2) * strides[2];
            for (int32_t i = 0; i < width; ++i) {
                const int32_t cu = u[(rect.left + i) / 2] - 128;
                const int32_t cv = v[(rect.left + i) / 2] - 128;
                c0[i] = 132201 * cv;
                c1[i] = -53279 * cu - 25675 * cv;
                c2[i] = 104597 * cu;
            }
        }
        uint8_t* out = bitmap.GetData() + uint64_t(y) * stride + uint64_t(rect.left) * 4;
        const uint8_t* luma = planes[0] + ptrdiff_t(y) * strides[0] + rect.left;
        row.resize(size_t(width));
        ConvertRow(luma, c0, c1, c2, row.data(), width);
        std::memcpy(out, row.data(), size_t(width) * 4);
    }
}

} // namespace rdshared
