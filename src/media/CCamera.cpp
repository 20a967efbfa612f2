#include "media/CCamera.h"

#include "core/SharedInstance.h"
#include "gui/shell/GuiSingletons.h"
#include "gui/shell/InterProcessGUI.h"
#include "gui/shell/IpcCameraCommandHandler.h"

#include <mutex>
#include <utility>

namespace rdmultimedia {

namespace {

constinit rdhelper::SharedInstance<CCamera> g_camera;

// The receiver of the network side's reconnect states, made with the camera in the GUI process.
std::mutex g_cameraHandlerLock;
std::shared_ptr<rdgui::IpcCameraCommandHandler> g_cameraHandler;

} // namespace

std::shared_ptr<CCamera> CCamera::GetInstance() { return g_camera.Get(); }

void CCamera::SetInstance(std::shared_ptr<CCamera> camera)
{
    std::shared_ptr<rdgui::IpcCameraCommandHandler> handler;
    if (camera)
        if (const auto link = rdgui::InterProcessGUIInstance.Get())
            handler = rdgui::IpcCameraCommandHandler::Create(camera, link);
    g_camera.Set(std::move(camera));
    std::shared_ptr<rdgui::IpcCameraCommandHandler> previous;
    {
        const std::lock_guard lock(g_cameraHandlerLock);
        previous = std::exchange(g_cameraHandler, std::move(handler));
    }
    // Let go outside the lock: a dispatch under way may destroy it on its own thread.
    previous.reset();
}

} // namespace rdmultimedia
