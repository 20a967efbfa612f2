// What the voice sender is doing, as its observers, the sessions and the log see it (by number).
#pragma once

#include <cstdint>

namespace rdmultimedia {

using VoiceSenderActivityStatus = int32_t;

namespace VoiceSenderActivity {
enum : VoiceSenderActivityStatus {
    Unavailable = 1,  // no usable capture pipeline
    Idle = 2,         // pipeline built, capture stopped
    Capturing = 3,    // capture running, nothing reaches the encoders
    Transmitting = 4, // capture running and sent
};
} // namespace VoiceSenderActivity

} // namespace rdmultimedia
