// Which camera system the program captures from. RONDELMARK_CAMERA in the environment decides
// first: "testpattern" for the generated pattern, "y4m:<file>" for a Y4M file, "v4l2" for the
// devices; otherwise the video source setting the caller passes: "testpattern" chooses the
// pattern, anything else the V4L2 devices. The process keeps its choice.
#pragma once

#include "platform/camera/ICameraSystem.h"

#include <memory>
#include <string>

namespace rdplatform {

inline constexpr const char* kCameraEnvironment = "RONDELMARK_CAMERA";

std::shared_ptr<ICameraSystem> ChooseCameraSystem(const std::string& videoSource);

// The process's camera system, chosen on first use with the setting given then.
std::shared_ptr<ICameraSystem> ProcessCameraSystem(const std::string& videoSource = {});
// Tests put their own in place; empty makes the next use choose again.
void SetProcessCameraSystem(std::shared_ptr<ICameraSystem> system);

} // namespace rdplatform
