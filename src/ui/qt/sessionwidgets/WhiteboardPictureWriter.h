// Writes the whiteboard's picture of the shared screen as a PNG file. The file appears whole or
// not at all: the picture goes to a temporary file beside it, which takes the file's name only
// once it is complete. A failure is logged and its message returned for the user.
#pragma once

#include "ui/sessionwidgets/WhiteboardScreenshot.h"

#include <QString>

#include <optional>

namespace rdgui {

class WhiteboardPictureWriter {
public:
    // Nothing on success; else the message that says why the picture was not saved.
    static std::optional<QString> SavePng(const WhiteboardScreenshot::Pixels& pixels, const QString& path);
};

} // namespace rdgui
