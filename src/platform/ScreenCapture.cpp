#include "platform/ScreenCapture.h"

#include "platform/XServer.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>

#include <algorithm>
#include <cstring>

#include <sys/ipc.h>
#include <sys/shm.h>

namespace rdplatform {

namespace {

// Beyond this many rectangles the pairwise merging costs more than the pixels it saves.
constexpr std::size_t kMaxCoalescedInputs = 512;

struct Box {
    int64_t left, top, right, bottom;

    static Box Of(const CaptureRect& r) { return {r.x, r.y, int64_t(r.x) + r.width, int64_t(r.y) + r.height}; }
    int64_t Area() const { return right > left && bottom > top ? (right - left) * (bottom - top) : 0; }
    Box Union(const Box& o) const
    {
        return {std::min(left, o.left), std::min(top, o.top), std::max(right, o.right), std::max(bottom, o.bottom)};
    }
    Box Intersection(const Box& o) const
    {
        return {std::max(left, o.left), std::max(top, o.top), std::min(right, o.right), std::min(bottom, o.bottom)};
    }
    CaptureRect Rect() const
    {
        return CaptureRect{int32_t(left), int32_t(top), uint32_t(right - left), uint32_t(bottom - top)};
    }
};


// The layout the encoders take: 32-bit little-endian pixels with red in bits 16 to 23.
bool IsEncoderLayout(const XImage& image)
{
    return image.bits_per_pixel == 32 && image.byte_order == LSBFirst && image.red_mask == 0xff0000 &&
           image.green_mask == 0xff00 && image.blue_mask == 0xff;
}

void CopyRows(const XImage& image, uint32_t width, uint32_t height, uint8_t* pixels, std::size_t stride)
{
    for (uint32_t row = 0; row < height; ++row) {
        const auto* from = reinterpret_cast<const uint8_t*>(image.data) + std::size_t(row) * image.bytes_per_line;
        uint8_t* to = pixels + row * stride;
        for (uint32_t column = 0; column < width; ++column) {
            uint32_t value;
            std::memcpy(&value, from + 4 * column, 4);
            value |= 0xff000000u; // the padding byte is whatever the server left there
            std::memcpy(to + 4 * column, &value, 4);
        }
    }
}

class X11ScreenCapture final : public ScreenCapture {
public:
    X11ScreenCapture(Display* display, Options options) : m_display(display)
    {
        m_screen = DefaultScreen(m_display);
        m_root = RootWindow(m_display, m_screen);
        m_visual = DefaultVisual(m_display, m_screen);
        m_depth = DefaultDepth(m_display, m_screen);
        m_width = uint32_t(DisplayWidth(m_display, m_screen));
        m_height = uint32_t(DisplayHeight(m_display, m_screen));
        // Resizes of the screen arrive as the root window's configure events.
        XSelectInput(m_display, m_root, StructureNotifyMask);
        SetUpDamage();
        if (options.useSharedMemory)
            AttachSegment(std::size_t(m_width) * m_height * kBytesPerPixel);
    }
    ~X11ScreenCapture() override
    {
        DetachSegment();
        if (m_damage != 0)
            XDamageDestroy(m_display, m_damage);
        if (m_region != 0)
            XFixesDestroyRegion(m_display, m_region);
        XCloseDisplay(m_display);
    }

    // Whether a plain read of one pixel gives the encoders' layout.
    bool HasEncoderLayout()
    {
        XImage* image = XGetImage(m_display, m_root, 0, 0, 1, 1, AllPlanes, ZPixmap);
        if (image == nullptr)
            return false;
        const bool usable = m_visual->c_class == TrueColor && m_depth == 24 && IsEncoderLayout(*image);
        XDestroyImage(image);
        return usable;
    }

    uint32_t Width() override
    {
        DrainEvents();
        return m_width;
    }
    uint32_t Height() override
    {
        DrainEvents();
        return m_height;
    }
    bool UsesSharedMemory() const override { return m_segment.shmaddr != nullptr; }
    bool HasDamage() const override { return m_damage != 0; }
    int EventDescriptor() const override { return ConnectionNumber(m_display); }
    bool EventsQueued() override { return XEventsQueued(m_display, QueuedAlready) > 0; }

    bool Capture(const CaptureRect& rectangle, uint8_t* pixels, std::size_t stride) override
    {
        DrainEvents();
        if (pixels == nullptr || rectangle.IsEmpty() || rectangle.x < 0 || rectangle.y < 0 ||
            uint64_t(rectangle.x) + rectangle.width > m_width || uint64_t(rectangle.y) + rectangle.height > m_height ||
            stride < std::size_t(rectangle.width) * kBytesPerPixel)
            return false;
        // A read of the whole screen is a new look at it, as is the damage question.
        if (rectangle.x == 0 && rectangle.y == 0 && rectangle.width == m_width && rectangle.height == m_height)
            m_excludedBoxesKnown = false;
        const bool read = (UsesSharedMemory() && CaptureShared(rectangle, pixels, stride)) ||
                          CapturePlain(rectangle, pixels, stride);
        if (read)
            BlackOutExcluded(rectangle, pixels, stride);
        return read;
    }

    void SetExcludedWindows(std::vector<uint64_t> windows) override
    {
        m_excluded = std::move(windows);
        m_excludedBoxesKnown = false;
    }

    std::vector<CaptureRect> TakeDamage() override
    {
        DrainEvents();
        // A new look at the screen: the excluded windows may have moved since the last one.
        m_excludedBoxesKnown = false;
        if (m_damage == 0)
            return {};
        XDamageSubtract(m_display, m_damage, None, m_region);
        int count = 0;
        XRectangle* found = XFixesFetchRegion(m_display, m_region, &count);
        std::vector<CaptureRect> changed;
        const Box screen{0, 0, m_width, m_height};
        for (int i = 0; i < count; ++i) {
            const Box box =
                Box::Of(CaptureRect{found[i].x, found[i].y, found[i].width, found[i].height}).Intersection(screen);
            if (box.Area() > 0)
                changed.push_back(box.Rect());
        }
        if (found != nullptr)
            XFree(found);
        return CoalesceRectangles(std::move(changed), kDamageSlackPixels);
    }

private:
    bool CapturePlain(const CaptureRect& rectangle, uint8_t* pixels, std::size_t stride)
    {
        XImage* image = XGetImage(m_display, m_root, rectangle.x, rectangle.y, rectangle.width, rectangle.height,
                                  AllPlanes, ZPixmap);
        if (image == nullptr)
            return false;
        const bool usable = IsEncoderLayout(*image);
        if (usable)
            CopyRows(*image, rectangle.width, rectangle.height, pixels, stride);
        XDestroyImage(image);
        return usable;
    }

    // The part of each mapped excluded window inside the rectangle becomes black. The windows'
    // boxes are asked once per look at the screen: a frame reads many rectangles.
    void BlackOutExcluded(const CaptureRect& rectangle, uint8_t* pixels, std::size_t stride)
    {
        if (!m_excludedBoxesKnown) {
            m_excludedBoxes.clear();
            for (const uint64_t id : m_excluded)
                if (const std::optional<XWindowBox> box = ViewableWindowBox(m_display, m_root, Window(id)))
                    m_excludedBoxes.push_back(*box);
            m_excludedBoxesKnown = true;
        }
        const Box area = Box::Of(rectangle);
        for (const XWindowBox& window : m_excludedBoxes) {
            const Box box = Box{window.left, window.top, window.right, window.bottom}.Intersection(area);
            if (box.Area() <= 0)
                continue;
            constexpr uint32_t kBlack = 0xff000000u;
            for (int64_t row = box.top; row < box.bottom; ++row) {
                uint8_t* to = pixels + std::size_t(row - area.top) * stride + std::size_t(box.left - area.left) * 4;
                for (int64_t column = box.left; column < box.right; ++column, to += 4)
                    std::memcpy(to, &kBlack, 4);
            }
        }
    }

    void SetUpDamage()
    {
        int eventBase = 0, errorBase = 0, major = 0, minor = 0;
        // Both extensions take their version question before any other request.
        if (!XFixesQueryExtension(m_display, &eventBase, &errorBase) ||
            !XFixesQueryVersion(m_display, &major, &minor) || major < 2)
            return;
        if (!XDamageQueryExtension(m_display, &eventBase, &errorBase) ||
            !XDamageQueryVersion(m_display, &major, &minor))
            return;
        m_region = XFixesCreateRegion(m_display, nullptr, 0);
        // Non-empty reporting: one event when changes start to gather, the region read on demand.
        m_damage = XDamageCreate(m_display, m_root, XDamageReportNonEmpty);
        XSync(m_display, False);
    }

    // Takes the queued events: damage notices only say that there is something to take; a
    // configure event of the root window gives the screen's new size.
    void DrainEvents()
    {
        while (XPending(m_display) > 0) {
            XEvent event;
            XNextEvent(m_display, &event);
            if (event.type == ConfigureNotify && event.xconfigure.window == m_root) {
                m_width = uint32_t(event.xconfigure.width);
                m_height = uint32_t(event.xconfigure.height);
            }
        }
    }

    // A segment of `bytes` that the server has attached, proven by a one-pixel read; none when
    // the server cannot reach this client's memory (another machine, another IPC namespace).
    void AttachSegment(std::size_t bytes)
    {
        if (bytes == 0 || !XShmQueryExtension(m_display))
            return;
        const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
        if (id < 0)
            return;
        void* address = shmat(id, nullptr, 0);
        if (address == reinterpret_cast<void*>(-1)) {
            shmctl(id, IPC_RMID, nullptr);
            return;
        }
        m_segment.shmid = id;
        m_segment.shmaddr = static_cast<char*>(address);
        m_segment.readOnly = False;
        m_segmentBytes = bytes;
        const bool attached = XShmAttach(m_display, &m_segment);
        XSync(m_display, False);
        // Marked for removal now: it goes once both sides have let go, even after a crash.
        shmctl(id, IPC_RMID, nullptr);
        m_attached = attached;
        if (!attached || !ProbeSegment())
            DetachSegment();
    }
    bool ProbeSegment()
    {
        XImage* image = SegmentImage(1, 1);
        if (image == nullptr)
            return false;
        const bool read = XShmGetImage(m_display, m_root, image, 0, 0, AllPlanes) && IsEncoderLayout(*image);
        DestroySegmentImage(image);
        return read;
    }
    void DetachSegment()
    {
        if (m_segment.shmaddr == nullptr)
            return;
        if (m_attached) {
            XShmDetach(m_display, &m_segment);
            XSync(m_display, False);
        }
        shmdt(m_segment.shmaddr);
        m_segment = {};
        m_segmentBytes = 0;
        m_attached = false;
    }

    // An image header over the segment; the pixels stay the segment's.
    XImage* SegmentImage(uint32_t width, uint32_t height)
    {
        return XShmCreateImage(m_display, m_visual, unsigned(m_depth), ZPixmap, m_segment.shmaddr, &m_segment, width,
                               height);
    }
    static void DestroySegmentImage(XImage* image)
    {
        image->data = nullptr;
        XDestroyImage(image);
    }

    bool CaptureShared(const CaptureRect& rectangle, uint8_t* pixels, std::size_t stride)
    {
        if (rectangle.Area() * kBytesPerPixel > m_segmentBytes) {
            // The screen grew: a segment of its new size.
            DetachSegment();
            AttachSegment(std::size_t(m_width) * m_height * kBytesPerPixel);
            if (!UsesSharedMemory() || rectangle.Area() * kBytesPerPixel > m_segmentBytes)
                return false;
        }
        XImage* image = SegmentImage(rectangle.width, rectangle.height);
        if (image == nullptr)
            return false;
        const bool read = std::size_t(image->bytes_per_line) * rectangle.height <= m_segmentBytes &&
                          XShmGetImage(m_display, m_root, image, rectangle.x, rectangle.y, AllPlanes) &&
                          IsEncoderLayout(*image);
        if (read)
            CopyRows(*image, rectangle.width, rectangle.height, pixels, stride);
        DestroySegmentImage(image);
        return read;
    }

    Display* const m_display;
    int m_screen = 0;
    Window m_root = 0;
    Visual* m_visual = nullptr;
    int m_depth = 0;
    uint32_t m_width = 0;
    uint32_t m_height = 0;
    XShmSegmentInfo m_segment{};
    std::size_t m_segmentBytes = 0;
    bool m_attached = false;
    std::vector<uint64_t> m_excluded;
    std::vector<XWindowBox> m_excludedBoxes;
    bool m_excludedBoxesKnown = false;
    Damage m_damage = 0;
    XserverRegion m_region = 0;
};

} // namespace

std::vector<CaptureRect> CoalesceRectangles(std::vector<CaptureRect> rectangles, uint64_t slackPixels)
{
    std::vector<Box> boxes;
    boxes.reserve(rectangles.size());
    for (const CaptureRect& r : rectangles)
        if (!r.IsEmpty())
            boxes.push_back(Box::Of(r));
    if (boxes.size() > kMaxCoalescedInputs) {
        Box all = boxes.front();
        for (const Box& box : boxes)
            all = all.Union(box);
        return {all.Rect()};
    }
    // Pairwise merging until no pair qualifies; a merged box may now reach a box it passed by.
    for (bool merged = true; merged;) {
        merged = false;
        for (std::size_t i = 0; i < boxes.size(); ++i) {
            for (std::size_t j = i + 1; j < boxes.size();) {
                const Box joined = boxes[i].Union(boxes[j]);
                const int64_t covered =
                    boxes[i].Area() + boxes[j].Area() - boxes[i].Intersection(boxes[j]).Area();
                if (uint64_t(joined.Area() - covered) <= slackPixels) {
                    boxes[i] = joined;
                    boxes.erase(boxes.begin() + std::ptrdiff_t(j));
                    merged = true;
                } else {
                    ++j;
                }
            }
        }
    }
    std::vector<CaptureRect> result;
    result.reserve(boxes.size());
    for (const Box& box : boxes)
        result.push_back(box.Rect());
    return result;
}

std::unique_ptr<ScreenCapture> ScreenCapture::Open(const std::string& displayName, Options options,
                                                   std::string* problem)
{
    Display* display = OpenXDisplay(displayName);
    if (display == nullptr) {
        if (problem)
            *problem = "cannot open the display " + (displayName.empty() ? std::string("$DISPLAY") : displayName);
        return nullptr;
    }
    auto capture = std::make_unique<X11ScreenCapture>(display, options);
    if (!capture->HasEncoderLayout()) {
        if (problem)
            *problem = "the screen has no 24-bit true-colour visual with 32-bit pixels";
        return nullptr;
    }
    return capture;
}

} // namespace rdplatform
