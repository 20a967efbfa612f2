// The desktop side's cursor command (type 12) from a local cursor image: a 32-bit colour bitmap
// that carries the image's alpha and an AND mask that marks its transparent pixels, both stored
// bottom row first, with the hot spot and the position. RemoteCursor reads it on the other side.
#pragma once

#include "gui/remote/RemoteCursorImage.h"
#include "screen/CPoint.h"

#include <memory>

namespace rdhelper {
class BCommand;
}

namespace rdplatform {
struct CursorPicture;
}

namespace rdgui {

class CursorCommandEncoder {
public:
    static constexpr uint8_t kTypeCursor = 12;

    // A new shape with the position (global screen coordinates). An image that the reader would
    // refuse (empty, a side above 256, too few pixels) gives nothing.
    static std::shared_ptr<rdhelper::BCommand> EncodeShape(const RemoteCursorImage& image, const CPoint& position);
    // Only the position; the partner keeps its shape.
    static std::shared_ptr<rdhelper::BCommand> EncodePosition(const CPoint& position);
    // What the partner was last sent of the local cursor.
    struct SentState {
        bool any = false;
        uint32_t serial = 0;
        CPoint position;
    };
    // The command for the local cursor as read now: with its shape when its serial is new, only the
    // position when just that moved (or the shape cannot be sent), nothing when neither changed.
    static std::shared_ptr<rdhelper::BCommand> EncodePicture(const rdplatform::CursorPicture& picture, SentState& sent);
};

} // namespace rdgui
