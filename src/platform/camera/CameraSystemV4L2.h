// The cameras of the machine through the kernel's V4L2 interface: the capture nodes of a device
// folder (/dev), followed with inotify as they come and go, each opened as a stream of mmap
// buffers read by a thread that hands on only the newest picture, its rows repacked to their
// width. Formats are tried in the order the encoder prefers (YUYV first); a device that another
// program holds gives CameraStatus::InUse.
#pragma once

#include "platform/camera/ICameraSystem.h"
#include "platform/camera/V4L2Io.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace rdplatform {

class CameraSystemV4L2 : public ICameraSystem {
public:
    static constexpr uint32_t kBufferCount = 4;
    static constexpr uint32_t kMaxSide = 4096;
    // The formats in the order they are tried.
    static const std::vector<uint32_t>& FormatPreference();

    explicit CameraSystemV4L2(std::filesystem::path deviceFolder = "/dev", std::shared_ptr<V4L2Io> io = V4L2Io::System());
    ~CameraSystemV4L2() override;

    std::string Name() const override { return "v4l2"; }
    std::vector<CameraDevice> Devices() override;
    // The capture node with the lowest number.
    std::optional<CameraDevice> DefaultDevice() override;
    std::shared_ptr<void> Watch(CameraDeviceHandler handler) override;
    CameraOpenResult Open(const std::string& id, const CameraFormatRequest& request, CameraFrameHandler onFrame,
                          CameraEndedHandler onEnded) override;

private:
    // The device list and its watch: shared with the watch thread, which may outlive the system
    // when the system's last holder lets go in a device event.
    struct Shared;

    const std::shared_ptr<Shared> m_shared;
    std::mutex m_threadLock;
    std::thread m_thread;
};

} // namespace rdplatform
