#include "media/CameraCapture.h"

#include "core/Logging.h"
#include "gui/client/PartnerText.h"
#include "media/CameraFrameProcessor.h"
#include "platform/camera/CameraSystemChoice.h"
#include "settings/ISettings.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"

#include <boost/format.hpp>

#include <algorithm>
#include <utility>

namespace rdmultimedia {

namespace {

constexpr std::size_t kCaptureLogTextLength = 120;

// Device names and failure texts come from drivers: cleaned before a line holds them.
std::wstring CaptureLogText(const std::string& text)
{
    return rdgui::PartnerText(rdhelper::Utf82WString(text), kCaptureLogTextLength);
}

std::wstring Description(const rdplatform::CameraDevice& device)
{
    return CaptureLogText(device.name + " (" + device.id + ")");
}

std::string VideoSourceSetting()
{
    const auto settings = rdshared::UserSettingsInstance.Get();
    if (!settings)
        return {};
    const std::wstring source = settings->GetString(rdshared::UserSettingsKeys::MultiMedia_VideoSrc_Mac);
    std::string ascii;
    for (wchar_t c : source)
        ascii += c > 0 && c < 0x80 ? static_cast<char>(c) : '?';
    return ascii;
}

} // namespace

void CameraCapture::Delivery::Deliver(const rdplatform::CameraFrame& frame)
{
    std::shared_ptr<CameraFrameProcessor> current;
    {
        std::lock_guard<std::mutex> guard(lock);
        current = processor;
    }
    if (current)
        current->UpdateVideoFormat(frame);
    capturedFirstFrame = true;
    if (sending && current)
        current->ProcessVideoFrame(frame);
}

std::shared_ptr<rdplatform::ICameraSystem> CameraCapture::System()
{
    return rdplatform::ProcessCameraSystem(VideoSourceSetting());
}

std::optional<rdplatform::CameraDevice> CameraCapture::DefaultDevice()
{
    return System()->DefaultDevice();
}

std::size_t CameraCapture::NumberOfDevices()
{
    return System()->Devices().size();
}

bool CameraCapture::IsDeviceAvailable(const std::string& id)
{
    const auto devices = System()->Devices();
    return std::any_of(devices.begin(), devices.end(), [&](const rdplatform::CameraDevice& d) { return d.id == id; });
}

std::shared_ptr<CameraCapture> CameraCapture::Create(std::shared_ptr<rdplatform::ICameraSystem> system)
{
    std::shared_ptr<CameraCapture> capture(new CameraCapture(std::move(system)));
    capture->Watch();
    return capture;
}

CameraCapture::CameraCapture(std::shared_ptr<rdplatform::ICameraSystem> system)
    : m_system(std::move(system)), m_delivery(std::make_shared<Delivery>())
{
}

CameraCapture::~CameraCapture()
{
    m_watch.reset();
    if (m_stream)
        m_stream->Stop();
}

void CameraCapture::Watch()
{
    std::weak_ptr<CameraCapture> weak = weak_from_this();
    auto token = m_system->Watch([weak](const rdplatform::CameraDevice& device, bool connected) {
        if (const auto self = weak.lock())
            connected ? self->DeviceConnected(device) : self->DeviceDisconnected(device);
    });
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_watch = std::move(token);
    m_devices = m_system->Devices();
}

void CameraCapture::Start()
{
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        m_running = true;
    }
    UpdateCaptureSession();
}

void CameraCapture::Stop()
{
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        m_running = false;
    }
    UpdateCaptureSession();
}

bool CameraCapture::IsRunning() const
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return m_running;
}

void CameraCapture::UpdateCaptureSession()
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    // One stream at a time: a device opens again only once its old stream has ended. Its thread
    // never waits for this lock, so stopping it here cannot deadlock.
    if (m_stream) {
        m_stream->Stop();
        m_stream.reset();
    }
    ++*m_generation;
    m_delivery->capturedFirstFrame = false;
    if (!m_active) {
        // Taking the default makes it the active device, which opens it.
        if (auto fallback = m_system->DefaultDevice()) {
            m_active = std::move(fallback);
            UpdateCaptureSession();
        }
        return;
    }
    if (!m_running)
        return;
    const uint64_t generation = *m_generation;
    std::weak_ptr<Delivery> delivery = m_delivery;
    auto opened = m_system->Open(
        m_active->id, {m_width, m_height},
        [delivery](const rdplatform::CameraFrame& frame) {
            if (const auto d = delivery.lock())
                d->Deliver(frame);
        },
        // Holds no share of the capture: its stream's thread must never be where the capture ends.
        [current = m_generation, generation, description = Description(*m_active)](const std::string& reason) {
            if (generation == current->load())
                StreamEnded(description, reason);
        });
    switch (opened.status) {
    case rdplatform::CameraStatus::Ok:
        m_stream = std::move(opened.stream);
        break;
    case rdplatform::CameraStatus::InUse:
        RD_LOG(rdhelper::LogLevel::Error,
               boost::wformat(L"[CameraMac updateCaptureSession] QTCaptureDevice '%1%' isInUseByAnotherApplication") %
                   Description(*m_active));
        break;
    default:
        RD_LOG(rdhelper::LogLevel::Error,
               boost::wformat(L"[CameraMac updateCaptureSession] QTCaptureDevice '%1%' could not be opened. error: %2%") %
                   Description(*m_active) % static_cast<int32_t>(opened.status));
        RD_LOG(rdhelper::LogLevel::Info, boost::wformat(L"CameraCapture: %1%") % CaptureLogText(opened.text));
        break;
    }
}

void CameraCapture::StreamEnded(const std::wstring& description, const std::string& reason)
{
    // The pictures stop; the device's removal, when that was the cause, picks the next one.
    RD_LOG(rdhelper::LogLevel::Error, boost::wformat(L"CameraCapture: capture from '%1%' ended: %2%") % description %
                                          CaptureLogText(reason));
}

void CameraCapture::SetActiveDevice(std::optional<rdplatform::CameraDevice> device)
{
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        m_active = std::move(device);
    }
    UpdateCaptureSession();
}

void CameraCapture::SetActiveDeviceWithUniqueID(const std::string& id)
{
    std::optional<rdplatform::CameraDevice> found;
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        for (const auto& device : m_devices)
            if (device.id == id)
                found = device;
    }
    SetActiveDevice(std::move(found));
}

std::optional<rdplatform::CameraDevice> CameraCapture::ActiveDevice() const
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return m_active;
}

std::vector<rdplatform::CameraDevice> CameraCapture::Devices() const
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return m_devices;
}

bool CameraCapture::HasDeviceInput() const
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return m_stream != nullptr;
}

void CameraCapture::SetQuality(int32_t quality)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    const std::pair<uint32_t, uint32_t> before{m_width, m_height};
    switch (quality) {
    case 0:
    case 1:
        m_width = 640;
        m_height = 480;
        break;
    case 2:
        m_width = 320;
        m_height = 240;
        break;
    default:
        m_width = 0;
        m_height = 0;
        break;
    }
    // A running stream keeps the size it was opened with: it opens again at the new one.
    if (m_running && before != std::pair<uint32_t, uint32_t>{m_width, m_height})
        UpdateCaptureSession();
}

uint32_t CameraCapture::Width() const
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return m_width;
}

uint32_t CameraCapture::Height() const
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return m_height;
}

void CameraCapture::SetSending(bool sending)
{
    const bool was = m_delivery->sending.exchange(sending);
    if (sending && !was && !IsRunning())
        Start();
}

void CameraCapture::SetFrameProcessor(std::shared_ptr<CameraFrameProcessor> processor)
{
    std::lock_guard<std::mutex> guard(m_delivery->lock);
    m_delivery->processor = std::move(processor);
}

void CameraCapture::DeviceConnected(const rdplatform::CameraDevice& device)
{
    bool adopt = false;
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        if (std::find(m_devices.begin(), m_devices.end(), device) != m_devices.end())
            return;
        m_devices.push_back(device);
        adopt = !m_active;
    }
    if (adopt)
        SetActiveDevice(device);
}

void CameraCapture::DeviceDisconnected(const rdplatform::CameraDevice& device)
{
    bool wasActive = false;
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        const auto found = std::find(m_devices.begin(), m_devices.end(), device);
        if (found == m_devices.end())
            return;
        m_devices.erase(found);
        wasActive = m_active && m_active->id == device.id;
    }
    if (wasActive)
        SetActiveDevice(m_system->DefaultDevice());
}

} // namespace rdmultimedia
