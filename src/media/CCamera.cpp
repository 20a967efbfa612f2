#include "media/CCamera.h"

#include "core/SharedInstance.h"

#include <utility>

namespace rdmultimedia {

namespace {

constinit rdhelper::SharedInstance<CCamera> g_camera;

} // namespace

std::shared_ptr<CCamera> CCamera::GetInstance() { return g_camera.Get(); }

void CCamera::SetInstance(std::shared_ptr<CCamera> camera) { g_camera.Set(std::move(camera)); }

} // namespace rdmultimedia
