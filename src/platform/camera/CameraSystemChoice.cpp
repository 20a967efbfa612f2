/*
 * Picks one of three ICameraSystem implementations by name and keeps one for the process.
 * ProcessCameraSystem calls ChooseCameraSystem only while the shared slot is empty, and
 * SetProcessCameraSystem replaces what the slot holds; both take the same mutex, so threads that
 * race for the first use get one system.
 */
#include "platform/camera/CameraSystemChoice.h"

#include "platform/camera/CameraSystemV4L2.h"
#include "platform/camera/TestPatternCamera.h"
#include "platform/camera/Y4mFileCamera.h"

#include <cstdlib>
#include <mutex>
#include <string_view>

namespace rdplatform {

namespace {

constexpr std::string_view kCameraY4mPrefix = "y4m:";

struct CameraProcessChoice {
    std::mutex lock;
    std::shared_ptr<ICameraSystem> system;
};

CameraProcessChoice& CameraProcess()
{
    static CameraProcessChoice choice;
    return choice;
}

} // namespace

std::shared_ptr<ICameraSystem> ChooseCameraSystem(const std::string& videoSource)
{
    const char* environment = std::getenv(kCameraEnvironment);
    const std::string chosen = environment && *environment ? std::string(environment) : videoSource;
    if (chosen == TestPatternCamera::kId)
        return std::make_shared<TestPatternCamera>();
    // With the variable unset, a "y4m:" setting falls through to the V4L2 devices. The size test
    // refuses a bare prefix, and "y4m:clip.y4m" passes on "clip.y4m".
    if (environment && chosen.size() > kCameraY4mPrefix.size() && chosen.compare(0, kCameraY4mPrefix.size(), kCameraY4mPrefix) == 0)
        return std::make_shared<Y4mFileCamera>(chosen.substr(kCameraY4mPrefix.size()));
    return std::make_shared<CameraSystemV4L2>();
}

std::shared_ptr<ICameraSystem> ProcessCameraSystem(const std::string& videoSource)
{
    CameraProcessChoice& process = CameraProcess();
    std::lock_guard<std::mutex> lock(process.lock);
    // Once the slot is filled, videoSource has no effect.
    if (!process.system)
        process.system = ChooseCameraSystem(videoSource);
    return process.system;
}

void SetProcessCameraSystem(std::shared_ptr<ICameraSystem> system)
{
    CameraProcessChoice& process = CameraProcess();
    std::lock_guard<std::mutex> lock(process.lock);
    process.system = std::move(system);
}

} // namespace rdplatform
