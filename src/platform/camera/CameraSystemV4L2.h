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
    struct Node {
        std::string path;
        CameraDevice device;
    };
    struct Watcher;

    std::optional<Node> Probe(const std::string& path) const;
    std::vector<Node> Scan() const;
    std::vector<Node> Current();
    void StartWatching();
    void WatchLoop();
    void NodeAppeared(const std::string& name);
    void NodeGone(const std::string& name);
    void Raise(const CameraDevice& device, bool connected);

    const std::filesystem::path m_folder;
    const std::shared_ptr<V4L2Io> m_io;
    std::mutex m_lock;
    std::vector<Node> m_nodes; // kept while watching
    std::vector<std::weak_ptr<Watcher>> m_watchers;
    bool m_watching = false;
    int m_inotify = -1;
    int m_wake = -1;
    std::thread m_thread;
};

} // namespace rdplatform
