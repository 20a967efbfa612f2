// The partner's mouse cursor of one remote desktop: the shape and position of its cursor commands
// (type 12) with the shown monitor's origin, the screen scale and palette that place it in buffer
// pixels. The remote desktop feeds it (cursor commands on the main thread, display parameters on
// the client thread); the panel reads it. RemoteCursorForView turns the shape into the view's image.
#pragma once

#include "gui/remote/RemoteCursorBitmap.h"
#include "screen/CPoint.h"
#include "screen/CRect.h"
#include "screen/CSize.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace rdhelper {
class BCommand;
}

namespace rdgui {

class RemoteCursor {
public:
    // Parameters of the cursor command.
    static constexpr uint8_t kParamColorBits = 0;
    static constexpr uint8_t kParamColorHeader = 1;
    static constexpr uint8_t kParamMaskBits = 2;
    static constexpr uint8_t kParamMaskHeader = 3;
    static constexpr uint8_t kParamHotSpotX = 4;
    static constexpr uint8_t kParamHotSpotY = 5;
    static constexpr uint8_t kParamPositionX = 6;
    static constexpr uint8_t kParamPositionY = 7;
    static constexpr uint8_t kParamCursorFlag = 8;
    static constexpr uint8_t kParamScale = 9;
    static constexpr uint8_t kParamSecondValue = 10;
    static constexpr int32_t kDefaultScale = 100;

    // One cursor shape; never changed once it is current.
    struct CursorInfo {
        CursorBitmaps bitmaps;
        CPoint hotSpot;
        CSize size;
        int32_t scale = kDefaultScale;
    };

    RemoteCursor(const RemoteCursor&) = delete;
    RemoteCursor& operator=(const RemoteCursor&) = delete;
    virtual ~RemoteCursor() = default;

    void Received_Cursor(const std::shared_ptr<const rdhelper::BCommand>& command);
    // One command that has the effect of `earlier` followed by `later`, so that commands waiting
    // for the main thread can be held as one without losing a shape.
    static std::shared_ptr<rdhelper::BCommand> MergeCommands(const rdhelper::BCommand& earlier,
                                                             const rdhelper::BCommand& later);

    std::shared_ptr<const CursorInfo> GetCursorInfo() const;
    void SetMonitorOffset(const CPoint& offset);
    void SetScale(double scale);
    void SetPalette(std::shared_ptr<const std::vector<uint32_t>> palette);
    // The names the remote desktop uses.
    void SetOrigin(int32_t x, int32_t y) { SetMonitorOffset(CPoint(x, y)); }
    void SetScaling(double scaling) { SetScale(scaling); }

    // Where the shape's image lies in buffer pixels (y downwards); empty without a shape.
    CRect GetImageRect(const std::shared_ptr<const CursorInfo>& shape) const;

    // The position of the last command, in the partner's global screen coordinates.
    CPoint GetPartnerPosition() const;
    CPoint GetMonitorOffset() const;
    double GetScale() const;
    std::shared_ptr<const std::vector<uint32_t>> GetPalette() const;
    uint8_t GetCursorFlag() const;
    uint8_t GetSecondValue() const;

protected:
    RemoteCursor() = default;
    // Main thread, after a command changed the shape or the position.
    virtual void OnShapeChanged() = 0;
    virtual void OnPositionChanged() = 0;

private:
    // A new shape from the command's bitmaps, or null when they fail their checks.
    static std::shared_ptr<CursorInfo> ReadShape(const rdhelper::BCommand& command);

    mutable std::mutex m_lock;
    std::shared_ptr<const CursorInfo> m_shape;
    uint8_t m_cursorFlag = 0;
    CPoint m_monitorOffset;
    CPoint m_position;
    std::shared_ptr<const std::vector<uint32_t>> m_palette;
    double m_scale = 1.0;
    uint8_t m_secondValue = 0;
};

} // namespace rdgui
