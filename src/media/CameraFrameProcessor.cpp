#include "media/CameraFrameProcessor.h"

#include "core/LogRepeatLimiter.h"
#include "core/Logging.h"

#include <boost/format.hpp>

#include <exception>

namespace rdmultimedia {

namespace {

constexpr uint32_t kCodeI420 = rdplatform::CameraFourCC('I', '4', '2', '0');
// Core Video's 'BGRA': the first character in the highest byte.
constexpr uint32_t kCodeBGRA = rdplatform::CameraFourCC('A', 'R', 'G', 'B');

} // namespace

CameraFrameProcessor::CameraFrameProcessor(std::weak_ptr<ICameraFrameTarget> camera)
    : m_camera(std::move(camera)),
      m_log(std::make_unique<rdhelper::LogRepeatLimiter>([] { return std::wstring(L"CameraFrameProcessor"); }))
{
}

CameraFrameProcessor::~CameraFrameProcessor() = default;

std::shared_ptr<ICameraFrameTarget> CameraFrameProcessor::Camera() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_camera.lock();
}

void CameraFrameProcessor::SetCamera(std::weak_ptr<ICameraFrameTarget> camera)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_camera = std::move(camera);
}

uint32_t CameraFrameProcessor::CameraCode(uint32_t pixelCode)
{
    switch (pixelCode) {
    case rdplatform::CameraPixel::kYUV420:
        return kCodeI420;
    case rdplatform::CameraPixel::kBGR32:
        return kCodeBGRA;
    default:
        return pixelCode;
    }
}

void CameraFrameProcessor::UpdateVideoFormat(const rdplatform::CameraFrame& frame)
{
    if (const auto camera = Camera())
        camera->SetInputFormat(frame.width, frame.height, CameraCode(frame.pixelCode));
}

void CameraFrameProcessor::ProcessVideoFrame(const rdplatform::CameraFrame& frame)
{
    const auto camera = Camera();
    if (!camera || !camera->IsSendingAllowed() || !camera->IsVideoChannelActive())
        return;
    rdplatform::CameraFrame handed = frame;
    handed.pixelCode = CameraCode(frame.pixelCode);
    try {
        camera->OnFrame(handed);
    } catch (const std::exception& e) {
        RD_LOG_LIMITED(*m_log, L"CameraFrameProcessor dropped", rdhelper::LogLevel::Error,
                       boost::wformat(L"CameraFrameProcessor: picture dropped: %1%") % rdhelper::Utf82WString(e.what()));
    }
}

} // namespace rdmultimedia
