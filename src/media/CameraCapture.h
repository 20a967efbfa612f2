// The capture of this computer's camera: it keeps the set of cameras up to date as they come and
// go, opens the active one while the capture runs and hands every picture to its frame processor
// (and so to the camera's encoder control). The video widget makes it and sets its processor,
// quality, active device and sending flag. Without an active device the default one is taken;
// when the active one goes the default one follows; a camera plugged in while none is active
// becomes the active one.
//
// Control calls and device events may come on any thread; pictures arrive on the stream's thread
// and never wait for the capture's lock.
#pragma once

#include "platform/camera/ICameraSystem.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace rdmultimedia {

class CameraFrameProcessor;

class CameraCapture : public std::enable_shared_from_this<CameraCapture> {
public:
    // The process's camera system, chosen with the "MultiMedia\VideoSrc\Mac" setting on first use.
    static std::shared_ptr<rdplatform::ICameraSystem> System();
    static std::optional<rdplatform::CameraDevice> DefaultDevice();
    static std::size_t NumberOfDevices();
    static bool IsDeviceAvailable(const std::string& id);

    static std::shared_ptr<CameraCapture> Create(std::shared_ptr<rdplatform::ICameraSystem> system = System());
    ~CameraCapture();
    CameraCapture(const CameraCapture&) = delete;
    CameraCapture& operator=(const CameraCapture&) = delete;

    void Start();
    void Stop();
    bool IsRunning() const;
    // Closes the open device and opens the active one again while running.
    void UpdateCaptureSession();

    void SetActiveDeviceWithUniqueID(const std::string& id);
    std::optional<rdplatform::CameraDevice> ActiveDevice() const;
    std::vector<rdplatform::CameraDevice> Devices() const;
    // A device is open and delivering.
    bool HasDeviceInput() const;
    bool CapturedFirstFrame() const { return m_delivery->capturedFirstFrame.load(); }

    // 0 or 1 → 640 × 480, 2 → 320 × 240, anything else 0 × 0; asked of the device, a running one
    // opened again when the size changes.
    void SetQuality(int32_t quality);
    uint32_t Width() const;
    uint32_t Height() const;

    // Starts the capture when it turns on while not running.
    void SetSending(bool sending);
    bool Sending() const { return m_delivery->sending.load(); }

    void SetFrameProcessor(std::shared_ptr<CameraFrameProcessor> processor);

    void DeviceConnected(const rdplatform::CameraDevice& device);
    void DeviceDisconnected(const rdplatform::CameraDevice& device);

private:
    // What the stream's thread reads: no lock of the capture's on the way to the processor.
    struct Delivery {
        std::atomic<bool> sending{false};
        std::atomic<bool> capturedFirstFrame{false};
        std::mutex lock;
        std::shared_ptr<CameraFrameProcessor> processor;
        void Deliver(const rdplatform::CameraFrame& frame);
    };

    explicit CameraCapture(std::shared_ptr<rdplatform::ICameraSystem> system);
    void Watch();
    void SetActiveDevice(std::optional<rdplatform::CameraDevice> device);
    // On the stream's thread, when the stream is still the open one.
    static void StreamEnded(const std::wstring& description, const std::string& reason);

    const std::shared_ptr<rdplatform::ICameraSystem> m_system;
    const std::shared_ptr<Delivery> m_delivery;
    mutable std::recursive_mutex m_lock;
    std::shared_ptr<void> m_watch;
    std::vector<rdplatform::CameraDevice> m_devices;
    std::optional<rdplatform::CameraDevice> m_active;
    std::unique_ptr<rdplatform::ICameraStream> m_stream;
    // Of the open stream: a late end of an old one is ignored.
    const std::shared_ptr<std::atomic<uint64_t>> m_generation = std::make_shared<std::atomic<uint64_t>>(0);
    bool m_running = false;
    uint32_t m_width = 0;
    uint32_t m_height = 0;
};

} // namespace rdmultimedia
