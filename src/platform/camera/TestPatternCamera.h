// The camera where there is none: one device, ID "testpattern", whose YUYV 640 × 480 pictures
// show colour bars, a box that moves with the picture number and the picture number itself as a
// row of 16 black and white blocks along the bottom. Picture k is the same on every run, so a
// test can compare what a partner shows with Render(k) and read k back from a screenshot.
#pragma once

#include "platform/camera/ICameraSystem.h"

#include <cstdint>

namespace rdplatform {

class TestPatternCamera : public ICameraSystem {
public:
    static constexpr const char* kId = "testpattern";
    static constexpr const char* kName = "Test pattern";
    static constexpr uint32_t kWidth = 640;
    static constexpr uint32_t kHeight = 480;
    static constexpr uint32_t kStride = kWidth * 2;
    static constexpr uint32_t kBoxSize = 64;
    static constexpr uint32_t kCounterBits = 16;
    static constexpr uint32_t kCounterTop = 448; // the counter's blocks fill the rows below

    std::string Name() const override { return "testpattern"; }
    std::vector<CameraDevice> Devices() override;
    std::optional<CameraDevice> DefaultDevice() override;
    std::shared_ptr<void> Watch(CameraDeviceHandler handler) override;
    // Always 640 × 480, whatever is asked for.
    CameraOpenResult Open(const std::string& id, const CameraFormatRequest& request, CameraFrameHandler onFrame,
                          CameraEndedHandler onEnded) override;

    // Picture k into kStride × kHeight bytes.
    static void Render(uint64_t k, uint8_t* yuyv);
    // The counter's blocks read back from luma samples (any stride; 1 for a plane of Y alone,
    // 2 for YUYV): the low 16 bits of the picture number.
    static uint32_t ReadCounter(const uint8_t* luma, uint32_t rowBytes, uint32_t step);
    // Where the box's top left corner is in picture k.
    static void BoxPosition(uint64_t k, uint32_t& x, uint32_t& y);
};

} // namespace rdplatform
