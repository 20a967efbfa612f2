// The camera's pictures as a preview shows them: a capture's frame turned into an image, and a
// frame target that keeps only the newest picture for the interface to take on its own clock.
// Pictures arrive on the capture's thread; the interface thread only takes what is there, so
// neither waits for the other beyond one copy.
#pragma once

#include "media/CameraFrameProcessor.h"

#include <QImage>

#include <chrono>
#include <mutex>
#include <optional>

namespace rdgui {

// A null image for a pixel code it does not know or a frame shorter than its size says.
QImage CameraPreviewImage(const rdplatform::CameraFrame& frame);

class CameraPreviewTarget : public rdmultimedia::ICameraFrameTarget {
public:
    // Pictures closer together than this are skipped: the preview needs no more.
    static constexpr std::chrono::milliseconds kMinimumInterval{60};

    void SetInputFormat(uint32_t, uint32_t, uint32_t) override {}
    bool IsSendingAllowed() override { return true; }
    bool IsVideoChannelActive() override { return true; }
    void OnFrame(const rdplatform::CameraFrame& frame) override;

    // The newest picture since the last call, if any.
    std::optional<QImage> Take();

private:
    std::mutex m_lock;
    std::optional<QImage> m_latest;
    std::chrono::steady_clock::time_point m_last{};
};

} // namespace rdgui
