#include "ui/qt/remote/QtKeyEventAdapter.h"

#include "gui/host/Keyboard.h"

#include <QKeyEvent>

namespace rdgui {

XKeyInput XKeyInputOf(const QKeyEvent& event, int64_t windowNumber)
{
    XKeyInput input;
    input.isPress = event.type() == QEvent::KeyPress;
    // On X the native scan code is the X key code and the native virtual key the keysym.
    input.xKeyCode = event.nativeScanCode();
    input.keysym = event.nativeVirtualKey();
    input.state = event.nativeModifiers();
    const QString text = event.text();
    input.text.assign(reinterpret_cast<const char16_t*>(text.utf16()), std::size_t(text.size()));
    input.windowNumber = windowNumber;
    return input;
}

bool ForwardKeyEvent(Keyboard& keyboard, const QKeyEvent& event, int64_t windowNumber)
{
    if (event.nativeScanCode() == 0)
        return false;
    keyboard.processXKeyInput(XKeyInputOf(event, windowNumber));
    return true;
}

} // namespace rdgui
