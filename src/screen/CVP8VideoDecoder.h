// The VP8 video decoder over libvpx. The sender splits every frame into fragmentsPerFrame
// fragments numbered on from 0; fragment n is the (n mod F)-th of its frame, and the frame is
// decoded and drawn when its last fragment arrives. Fragment data is kept, not copied, until then:
// a fragment that would take the place of an earlier one of the same frame drops the frame instead.
// A key frame larger than the video size given at creation, in the first fragment libvpx gets for
// a frame, is treated as missing. A frame of fragments that libvpx cannot decode restarts libvpx,
// which would otherwise keep those fragments and put them before every later frame's.
#pragma once

#include "screen/IVideoDecoder.h"

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace rdshared {

class CVP8VideoDecoder : public IVideoDecoder {
public:
    // The partner gives the fragments per frame, and a frame keeps a slot for each: a decoder asked
    // for more is logged and decodes nothing.
    static constexpr uint32_t kMaxFragmentsPerFrame = 4096;
    // The partner sizes the fragments too, and a frame's are kept until it ends: beyond this many
    // bytes (more than twice a raw 4:2:0 frame of a 4K screen) the rest of the frame is dropped.
    static constexpr uint32_t kMaxFrameBytes = 32u << 20;

    CVP8VideoDecoder(uint32_t width, uint32_t height, bool errorConcealment, uint32_t fragmentsPerFrame);
    ~CVP8VideoDecoder() override;

    uint32_t GetCodecType() const override { return kCodecVP8; }
    // With error concealment, sequence numbers skipped since the last fragment are handed to libvpx
    // as lost fragments first and frameLost is set; a gap of more than two frames closes the current
    // frame and resumes at the frame that holds `sequenceNumber`.
    void Decode(const std::shared_ptr<CBitmapBuffer>& bitmap, const CRect& rect, const rdhelper::ByteBuffer& data,
                uint32_t sequenceNumber, uint8_t fragmentCount) override;
    // The next fragment gets number 1 and starts a frame: a frame under way ends as it is.
    void Reset() override;

    uint32_t GetFragmentCounter() const { return fragmentCounter; }
    // The libvpx flags the decoder runs with, after those the library lacks were dropped.
    long GetCodecFlags() const;

private:
    void DecodeFragment(const std::shared_ptr<CBitmapBuffer>& bitmap, const CRect& rect,
                        const rdhelper::ByteBuffer& data, uint8_t fragmentCount);
    bool KeyFrameFits(const rdhelper::ByteBuffer& data) const;
    void DecodeFrame(const std::shared_ptr<CBitmapBuffer>& bitmap, const CRect& rect);
    // Once libvpx has decoded (or given up on) the frame, its fragments are no longer read.
    void ReleaseFragments();
    // Ends the open frame in libvpx, which then reads the fragments it was handed for it; a
    // failure is logged with `failure`.
    void EndFrame(const wchar_t* failure);

    struct Codec;
    std::unique_ptr<Codec> codec;
    uint32_t fragmentCounter = UINT32_MAX;
    std::vector<rdhelper::ByteBuffer> fragmentSlots;
    // Where the fragments lie that libvpx was handed and may still read. libvpx is not
    // instrumented: in sanitizer builds a frame's end first reads them here, so that one freed too
    // early is caught in our code instead of read unseen by the library.
    std::vector<std::pair<const uint8_t*, uint32_t>> handedFragments;
    bool frameBroken = false;
    // Anything, lost fragments included, handed to libvpx since the last frame ended.
    bool frameOpen = false;
    uint32_t frameBytes = 0;
    // Fragments with data handed to libvpx for the open frame; each keeps its place in
    // fragmentSlots until the frame ends.
    uint32_t frameFragments = 0;
    // libvpx refused the last fragment handed to it for the open frame.
    bool refusedFragment = false;
    bool errorConcealment;
    uint32_t fragmentsPerFrame;
};

} // namespace rdshared
