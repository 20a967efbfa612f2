// A V4L2 device replayed for tests: it answers the camera's ioctls the way a recorded driver did
// (its formats with their row lengths, its buffers, EBUSY where another program held it), takes
// pictures the test hands it into its queued buffers, and can be unplugged. It notes which
// buffers are queued, so a test sees that every picture's buffer went back.
#pragma once

#include "platform/camera/V4L2Io.h"

#include <linux/videodev2.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace rdtest {

class RecordedV4L2Io : public rdplatform::V4L2Io {
public:
    struct Format {
        uint32_t code = 0;
        uint32_t bytesPerLine = 0;
        uint32_t sizeImage = 0;
    };
    struct Device {
        std::string bus = "usb-0000:00:14.0-1";
        std::string card = "Recorded Camera";
        uint32_t caps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
        // These three are positive errno values, and 0 means the call succeeds.
        int openError = 0;
        int setFormatError = 0;
        int streamOnError = 0;
        uint32_t width = 640, height = 480;
        std::vector<Format> formats; // the driver's nearest is the first
    };

    void AddDevice(const std::string& path, Device device)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Replaces a device already at this path. Descriptors remember the path, so one that is
        // open sees the new device.
        m_devices[path] = std::move(device);
    }

    // Into the oldest queued buffer, as the driver would fill it; false when none is queued.
    bool Capture(const std::vector<uint8_t>& picture, uint32_t flags = 0)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_queued.empty())
            return false;
        const uint32_t index = m_queued.front();
        m_queued.pop_front();
        std::vector<uint8_t>& buffer = m_buffers.at(index);
        // A shorter picture leaves the rest of the buffer as it was, and a longer one is cut. The
        // length noted below tells the reader: 8 bytes put into a buffer of 16 are reported as 8.
        std::memcpy(buffer.data(), picture.data(), std::min(buffer.size(), picture.size()));
        m_ready.push_back({index, static_cast<uint32_t>(std::min(buffer.size(), picture.size())), flags});
        return true;
    }
    // While held the device shows no picture as ready: pictures captured meanwhile pile up.
    void Hold(bool hold)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_hold = hold;
    }
    void Unplug()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Holds for every device of this fake and is not undone.
        m_unplugged = true;
    }

    // Counts the buffers waiting to be filled, not those that are ready or in the camera's hands.
    // The full count therefore means that everything came back.
    std::size_t Queued() const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_queued.size();
    }
    std::size_t BufferCount() const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_buffers.size();
    }
    // In the order they were asked for, over all devices, including requests that were refused.
    std::vector<uint32_t> TriedFormats() const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_tried;
    }
    v4l2_fract TimePerFrame() const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_timePerFrame;
    }
    int OpenDescriptors() const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return static_cast<int>(m_open.size());
    }
    std::size_t Mapped() const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_mapped;
    }

    // Failures come back as negative errno values, whereas Ioctl() returns them positive.
    int Open(const std::string& path) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        const auto found = m_devices.find(path);
        if (found == m_devices.end())
            return -ENOENT;
        if (found->second.openError)
            return -found->second.openError;
        // Just a number, not a descriptor of the system. Numbers aren't used twice, so a call on a
        // closed one gets EBADF.
        const int fd = m_nextFd++;
        m_open[fd] = path;
        return fd;
    }
    void Close(int fd) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_open.erase(fd);
    }
    int Ioctl(int fd, unsigned long request, void* argument) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        const auto open = m_open.find(fd);
        if (open == m_open.end())
            return EBADF;
        // Stopping and freeing the buffers still work after unplugging, so a stream can take
        // itself down in the usual way.
        if (m_unplugged && request != VIDIOC_STREAMOFF && request != VIDIOC_REQBUFS)
            return ENODEV;
        Device& d = m_devices.at(open->second);
        switch (request) {
        case VIDIOC_QUERYCAP: {
            auto* cap = static_cast<v4l2_capability*>(argument);
            std::strncpy(reinterpret_cast<char*>(cap->bus_info), d.bus.c_str(), sizeof cap->bus_info);
            std::strncpy(reinterpret_cast<char*>(cap->card), d.card.c_str(), sizeof cap->card);
            // The added flag tells the caller that device_caps describes this very node.
            cap->capabilities = d.caps | V4L2_CAP_DEVICE_CAPS;
            cap->device_caps = d.caps;
            return 0;
        }
        case VIDIOC_G_FMT:
        case VIDIOC_S_FMT: {
            auto* f = static_cast<v4l2_format*>(argument);
            if (request == VIDIOC_S_FMT) {
                // Noted before the error is returned, so that a refused request is recorded too.
                m_tried.push_back(f->fmt.pix.pixelformat);
                if (d.setFormatError)
                    return d.setFormatError;
            }
            if (d.formats.empty())
                return EINVAL;
            auto chosen = std::find_if(d.formats.begin(), d.formats.end(),
                                       [&](const Format& x) { return x.code == f->fmt.pix.pixelformat; });
            // An unknown format isn't an error: the device's first is chosen and written back, and
            // the caller has to look at the answer. A query ignores what the caller filled in.
            if (chosen == d.formats.end() || request == VIDIOC_G_FMT)
                chosen = d.formats.begin();
            f->fmt.pix.pixelformat = chosen->code;
            f->fmt.pix.width = d.width;
            f->fmt.pix.height = d.height;
            f->fmt.pix.bytesperline = chosen->bytesPerLine;
            f->fmt.pix.sizeimage = chosen->sizeImage;
            // Sizes the buffers that VIDIOC_REQBUFS creates, so the format has to be set before
            // they are requested.
            if (request == VIDIOC_S_FMT)
                m_format = *chosen;
            return 0;
        }
        case VIDIOC_S_PARM:
            m_timePerFrame = static_cast<v4l2_streamparm*>(argument)->parm.capture.timeperframe;
            return 0;
        case VIDIOC_REQBUFS: {
            auto* req = static_cast<v4l2_requestbuffers*>(argument);
            // A count of 0 frees the buffers. Pointers given out by Map() lead into them and are
            // dead from here on.
            if (req->count == 0) {
                m_buffers.clear();
                m_queued.clear();
                m_ready.clear();
                return 0;
            }
            m_buffers.assign(req->count, std::vector<uint8_t>(m_format.sizeImage));
            return 0;
        }
        case VIDIOC_QUERYBUF: {
            auto* b = static_cast<v4l2_buffer*>(argument);
            if (b->index >= m_buffers.size())
                return EINVAL;
            b->length = static_cast<uint32_t>(m_buffers[b->index].size());
            // A token from which Map() gets the index back, not a place in memory: buffer 3 gets
            // 12288, and 12288 / 4096 is 3.
            b->m.offset = b->index * 4096u;
            return 0;
        }
        case VIDIOC_QBUF: {
            const uint32_t index = static_cast<v4l2_buffer*>(argument)->index;
            // Refuses a buffer that is already queued, so one given back twice can't count twice.
            if (index >= m_buffers.size() || std::count(m_queued.begin(), m_queued.end(), index))
                return EINVAL;
            m_queued.push_back(index);
            return 0;
        }
        case VIDIOC_DQBUF: {
            // Lets the caller take pictures until none is left. Hold() isn't looked at here, it
            // acts in Wait() alone.
            if (m_ready.empty())
                return EAGAIN;
            auto* b = static_cast<v4l2_buffer*>(argument);
            b->index = m_ready.front().index;
            b->bytesused = m_ready.front().bytes;
            b->flags = m_ready.front().flags;
            m_ready.pop_front();
            return 0;
        }
        case VIDIOC_STREAMON:
            return d.streamOnError;
        case VIDIOC_STREAMOFF:
            return 0;
        default:
            return ENOTTY;
        }
    }
    void* Map(int, std::size_t length, int64_t offset) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        const std::size_t index = static_cast<std::size_t>(offset / 4096);
        if (index >= m_buffers.size() || m_buffers[index].size() != length)
            return nullptr;
        ++m_mapped;
        // Points at the buffer itself, so the camera sees what Capture() writes without a copy.
        return m_buffers[index].data();
    }
    void Unmap(void*, std::size_t) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        --m_mapped;
    }
    WaitResult Wait(int, int wakeFd, int timeoutMilliseconds) override
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMilliseconds);
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(m_lock);
                // An unplugged device counts as ready even while held. The caller then goes on to
                // an ioctl and learns of it from ENODEV.
                if ((!m_ready.empty() && !m_hold) || m_unplugged)
                    return WaitResult::Ready;
            }
            pollfd wake{wakeFd, POLLIN, 0};
            // Checks for a wake-up and is also the loop's pause of up to 1 ms. The lock is
            // released by now, so the test can capture or unplug meanwhile.
            if (::poll(&wake, 1, 1) > 0)
                return WaitResult::Woken;
            if (std::chrono::steady_clock::now() > end)
                return WaitResult::TimedOut;
        }
    }

private:
    struct Ready {
        uint32_t index, bytes, flags;
    };
    mutable std::mutex m_lock;
    std::map<std::string, Device> m_devices;
    std::map<int, std::string> m_open;
    int m_nextFd = 100;
    // The format, the buffers and both queues are shared by all devices, so only one stream at a
    // time makes sense.
    Format m_format;
    std::vector<std::vector<uint8_t>> m_buffers;
    // Queueing puts an index here, Capture() moves it to m_ready, and dequeueing hands it to the
    // camera until it is queued again.
    std::deque<uint32_t> m_queued;
    std::deque<Ready> m_ready;
    std::vector<uint32_t> m_tried;
    v4l2_fract m_timePerFrame{};
    std::size_t m_mapped = 0;
    bool m_unplugged = false;
    bool m_hold = false;
};

} // namespace rdtest
