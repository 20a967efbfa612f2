// What the video widget sends a session partner and reads from one: the notice that its video
// stopped (command 42 of the video stream) and the control that video starts (65 with value 1).
#pragma once

#include "core/BCommand.h"

#include <cstdint>
#include <optional>

namespace rdgui::videocommands {

constexpr uint8_t kTypeVideoStopped = 42;
constexpr uint32_t kVideoStream = 5;
constexpr uint8_t kParamStopped = 1;
constexpr uint8_t kStoppedValue = 2;
constexpr uint32_t kControlVideoStarted = 65;
// The notice goes with the session's video commands.
constexpr uint32_t kSendClassVideoStopped = 136;

rdhelper::BCommand MakeVideoStoppedNotice();
// Whether a partner's command is a whole video-stopped notice: its type, the video stream and
// the stopped byte.
bool IsVideoStoppedNotice(const rdhelper::BCommand& command);
// True for control 65 with value 1; empty for any other code or value.
std::optional<bool> ReadVideoStartedControl(uint32_t code, uint64_t value);

} // namespace rdgui::videocommands
