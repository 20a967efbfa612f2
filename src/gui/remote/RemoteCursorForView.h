// The session's partner cursor as the view shows it: each new shape becomes an ARGB image with
// its hot spot (the view makes its own pointer from it), and the position becomes the image's
// top-left corner in buffer pixels. The remote desktop makes one per session (CreateRemoteCursor).
#pragma once

#include "gui/remote/RemoteCursor.h"
#include "gui/remote/RemoteCursorImage.h"
#include "screen/NSGeometry.h"

#include <memory>

namespace rdgui {

class RemoteCursorForView : public RemoteCursor {
public:
    RemoteCursorForView() = default;

    // The image of the last good shape; null before the first one.
    std::shared_ptr<const RemoteCursorImage> GetCursor() const;
    // The origin of GetImageRect for the current shape (the zero point without one).
    NSPoint GetPosition() const;

protected:
    void OnShapeChanged() override;
    void OnPositionChanged() override {}

private:
    mutable std::mutex m_cursorLock;
    std::shared_ptr<const RemoteCursorImage> m_cursor;
};

std::shared_ptr<RemoteCursor> CreateRemoteCursor();

} // namespace rdgui
