// The back-monitor widget (type 64): the panel widget that shows this computer's user what the
// partner of an incoming session sees, drawn from the session's ILocalDesktop.
#pragma once

#include "gui/remote/IRDWidget.h"
#include "screen/CRect.h"

#include <cstdint>

namespace rdgui {

class IRDWidgetBackmonitor : public IRDWidget {
public:
    static constexpr uint32_t kType = 64;

    // scaled: the widget asked for scaled images; announced: the size comes from the session.
    virtual void SetDesktopSize(int32_t width, int32_t height, int32_t bitsPerPixel, int32_t scaled,
                                int32_t announced) = 0;
    // A rectangle of the image changed; whole: the full image was replaced.
    virtual void UpdateRect(const CRect& rect, bool whole, bool flush) = 0;
    // Forget the image held so far (a new one of another size follows).
    virtual void ResetDesktop() = 0;
    virtual void RecordingStateChanged() = 0;
};

} // namespace rdgui
