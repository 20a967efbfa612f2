// A toolkit key event of the X display as the session keyboard reads it: press or release, the X
// key code, the keysym, the X modifier state and the text typed.
#pragma once

#include <cstdint>

class QKeyEvent;

namespace rdgui {

class Keyboard;
struct XKeyInput;

XKeyInput XKeyInputOf(const QKeyEvent& event, int64_t windowNumber);
// Hands the event to the keyboard; false for an event that carries no X key (synthesised by the
// toolkit), which is left alone.
bool ForwardKeyEvent(Keyboard& keyboard, const QKeyEvent& event, int64_t windowNumber);

} // namespace rdgui
