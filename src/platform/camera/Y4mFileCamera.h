// A camera that plays a Y4M file (4:2:0 pictures) over and over at the file's rate, for tests and
// manual checks with recorded material. One device, ID "y4mfile". The file is read with bounds:
// a header it cannot take (sizes of 0 or above kMaxSide, a colour space other than 4:2:0, a
// malformed rate) refuses the open, and the pictures end before a truncated or malformed one.
#pragma once

#include "platform/camera/ICameraSystem.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace rdplatform {

class Y4mFileCamera : public ICameraSystem {
public:
    static constexpr const char* kId = "y4mfile";
    static constexpr uint32_t kMaxSide = 4096;
    static constexpr std::size_t kMaxLine = 1024;       // a header or a FRAME line
    static constexpr std::size_t kMaxFrames = 100000;   // pictures indexed

    // What the file holds: its size and rate and where each whole picture starts.
    struct Index {
        uint32_t width = 0;
        uint32_t height = 0;
        uint32_t rateNumerator = 15;
        uint32_t rateDenominator = 1;
        std::vector<uint64_t> frames; // offsets of the pictures' bytes
        std::size_t FrameBytes() const;
    };
    struct IndexResult {
        bool ok = false;
        std::string text; // why the file was refused
        Index index;
    };
    static IndexResult ReadIndex(const std::filesystem::path& path);

    explicit Y4mFileCamera(std::filesystem::path path);

    std::string Name() const override { return "y4mfile"; }
    std::vector<CameraDevice> Devices() override;
    std::optional<CameraDevice> DefaultDevice() override;
    std::shared_ptr<void> Watch(CameraDeviceHandler handler) override;
    // The file's own size, whatever is asked for; pictures in the YUV420 code.
    CameraOpenResult Open(const std::string& id, const CameraFormatRequest& request, CameraFrameHandler onFrame,
                          CameraEndedHandler onEnded) override;

private:
    CameraDevice Device() const;

    const std::filesystem::path m_path;
};

} // namespace rdplatform
