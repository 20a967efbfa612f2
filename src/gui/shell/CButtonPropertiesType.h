// The buttons of a server message: what each one is called, which box button it fills, what it
// does when pressed and whether it presses itself after a while. The message layer reads them from
// a vector parameter of the master's message command, one element per button.
#pragma once

#include "core/ByteArrayTuple.h"

#include <cstdint>
#include <string>

namespace rdhelper {

class CButtonPropertiesType {
public:
    // The code reported when a button is pressed. Only some have a local function (see the
    // message layer's CreateButtonAction); the others are just reported.
    enum ButtonAction : uint32_t {
        ActionNone = 0,
        ActionConfirm = 1,
        ActionClose = 2,
        ActionCancel = 3,
        ActionOpenUrl = 4,
        ActionAuto = 5,
        ActionAcknowledge = 6,
        ActionLater = 7,
        ActionReserved = 8,
        ActionDecline = 9,
    };

    struct ButtonProperties {
        uint32_t ButtonNumber = 0;
        uint32_t Value2 = 0;
        uint32_t Action = 0;
        uint32_t TimerSeconds = 0;
        std::wstring Text;
        std::wstring ActionParameter;

        friend bool operator==(const ButtonProperties&, const ButtonProperties&) = default;
    };

    // Element layout: number, value 2, action (4 bytes each), then the caption and the action
    // parameter as a 2-byte count of UTF-16 code units followed by the units, then the timer
    // (4 bytes); little-endian throughout. Decode throws CException on an element too short for
    // what it announces; bytes after the timer are ignored.
    static ButtonProperties Decode(const ByteArrayTuple& element);
    static ByteArrayTuple Encode(const ButtonProperties& button);
};

} // namespace rdhelper
