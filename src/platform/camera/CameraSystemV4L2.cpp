/*
 * Lists V4L2 capture nodes, reports their coming and going, and streams pictures from one of them.
 * Shared holds the node list and the inotify thread's state; Watch starts that thread, which
 * changes the list and calls the watchers through Raise. Open looks an id up in the same list,
 * negotiates format and buffers in a V4L2OpenDevice, and hands it to a V4L2CameraStream, whose own
 * thread waits, dequeues, repacks and calls onFrame. Each thread has an eventfd that ends its
 * wait, so destructors can join it. Ioctl results are treated throughout as 0 or a positive errno
 * value.
 */
#include "platform/camera/CameraSystemV4L2.h"

#include <linux/videodev2.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>

namespace rdplatform {

namespace {

constexpr int kV4L2WaitMilliseconds = 200;

// The bound keeps the read inside the array when the field is filled with no zero byte.
std::string V4L2FixedText(const uint8_t* text, std::size_t size)
{
    return std::string(reinterpret_cast<const char*>(text), strnlen(reinterpret_cast<const char*>(text), size));
}

// "video" and digits: the number, else -1.
long V4L2NodeNumber(const std::string& name)
{
    constexpr std::string_view prefix = "video";
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0)
        return -1;
    long number = 0;
    for (std::size_t i = prefix.size(); i < name.size(); ++i) {
        // Checked before the multiplication: at most 1000000 goes in, so the result stays at or
        // below 10000009 and cannot overflow a long. "video12" gives 12, "video1a" gives -1.
        if (name[i] < '0' || name[i] > '9' || number > 1000000)
            return -1;
        number = number * 10 + (name[i] - '0');
    }
    return number;
}

uint32_t V4L2PackedBytesPerPixel(uint32_t code)
{
    switch (code) {
    case CameraPixel::kYUYV:
    case CameraPixel::kUYVY:
        return 2;
    case CameraPixel::kBGR32:
        return 4;
    case CameraPixel::kRGB24:
        return 3;
    default:
        return 0;
    }
}

// What one picture of the chosen format needs of a buffer, with the driver's row length.
struct V4L2Layout {
    uint32_t code = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t bytesPerLine = 0;
    std::size_t needed = 0; // bytes a buffer must hold; 1 for MJPEG

    // Works from what the driver answered, not from what was asked, and gives nothing for a
    // picture the repacking could not walk. The side limits come first, before width and height
    // enter any product.
    static std::optional<V4L2Layout> From(const v4l2_pix_format& pix)
    {
        V4L2Layout l{pix.pixelformat, pix.width, pix.height, pix.bytesperline, 0};
        if (l.width == 0 || l.height == 0 || l.width > CameraSystemV4L2::kMaxSide || l.height > CameraSystemV4L2::kMaxSide)
            return std::nullopt;
        if (l.code == CameraPixel::kMJPEG) {
            l.needed = 1;
            return l;
        }
        if (l.code == CameraPixel::kYUV420) {
            l.bytesPerLine = std::max(l.bytesPerLine, l.width);
            const std::size_t chromaLine = l.bytesPerLine / 2;
            // Chroma rows are taken as half the luma row, and must hold the width rounded up: 641
            // pixels need 321 bytes, so a row of 641 (half is 320) is refused while 642 passes.
            if (chromaLine < (l.width + 1) / 2)
                return std::nullopt;
            // Luma plus two chroma planes with rows rounded up: 640 by 480 without padding needs
            // 307200 + 2 * 320 * 240 = 460800 bytes.
            l.needed = std::size_t(l.bytesPerLine) * l.height + 2 * chromaLine * ((l.height + 1) / 2);
            return l;
        }
        const uint32_t bpp = V4L2PackedBytesPerPixel(l.code);
        if (bpp == 0)
            return std::nullopt;
        l.bytesPerLine = std::max(l.bytesPerLine, l.width * bpp);
        l.needed = std::size_t(l.bytesPerLine) * l.height;
        return l;
    }

    // What the stream hands on: RGB24 widened to BGR32, rows without padding.
    CameraFrame Delivered() const
    {
        CameraFrame f;
        f.width = width;
        f.height = height;
        f.pixelCode = code == CameraPixel::kRGB24 ? CameraPixel::kBGR32 : code;
        if (code == CameraPixel::kMJPEG) {
            f.stride = 0;
            f.size = 0;
        } else if (code == CameraPixel::kYUV420) {
            f.stride = width;
            f.size = std::size_t(width) * height + 2 * std::size_t((width + 1) / 2) * ((height + 1) / 2);
        } else {
            f.stride = width * V4L2PackedBytesPerPixel(f.pixelCode);
            f.size = std::size_t(f.stride) * height;
        }
        return f;
    }
};

// Copies toLine bytes from each row, so fromLine must be at least toLine; the padding in between
// is skipped. From has made sure of that for the layouts used here.
void V4L2CopyRows(const uint8_t* from, uint32_t fromLine, uint8_t* to, uint32_t toLine, uint32_t rows)
{
    for (uint32_t r = 0; r < rows; ++r)
        std::memcpy(to + std::size_t(r) * toLine, from + std::size_t(r) * fromLine, toLine);
}

// One picture of `from` (at least layout.needed bytes) into `to` (the delivered size).
void V4L2Repack(const V4L2Layout& l, const uint8_t* from, uint8_t* to)
{
    if (l.code == CameraPixel::kYUV420) {
        const uint32_t cw = (l.width + 1) / 2, ch = (l.height + 1) / 2, fromChroma = l.bytesPerLine / 2;
        V4L2CopyRows(from, l.bytesPerLine, to, l.width, l.height);
        const uint8_t* u = from + std::size_t(l.bytesPerLine) * l.height;
        uint8_t* toU = to + std::size_t(l.width) * l.height;
        V4L2CopyRows(u, fromChroma, toU, cw, ch);
        // The second chroma plane follows the first at the driver's padded size in the source and
        // at the tight size in the destination, so the two offsets differ.
        V4L2CopyRows(u + std::size_t(fromChroma) * ch, fromChroma, toU + std::size_t(cw) * ch, cw, ch);
    } else if (l.code == CameraPixel::kRGB24) {
        for (uint32_t r = 0; r < l.height; ++r) {
            const uint8_t* s = from + std::size_t(r) * l.bytesPerLine;
            uint8_t* d = to + std::size_t(r) * l.width * 4;
            for (uint32_t x = 0; x < l.width; ++x, s += 3, d += 4) {
                d[0] = s[2];
                d[1] = s[1];
                d[2] = s[0];
                d[3] = 0xff;
            }
        }
    } else {
        const uint32_t line = l.width * V4L2PackedBytesPerPixel(l.code);
        V4L2CopyRows(from, l.bytesPerLine, to, line, l.height);
    }
}

// The descriptor and buffers of an open device; whatever was set up is undone on every path.
struct V4L2OpenDevice {
    std::shared_ptr<V4L2Io> io;
    int fd = -1;
    struct Buffer {
        void* address = nullptr;
        std::size_t length = 0;
    };
    std::vector<Buffer> buffers;
    bool streaming = false;

    ~V4L2OpenDevice()
    {
        // Undone in reverse: streaming stops before the memory it fills is unmapped, the mappings
        // go before the driver is asked to free its buffers with a count of 0, and the descriptor
        // closes last because the ioctls need it.
        if (streaming) {
            int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            io->Ioctl(fd, VIDIOC_STREAMOFF, &type);
        }
        for (const Buffer& b : buffers)
            io->Unmap(b.address, b.length);
        if (fd >= 0) {
            if (!buffers.empty()) {
                v4l2_requestbuffers none{};
                none.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
                none.memory = V4L2_MEMORY_MMAP;
                io->Ioctl(fd, VIDIOC_REQBUFS, &none);
            }
            io->Close(fd);
        }
    }

    int Queue(uint32_t index)
    {
        v4l2_buffer b{};
        b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        b.memory = V4L2_MEMORY_MMAP;
        b.index = index;
        return io->Ioctl(fd, VIDIOC_QBUF, &b);
    }
};

class V4L2CameraStream : public ICameraStream {
public:
    // The stream takes over the device and the wake descriptor. The thread starts in the body,
    // after each member is initialised, since Run uses them at once.
    V4L2CameraStream(std::unique_ptr<V4L2OpenDevice> device, V4L2Layout layout, int wake, CameraFrameHandler onFrame,
                     CameraEndedHandler onEnded)
        : m_device(std::move(device)), m_layout(layout), m_format(layout.Delivered()), m_wake(wake),
          m_onFrame(std::move(onFrame)), m_onEnded(std::move(onEnded))
    {
        m_picture.resize(m_layout.code == CameraPixel::kMJPEG ? 0 : m_format.size);
        m_thread = std::thread([this] { Run(); });
    }
    ~V4L2CameraStream() override
    {
        Stop();
        ::close(m_wake);
        // Dropped from within its own callback, which must then return without touching it.
        if (m_thread.joinable())
            m_thread.detach();
    }

    void Stop() override
    {
        // The flag is set before the wake-up, so a woken thread finds it set. From within a
        // callback the thread cannot join itself: Stop then only marks, and Run leaves at its next
        // check. A call after the join finds nothing to join.
        m_stopping = true;
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(m_wake, &one, sizeof one);
        if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id())
            m_thread.join();
    }
    CameraFrame Format() const override { return m_format; }

private:
    // Puts the buffer back whatever the picture's receiver does, a throw included.
    class Held {
    public:
        Held(V4L2OpenDevice& device, uint32_t index) : m_device(device), m_index(index) {}
        ~Held() { m_device.Queue(m_index); }
        Held(const Held&) = delete;
        Held& operator=(const Held&) = delete;

    private:
        V4L2OpenDevice& m_device;
        const uint32_t m_index;
    };

    void Run()
    {
        std::string reason;
        while (!m_stopping) {
            // The timeout only bounds how long a stop could go unnoticed; a quiet camera is not an
            // error and the loop waits again.
            const V4L2Io::WaitResult waited = m_device->io->Wait(m_device->fd, m_wake, kV4L2WaitMilliseconds);
            if (waited == V4L2Io::WaitResult::Woken || m_stopping)
                return;
            if (waited == V4L2Io::WaitResult::TimedOut)
                continue;
            if (waited == V4L2Io::WaitResult::Failed) {
                reason = "the device stopped answering";
                break;
            }
            if (!TakeNewest(reason))
                break;
        }
        // A stop asked for is not reported; onEnded runs only when the device failed, on this
        // thread.
        if (!m_stopping && m_onEnded)
            m_onEnded(reason);
    }

    // Dequeues what is ready, puts back all but the newest and hands that one on; false when the
    // device has gone.
    bool TakeNewest(std::string& reason)
    {
        // Draining the queue keeps a slow receiver current: if buffers 0, 1 and 2 are ready, 0 and
        // 1 are requeued at once and only 2 is delivered. EAGAIN, the queue being empty, is the
        // normal way out.
        std::optional<v4l2_buffer> newest;
        for (;;) {
            v4l2_buffer b{};
            b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            b.memory = V4L2_MEMORY_MMAP;
            const int error = m_device->io->Ioctl(m_device->fd, VIDIOC_DQBUF, &b);
            if (error == EAGAIN)
                break;
            if (error == EIO)
                continue; // a damaged picture; the driver keeps the buffer
            if (error != 0) {
                if (newest)
                    m_device->Queue(newest->index);
                reason = error == ENODEV ? "the device was unplugged" : std::string("reading failed: ") + std::strerror(error);
                return false;
            }
            if (b.index >= m_device->buffers.size())
                continue; // not one of ours: nothing to put back
            if (newest)
                m_device->Queue(newest->index);
            newest = b;
        }
        if (newest)
            Deliver(*newest);
        return true;
    }

    void Deliver(const v4l2_buffer& b)
    {
        // Made first so that each return below requeues the buffer, and only after the callback
        // has finished with its bytes.
        Held held(*m_device, b.index);
        if (b.flags & V4L2_BUF_FLAG_ERROR)
            return;
        const V4L2OpenDevice::Buffer& buffer = m_device->buffers[b.index];
        const std::size_t used = b.bytesused == 0 ? buffer.length : std::min<std::size_t>(b.bytesused, buffer.length);
        CameraFrame frame = m_format;
        const auto* bytes = static_cast<const uint8_t*>(buffer.address);
        if (m_layout.code == CameraPixel::kMJPEG) {
            // Points straight into the mapped buffer, which the driver may refill once Held
            // requeues it, so a receiver must copy what it wants to keep. The repacked picture is
            // likewise overwritten by the next one.
            frame.bytes = bytes;
            frame.size = used;
        } else {
            if (used < m_layout.needed)
                return; // a short picture
            V4L2Repack(m_layout, bytes, m_picture.data());
            frame.bytes = m_picture.data();
        }
        try {
            if (m_onFrame)
                m_onFrame(frame);
        } catch (...) {
            // The receiver's failure costs it this picture; the buffer goes back all the same.
        }
    }

    const std::unique_ptr<V4L2OpenDevice> m_device;
    const V4L2Layout m_layout;
    const CameraFrame m_format;
    const int m_wake;
    const CameraFrameHandler m_onFrame;
    const CameraEndedHandler m_onEnded;
    std::vector<uint8_t> m_picture;
    std::atomic<bool> m_stopping{false};
    std::thread m_thread;
};

CameraOpenResult V4L2Refused(int error, const std::string& what)
{
    if (error == EBUSY)
        return {CameraStatus::InUse, "the device is in use by another program", nullptr};
    return {CameraStatus::Failed, what + ": " + std::strerror(error), nullptr};
}

} // namespace

struct CameraSystemV4L2::Shared {
    struct Node {
        std::string path;
        CameraDevice device;
    };
    // One registration. calling is held while the handler runs, so taking it from another thread
    // waits for that run to end; caller names the thread inside the handler, so a release from
    // there can be recognised and does not lock calling twice. connected is read and written with
    // calling held.
    struct Watcher {
        std::mutex calling;
        std::atomic<std::thread::id> caller{};
        bool connected = true;
        CameraDeviceHandler handler;
    };

    Shared(std::filesystem::path folder, std::shared_ptr<V4L2Io> io) : m_folder(std::move(folder)), m_io(std::move(io)) {}
    ~Shared()
    {
        if (m_inotify >= 0)
            ::close(m_inotify);
        if (m_wake >= 0)
            ::close(m_wake);
    }

    std::optional<Node> Probe(const std::string& path) const;
    std::vector<Node> Scan() const;
    std::vector<Node> Current();
    // True when the watch thread is to be started.
    bool StartWatching();
    void WatchLoop();
    void NodeAppeared(const std::string& name);
    void NodeGone(const std::string& name);
    void Raise(const CameraDevice& device, bool connected);
    void Wake() const
    {
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(m_wake, &one, sizeof one);
    }

    const std::filesystem::path m_folder;
    const std::shared_ptr<V4L2Io> m_io;
    // Guards the nodes, the watchers and m_watching. It is not held while a device is probed or a
    // handler runs.
    std::mutex m_lock;
    std::vector<Node> m_nodes; // kept while watching
    std::vector<std::weak_ptr<Watcher>> m_watchers;
    bool m_watching = false;
    int m_inotify = -1;
    int m_wake = -1;
};

const std::vector<uint32_t>& CameraSystemV4L2::FormatPreference()
{
    static const std::vector<uint32_t> order{CameraPixel::kYUYV,   CameraPixel::kBGR32, CameraPixel::kMJPEG,
                                             CameraPixel::kYUV420, CameraPixel::kUYVY,  CameraPixel::kRGB24};
    return order;
}

CameraSystemV4L2::CameraSystemV4L2(std::filesystem::path deviceFolder, std::shared_ptr<V4L2Io> io)
    : m_shared(std::make_shared<Shared>(std::move(deviceFolder), std::move(io)))
{
}

CameraSystemV4L2::~CameraSystemV4L2()
{
    std::lock_guard<std::mutex> lock(m_threadLock);
    if (!m_thread.joinable())
        return;
    // The eventfd is not read back, so the signal stays set even if the loop is busy with an event
    // when it is sent. A joinable thread implies that m_wake was made, as StartWatching returns
    // true only then.
    m_shared->Wake();
    if (m_thread.get_id() == std::this_thread::get_id())
        m_thread.detach(); // the last holder let go in a device event; the thread keeps its share
    else
        m_thread.join();
}

std::optional<CameraSystemV4L2::Shared::Node> CameraSystemV4L2::Shared::Probe(const std::string& path) const
{
    const int fd = m_io->Open(path);
    if (fd < 0)
        return std::nullopt;
    v4l2_capability cap{};
    const int error = m_io->Ioctl(fd, VIDIOC_QUERYCAP, &cap);
    m_io->Close(fd);
    if (error != 0)
        return std::nullopt;
    // capabilities covers the whole physical device, device_caps just this node. One camera can
    // have several nodes, so judging by capabilities alone would list its non-capture nodes too.
    const uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
    if (!(caps & V4L2_CAP_VIDEO_CAPTURE) || !(caps & V4L2_CAP_STREAMING))
        return std::nullopt;
    Node node{path, {V4L2FixedText(cap.bus_info, sizeof cap.bus_info), V4L2FixedText(cap.card, sizeof cap.card)}};
    // The id is the bus text rather than the path, so it does not hang on the node number; the
    // path stands in when the driver gives none.
    if (node.device.id.empty())
        node.device.id = path;
    if (node.device.name.empty())
        node.device.name = std::filesystem::path(path).filename().string();
    return node;
}

std::vector<CameraSystemV4L2::Shared::Node> CameraSystemV4L2::Shared::Scan() const
{
    std::vector<std::pair<long, std::string>> found;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(m_folder, ec)) {
        const long number = V4L2NodeNumber(entry.path().filename().string());
        if (number >= 0)
            found.emplace_back(number, entry.path().string());
    }
    // Sorting by number puts video2 before video10, which a sort by name would not, and fixes
    // which of two nodes on one bus keeps the plain id.
    std::sort(found.begin(), found.end());
    std::vector<Node> nodes;
    for (const auto& [number, path] : found) {
        auto node = Probe(path);
        if (!node)
            continue;
        // Two capture nodes on one bus: the later one is told apart by its node.
        const bool taken = std::any_of(nodes.begin(), nodes.end(), [&](const Node& n) { return n.device.id == node->device.id; });
        // If video0 and video2 both report the bus "usb-1", the ids become "usb-1" and
        // "usb-1/video2".
        if (taken)
            node->device.id += "/" + std::filesystem::path(path).filename().string();
        nodes.push_back(std::move(*node));
    }
    return nodes;
}

std::vector<CameraSystemV4L2::Shared::Node> CameraSystemV4L2::Shared::Current()
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_watching)
            return m_nodes;
    }
    return Scan();
}

std::vector<CameraDevice> CameraSystemV4L2::Devices()
{
    std::vector<CameraDevice> devices;
    for (const Shared::Node& node : m_shared->Current())
        devices.push_back(node.device);
    return devices;
}

std::optional<CameraDevice> CameraSystemV4L2::DefaultDevice()
{
    const auto nodes = m_shared->Current();
    if (nodes.empty())
        return std::nullopt;
    return nodes.front().device;
}

std::shared_ptr<void> CameraSystemV4L2::Watch(CameraDeviceHandler handler)
{
    using Watcher = Shared::Watcher;
    auto watcher = std::make_shared<Watcher>();
    watcher->handler = std::move(handler);
    {
        std::lock_guard<std::mutex> lock(m_shared->m_lock);
        // Registrations are weak, so a released one lingers as an expired entry until a later
        // Watch removes it.
        std::erase_if(m_shared->m_watchers, [](const std::weak_ptr<Watcher>& w) { return w.expired(); });
        m_shared->m_watchers.push_back(watcher);
    }
    // The watcher is in the list before the thread starts, so it gets the first event. Devices
    // already present are not announced. The thread captures the Shared, not this object, and so
    // may outlive it.
    if (m_shared->StartWatching()) {
        std::lock_guard<std::mutex> lock(m_threadLock);
        m_thread = std::thread([shared = m_shared] { shared->WatchLoop(); });
    }
    Watcher* raw = watcher.get();
    // The token's deleter does not free the watcher: it ends the calls, and the captured pointer
    // keeps the Watcher alive until then. Once a release from another thread returns, the handler
    // is not running and will not be called again.
    return std::shared_ptr<void>(raw, [watcher](void*) {
        // From within its own call it can only be marked; elsewhere it waits for that call.
        if (watcher->caller.load() == std::this_thread::get_id()) {
            watcher->connected = false;
            return;
        }
        std::lock_guard<std::mutex> lock(watcher->calling);
        watcher->connected = false;
    });
}

bool CameraSystemV4L2::Shared::StartWatching()
{
    // Scanned before taking the lock, as probing opens devices and may be slow. m_watching is
    // tested afterwards, so of two racing calls one keeps its list and the other returns false.
    std::vector<Node> nodes = Scan();
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_watching)
        return false;
    m_nodes = std::move(nodes);
    m_watching = true;
    m_inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_inotify < 0 || m_wake < 0)
        return false; // the list stays as it was found
    return ::inotify_add_watch(m_inotify, m_folder.c_str(), IN_CREATE | IN_DELETE | IN_ATTRIB | IN_MOVED_TO | IN_MOVED_FROM) >= 0;
}

void CameraSystemV4L2::Shared::WatchLoop()
{
    // Aligned because inotify_event structures are read in place. One read can return several
    // events of differing length.
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        pollfd fds[2] = {{m_inotify, POLLIN, 0}, {m_wake, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[1].revents)
            return;
        const ssize_t n = ::read(m_inotify, buffer, sizeof buffer);
        if (n <= 0)
            continue;
        for (ssize_t at = 0; at + ssize_t(sizeof(inotify_event)) <= n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            // Advanced before the checks so that each continue moves on. Events about the folder
            // itself carry no name and are passed over.
            at += sizeof(inotify_event) + event->len;
            if (event->len == 0 || at > n)
                continue;
            const std::string name(event->name, strnlen(event->name, event->len));
            if (V4L2NodeNumber(name) < 0)
                continue;
            // Creation, a move in and a change of attributes all count as appearing; NodeAppeared
            // ignores a node it already lists.
            if (event->mask & (IN_DELETE | IN_MOVED_FROM))
                NodeGone(name);
            else
                NodeAppeared(name);
        }
    }
}

void CameraSystemV4L2::Shared::NodeAppeared(const std::string& name)
{
    const std::string path = (m_folder / name).string();
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (std::any_of(m_nodes.begin(), m_nodes.end(), [&](const Node& n) { return n.path == path; }))
            return;
    }
    // A node is often made before its permissions are set: a refused probe waits for IN_ATTRIB.
    auto node = Probe(path);
    if (!node)
        return;
    {
        // The lock was released for the probe. No other thread adds nodes meanwhile, since
        // NodeAppeared runs only on the watch thread, so the path need not be tested again.
        std::lock_guard<std::mutex> lock(m_lock);
        if (std::any_of(m_nodes.begin(), m_nodes.end(), [&](const Node& n) { return n.device.id == node->device.id; }))
            node->device.id += "/" + name;
        m_nodes.push_back(*node);
        std::sort(m_nodes.begin(), m_nodes.end(), [](const Node& a, const Node& b) {
            return V4L2NodeNumber(std::filesystem::path(a.path).filename().string()) <
                   V4L2NodeNumber(std::filesystem::path(b.path).filename().string());
        });
    }
    Raise(node->device, true);
}

void CameraSystemV4L2::Shared::NodeGone(const std::string& name)
{
    const std::string path = (m_folder / name).string();
    std::optional<CameraDevice> gone;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        const auto found = std::find_if(m_nodes.begin(), m_nodes.end(), [&](const Node& n) { return n.path == path; });
        if (found == m_nodes.end())
            return;
        // Copied before the erase, because found is invalid after it. Watchers get the same id as
        // on arrival, suffix included.
        gone = found->device;
        m_nodes.erase(found);
    }
    Raise(*gone, false);
}

void CameraSystemV4L2::Shared::Raise(const CameraDevice& device, bool connected)
{
    // Strong references are collected under m_lock and the handlers called without it, so a
    // handler may call Devices or Watch, and a watcher released in its own handler lives until the
    // loop is done.
    std::vector<std::shared_ptr<Watcher>> live;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        for (const auto& weak : m_watchers)
            if (auto w = weak.lock())
                live.push_back(std::move(w));
    }
    for (const auto& w : live) {
        std::lock_guard<std::mutex> lock(w->calling);
        // Tested with calling held: a release made after the copy was taken still suppresses the
        // call.
        if (!w->connected)
            continue;
        w->caller = std::this_thread::get_id();
        try {
            w->handler(device, connected);
        } catch (...) {
            // One watcher's failure keeps the others informed.
        }
        w->caller = std::thread::id();
    }
}

CameraOpenResult CameraSystemV4L2::Open(const std::string& id, const CameraFormatRequest& request,
                                        CameraFrameHandler onFrame, CameraEndedHandler onEnded)
{
    std::string path;
    for (const Shared::Node& node : m_shared->Current())
        if (node.device.id == id)
            path = node.path;
    if (path.empty())
        return {CameraStatus::NotFound, "no camera " + id, nullptr};

    // From here each early return destroys device, and with it whatever has been set up so far.
    auto device = std::make_unique<V4L2OpenDevice>();
    device->io = m_shared->m_io;
    device->fd = m_shared->m_io->Open(path);
    if (device->fd < 0)
        return V4L2Refused(-device->fd, "opening " + path);
    v4l2_capability cap{};
    if (const int error = m_shared->m_io->Ioctl(device->fd, VIDIOC_QUERYCAP, &cap))
        return V4L2Refused(error, "querying " + path);

    uint32_t width = request.width, height = request.height;
    // If either side is unspecified, both come from the device's current format, so its
    // proportions are kept.
    if (width == 0 || height == 0) {
        v4l2_format current{};
        current.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (m_shared->m_io->Ioctl(device->fd, VIDIOC_G_FMT, &current) == 0) {
            width = current.fmt.pix.width;
            height = current.fmt.pix.height;
        }
    }
    std::optional<V4L2Layout> layout;
    // The list is tried in order of preference, and this must come before the buffers are
    // requested, since drivers refuse a format change once buffers exist.
    for (const uint32_t code : FormatPreference()) {
        v4l2_format f{};
        f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        f.fmt.pix.width = width;
        f.fmt.pix.height = height;
        f.fmt.pix.pixelformat = code;
        f.fmt.pix.field = V4L2_FIELD_ANY;
        const int error = m_shared->m_io->Ioctl(device->fd, VIDIOC_S_FMT, &f);
        if (error == EBUSY)
            return V4L2Refused(error, "setting the format");
        // The driver answers with its nearest format: only the one asked for is taken here.
        if (error != 0 || f.fmt.pix.pixelformat != code)
            continue;
        layout = V4L2Layout::From(f.fmt.pix);
        if (layout)
            break;
    }
    if (!layout)
        return {CameraStatus::Failed, "the device offers no usable pixel format", nullptr};

    v4l2_streamparm parm{};
    parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    // V4L2 wants the time per frame, the inverse of the rate: 30/1 frames per second is 1/30 of a
    // second.
    parm.parm.capture.timeperframe.numerator = kFrameRateDenominator;
    parm.parm.capture.timeperframe.denominator = kFrameRateNumerator;
    m_shared->m_io->Ioctl(device->fd, VIDIOC_S_PARM, &parm); // a device without rates keeps its own

    v4l2_requestbuffers req{};
    req.count = kBufferCount;
    req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    req.memory = V4L2_MEMORY_MMAP;
    if (const int error = m_shared->m_io->Ioctl(device->fd, VIDIOC_REQBUFS, &req))
        return V4L2Refused(error, "requesting buffers");
    // The driver may grant another count than asked. With a single buffer it would have nothing to
    // fill while a picture is being delivered.
    if (req.count < 2 || req.count > 32)
        return {CameraStatus::Failed, "the device gave " + std::to_string(req.count) + " buffers", nullptr};
    for (uint32_t i = 0; i < req.count; ++i) {
        v4l2_buffer b{};
        b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        b.memory = V4L2_MEMORY_MMAP;
        b.index = i;
        if (const int error = m_shared->m_io->Ioctl(device->fd, VIDIOC_QUERYBUF, &b))
            return V4L2Refused(error, "querying a buffer");
        // Repacking reads up to needed bytes from the mapping, so the comparison must hold for
        // each buffer.
        if (b.length < layout->needed)
            return {CameraStatus::Failed, "a buffer is smaller than a picture", nullptr};
        void* address = m_shared->m_io->Map(device->fd, b.length, b.m.offset);
        if (!address)
            return {CameraStatus::Failed, "mapping a buffer failed", nullptr};
        device->buffers.push_back({address, b.length});
    }
    for (uint32_t i = 0; i < device->buffers.size(); ++i)
        if (const int error = device->Queue(i))
            return V4L2Refused(error, "queueing a buffer");
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (const int error = m_shared->m_io->Ioctl(device->fd, VIDIOC_STREAMON, &type))
        return V4L2Refused(error, "starting the stream");
    device->streaming = true;
    const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0)
        return V4L2Refused(errno, "making the stream's wake-up");
    // The stream now owns the device and the descriptor, and its thread may call onFrame before
    // Open has returned.
    return {CameraStatus::Ok, {},
            std::make_unique<V4L2CameraStream>(std::move(device), *layout, wake, std::move(onFrame), std::move(onEnded))};
}

} // namespace rdplatform
