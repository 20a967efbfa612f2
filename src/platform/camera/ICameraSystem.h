// The machine's cameras as the camera capture uses them: the devices with a stable ID and a name,
// the default one, devices coming and going, and an open device as a stream that hands each
// picture to a callback. Implementations: V4L2 (the program's), a generated test pattern and a
// Y4M file player (tests and machines without a camera). Nothing here logs: failures come back
// with a text, and device names come from drivers, so they pass the log's cleaning first.
//
// Frame callbacks run on the stream's own thread; the picture's bytes are valid only during the
// call. Device events come on the system's watch thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace rdplatform {

// Four-character codes, first character in the lowest byte (the kernel's pixel formats).
constexpr uint32_t CameraFourCC(char a, char b, char c, char d)
{
    return static_cast<uint32_t>(static_cast<uint8_t>(a)) | (static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8) |
           (static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16) | (static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24);
}

// The pixel codes a stream delivers. RGB24 devices are delivered as BGR32.
namespace CameraPixel {
constexpr uint32_t kYUYV = CameraFourCC('Y', 'U', 'Y', 'V');   // packed 4:2:2, Y0 U Y1 V
constexpr uint32_t kUYVY = CameraFourCC('U', 'Y', 'V', 'Y');   // packed 4:2:2, U Y0 V Y1
constexpr uint32_t kBGR32 = CameraFourCC('B', 'G', 'R', '4');  // B G R X bytes
constexpr uint32_t kMJPEG = CameraFourCC('M', 'J', 'P', 'G');  // one JPEG picture, stride 0
constexpr uint32_t kYUV420 = CameraFourCC('Y', 'U', '1', '2'); // planar Y, U, V (I420)
constexpr uint32_t kRGB24 = CameraFourCC('R', 'G', 'B', '3');  // only what a device offers
} // namespace CameraPixel

// One picture: tightly packed rows (stride = the row's bytes; planar chroma rows are half of it).
struct CameraFrame {
    uint32_t pixelCode = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t stride = 0;
    const uint8_t* bytes = nullptr;
    std::size_t size = 0;
    bool bottomUp = false; // rows run top to bottom on every source here
};

struct CameraDevice {
    std::string id;   // stable while plugged in and across restarts
    std::string name; // for people; from the driver
    bool operator==(const CameraDevice&) const = default;
};

enum class CameraStatus : int32_t {
    Ok = 0,
    NotFound = 1, // no device has that ID (any more)
    InUse = 2,    // another program holds the device
    Failed = 3,   // anything else; the text says what
};

// Picture size to ask for; 0 × 0 takes what the device has set.
struct CameraFormatRequest {
    uint32_t width = 640;
    uint32_t height = 480;
};

using CameraFrameHandler = std::function<void(const CameraFrame&)>;
// The stream ended by itself (the device went away, a read failed); never after Stop.
using CameraEndedHandler = std::function<void(const std::string& reason)>;
using CameraDeviceHandler = std::function<void(const CameraDevice& device, bool connected)>;

class ICameraStream {
public:
    virtual ~ICameraStream() = default;
    // Ends the deliveries: once it returns no callback runs. Not from within a callback.
    virtual void Stop() = 0;
    // The pixel code, size and stride the stream delivers.
    virtual CameraFrame Format() const = 0;
};

struct CameraOpenResult {
    CameraStatus status = CameraStatus::Failed;
    std::string text;
    std::unique_ptr<ICameraStream> stream;
};

class ICameraSystem {
public:
    // The interval the streams aim at: one picture every 1/15 s.
    static constexpr uint32_t kFrameRateNumerator = 15;
    static constexpr uint32_t kFrameRateDenominator = 1;

    virtual ~ICameraSystem() = default;
    virtual std::string Name() const = 0;
    virtual std::vector<CameraDevice> Devices() = 0;
    virtual std::optional<CameraDevice> DefaultDevice() = 0;
    // Device events until the returned token is dropped (dropping waits for a running call).
    virtual std::shared_ptr<void> Watch(CameraDeviceHandler handler) = 0;
    virtual CameraOpenResult Open(const std::string& id, const CameraFormatRequest& request, CameraFrameHandler onFrame,
                                  CameraEndedHandler onEnded) = 0;
};

const char* CameraStatusName(CameraStatus status);

} // namespace rdplatform
