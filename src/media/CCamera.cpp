#include "media/CCamera.h"

#include "core/BCommand.h"
#include "core/Logging.h"
#include "gui/shell/GuiSingletons.h"
#include "gui/shell/InterProcessGUI.h"
#include "gui/shell/IpcCameraCommandHandler.h"
#include "media/CameraHost.h"
#include "media/video/CVideoCodecTheora.h"
#include "media/video/CVideoFrame.h"
#include "session/CPseudoSocket.h"
#include "session/CServerClientBase.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"

#include <boost/format.hpp>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <utility>

namespace rdmultimedia {

namespace {

namespace K = rdshared::UserSettingsKeys;

constexpr uint32_t kSendClassMedia = 64;
constexpr int64_t kDropReportMs = 10000;

int ReadSetting(const wchar_t* key, int fallback)
{
    const auto settings = rdshared::UserSettingsInstance.Get();
    return settings ? settings->GetInt(key) : fallback;
}

constexpr uint32_t FourCc(char a, char b, char c, char d)
{
    return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 | uint32_t(uint8_t(d)) << 24;
}
// Picture types with the first character in the highest byte.
constexpr uint32_t TypeCode(char a, char b, char c, char d) { return FourCc(d, c, b, a); }

std::mutex g_creationLock;
std::weak_ptr<CCamera> g_camera;
std::mutex g_handlerLock;
std::shared_ptr<rdgui::IpcCameraCommandHandler> g_handler;

std::shared_ptr<rdgui::IpcCameraCommandHandler> RegisterHandler(const std::weak_ptr<CCamera>& camera)
{
    if (const auto link = rdgui::InterProcessGUIInstance.Get())
        return rdgui::IpcCameraCommandHandler::Create(camera, link);
    return {};
}

// The first of 25/i for i in `divisors`, in their order, that lies on the asked side of `rate`.
int FirstOf(std::initializer_list<int> divisors, int rate, bool below, int otherwise)
{
    for (int i : divisors)
        if (below ? 25 / i < rate : 25 / i > rate)
            return 25 / i;
    return otherwise;
}

} // namespace

CCamera::CCamera() : m_bandwidth(INT_MAX) {}

CCamera::CCamera(int qualityMode, std::shared_ptr<ICameraHost> host) : m_host(std::move(host)), m_bandwidth(INT_MAX)
{
    m_lqMaxFps = ReadSetting(K::MultiMedia_LQVideoEncodeFPS_MAX, 12);
    m_cpuMax = ReadSetting(K::MultiMedia_VideoEncodeCPU_MAX, 500);
    m_cpuMin = ReadSetting(K::MultiMedia_VideoEncodeCPU_MIN, 300);
    m_qualityMode = qualityMode;
    uint32_t flags = kFlagPresent;
    if (m_host && m_host->CaptureDeviceCount() == 0)
        flags |= kFlagNoDevice;
    m_flags = flags;
    if (m_host)
        m_host->FireEvent(ICameraHost::kEventCameraFlags, nullptr, flags);
}

CCamera::~CCamera() { StopSending(); }

std::shared_ptr<CCamera> CCamera::GetInstance(const std::wstring&, int qualityMode)
{
    std::unique_lock lock(g_creationLock);
    if (auto camera = g_camera.lock()) {
        lock.unlock();
        if (camera->m_host)
            camera->m_host->FireEvent(ICameraHost::kEventCameraFlags, nullptr, camera->m_flags.load());
        return camera;
    }
    auto camera = std::make_shared<CCamera>(qualityMode, MakeProcessCameraHost());
    camera->m_ipcRegistration = RegisterHandler(camera);
    g_camera = camera;
    return camera;
}

std::shared_ptr<CCamera> CCamera::GetExistingInstance()
{
    std::lock_guard lock(g_creationLock);
    return g_camera.lock();
}

void CCamera::SetInstance(const std::shared_ptr<CCamera>& camera)
{
    auto handler = camera ? RegisterHandler(camera) : nullptr;
    {
        std::lock_guard lock(g_creationLock);
        g_camera = camera;
    }
    std::shared_ptr<rdgui::IpcCameraCommandHandler> previous;
    {
        std::lock_guard lock(g_handlerLock);
        previous = std::exchange(g_handler, std::move(handler));
    }
    // Let go outside the lock: a dispatch under way may destroy it on its own thread.
    previous.reset();
}

bool CCamera::PixelFormatFromCode(uint32_t bitCount, uint32_t code, VideoFormat& format)
{
    auto set = [&](uint32_t pixelFormat, uint32_t planes, uint32_t bits, const wchar_t* line, int level) {
        format.pixelFormat = pixelFormat;
        format.planes = planes;
        format.bitsPerPixel = bits;
        if (line)
            RD_LOG(level, line);
        return pixelFormat != RDC_UNDEF;
    };
    constexpr int info = rdhelper::LogLevel::Info;
    if (code == 0) {
        switch (bitCount) {
        case 32: return set(RDC_RGB_32, 1, 32, L"Camera: Warning: Camera has 32 bpp RGB frames", info);
        case 24: return set(RDC_RGB_24, 1, 24, nullptr, info);
        case 16: return set(RDC_RGB_16, 1, 16, L"Camera: Warning: Camera has 16 bpp RGB frames", info);
        default:
            RD_LOG(rdhelper::LogLevel::Error,
                   boost::wformat(L"Camera: rgb bit depth %1% of camera driver not supported.") % bitCount);
            return set(RDC_UNDEF, 1, bitCount, nullptr, info);
        }
    }
    switch (code) {
    case FourCc('I', '4', '2', '0'):
    case FourCc('I', 'Y', 'U', 'V'):
    case FourCc('Y', 'U', '1', '2'): // the kernel's name of the same layout
        return set(RDC_IYUV, 3, 12, L"Camera: Using FOURCC_IYUV!", info);
    case FourCc('Y', 'V', '1', '2'): return set(RDC_YV12, 3, 12, L"Camera: Using FOURCC_YV12!", info);
    case FourCc('V', '4', '2', '2'):
    case FourCc('Y', 'U', 'Y', '2'):
    case FourCc('Y', 'U', 'N', 'V'):
    case FourCc('Y', 'U', 'Y', 'V'):
    case TypeCode('y', 'u', 'v', 's'): return set(RDC_YUY2, 1, 16, L"Camera: Using FOURCC_YUY2!", info);
    case FourCc('Y', '4', '2', '2'):
    case FourCc('U', 'Y', 'N', 'V'):
    case FourCc('U', 'Y', 'V', 'Y'):
    case FourCc('H', 'D', 'Y', 'C'):
    case TypeCode('2', 'v', 'u', 'y'): return set(RDC_UYVY, 1, 16, L"Camera: Warning! Using FOURCC_UYVY!", info);
    case TypeCode('B', 'G', 'R', 'A'):
    case FourCc('B', 'G', 'R', '4'): // the kernel's 32-bit B, G, R, X
    case FourCc('X', 'R', '2', '4'):
        return set(RDC_RGB_32, 1, 32, L"Camera: Warning: Camera has 32 bpp RGB frames", info);
    case FourCc('B', 'G', 'R', '3'): return set(RDC_RGB_24, 1, 24, nullptr, info);
    case FourCc('M', 'J', 'P', 'G'): return set(RDC_MJPG, 1, 12, L"Camera: Warning! Using FOURCC_MJPG!", info);
    default:
        RD_LOG(rdhelper::LogLevel::Error,
               boost::wformat(L"Camera: Camera Image Format 0x%x, %d bpp not supported") % code % bitCount);
        return false;
    }
}

void CCamera::SetInputFormat(uint32_t width, uint32_t height, uint32_t pixelCode)
{
    if (!m_host || (width == m_inputFormat.width && height == m_inputFormat.height))
        return;
    std::lock_guard media(m_host->MediaLock());
    m_qualityMode = ReadSetting(K::MultiMedia_RemoteVideoQuality, m_qualityMode.load());
    VideoFormat input;
    input.width = width;
    input.height = height;
    PixelFormatFromCode(0, pixelCode, input);
    input.scale = 1;
    const int codec = ReadSetting(K::MultiMedia_VideoCodec, kVideoCodecTheora);
    {
        std::lock_guard camera(m_cameraLock);
        CreateVideoEncoder(m_encoder, m_parameters, codec, input);
        if (!m_encoder || !m_parameters)
            RD_LOG(rdhelper::LogLevel::Error, boost::wformat(L"Camera: Could not create Codec %1%") % codec);
    }
    // The session threads read both formats while they optimise.
    std::lock_guard optimise(m_optimiseLock);
    m_inputFormat = input;
    m_encoderFormat = input;
    // What the encoder makes of this input until the receivers say otherwise.
    ChooseEncodeSize(std::min(m_targetWidth, m_maxWidth));
    m_recreate = true;
}

void CCamera::SetQualityMode(int qualityMode)
{
    if (m_qualityMode.exchange(qualityMode) == qualityMode)
        return;
    RD_LOG(rdhelper::LogLevel::Info, boost::wformat(L"Camera: quality mode %1%") % qualityMode);
    OptimizeEncParameters(false);
}

void CCamera::OnFrame(const rdplatform::CameraFrame& frame)
{
    if (!frame.bytes || frame.size > UINT32_MAX)
        return;
    // RGB pictures are wrapped bottom-up as the capture reports them; YUV ones ignore it.
    OnFrame(std::make_shared<CVideoFrame>(GetInputFormat(), frame.bytes, uint32_t(frame.size), frame.bottomUp));
}

bool CCamera::IsVideoChannelActive() { return m_host && m_host->IsVideoChannelActive(); }

VideoFormat CCamera::GetInputFormat() const
{
    std::lock_guard optimise(m_optimiseLock);
    return m_inputFormat;
}

VideoFormat CCamera::GetEncoderFormat() const
{
    std::lock_guard optimise(m_optimiseLock);
    return m_encoderFormat;
}

void CCamera::OnFrame(const std::shared_ptr<CVideoFrame>& given)
{
    if (!m_host || !given)
        return;
    std::unique_lock media(m_host->MediaLock(), std::try_to_lock);
    {
        std::lock_guard camera(m_cameraLock);
        if (!media.owns_lock() || (m_flags.load() & 3) != kFlagPresent || !m_host->IsServerGuiPresent() || !m_encoder)
            return;
    }
    std::shared_ptr<CVideoFrame> picture = given;
    if (m_inputFormat.pixelFormat == RDC_MJPG) {
        if (!m_mjpgStaging)
            m_mjpgStaging = std::make_unique<CVideoFrame>(RDC_YV12, 1);
        m_mjpgStaging->ConvertFrom(*given);
        picture = std::shared_ptr<CVideoFrame>(given, m_mjpgStaging.get());
    }
    const uint32_t scale = m_encoderFormat.scale == 2 ? 2 : 1;
    try {
        picture->Crop(scale * m_encoderFormat.width, scale * m_encoderFormat.height);
    } catch (const rdhelper::CException& e) {
        rdhelper::LogException(L"Camera::OnFrame", e);
        return;
    }
    m_host->FireEvent(ICameraHost::kEventSelfView, picture, 0);
    if (!m_host->IsVideoChannelActive())
        return;
    ReinitCodecIfNeeded();
    const int64_t now = m_host->MonotonicMilliseconds();
    ReportDrops(now);
    if (m_host->QoS().MustDropFrames()) {
        ++m_dropped;
        if (!m_dropping)
            ++m_flips;
        m_dropping = true;
        return;
    }
    if (m_dropping)
        ++m_flips;
    m_dropping = false;
    ++m_pictureCount;
    if (!MustEncode())
        return;
    CheckRate(now);
    ReinitCodecIfNeeded();
    Encode(*picture);
}

void CCamera::ReportDrops(int64_t now)
{
    if (now - m_lastDropReport <= kDropReportMs)
        return;
    if (m_flips != 0)
        RD_LOG(rdhelper::LogLevel::Info,
               boost::wformat(L"Camera: currently %1%dropping frames, flips %2%, dropped %3% since %4% ms") %
                   (m_dropping ? L"" : L"not ") % m_flips % m_dropped % kDropReportMs);
    m_lastDropReport = now;
    m_flips = 0;
    m_dropped = 0;
}

bool CCamera::MustEncode()
{
    const int rate = std::max(1, m_host->QoS().GetMaxFrameRate());
    const uint32_t every = uint32_t(std::max(m_divisor.load(), 26 / rate));
    return every != 0 && m_pictureCount % every == 0;
}

void CCamera::CheckRate(int64_t now)
{
    const int divisor = m_divisor.load();
    if (m_rateStart == 0) {
        m_rateStart = now;
        return;
    }
    if (m_pictureCount % uint32_t(50 * divisor) != 0 || now <= m_rateStart)
        return;
    const int64_t measured = 50000 / (now - m_rateStart);
    m_rateStart = now;
    const int rate = m_frameRate.load();
    const int64_t expected = int64_t(rate) * m_frameSize.load();
    const int64_t bandwidth = m_bandwidth.load();
    if (rate - 2 > measured || rate * m_averageEncodeTime.load() < m_cpuMin || bandwidth < expected - 500 ||
        bandwidth > expected + 500)
        OptimizeEncParameters(false);
}

void CCamera::Encode(const CVideoFrame& picture)
{
    std::shared_ptr<CVideoFrame> packet;
    int64_t micros = 0;
    {
        std::lock_guard camera(m_cameraLock);
        if (!m_encoder)
            return;
        const auto start = std::chrono::steady_clock::now();
        packet = m_encoder->Process(picture);
        micros = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
    }
    if (!packet)
        return;
    m_encodeTimeSum += micros;
    if (m_encodeCount >= 75 / m_divisor.load() && m_encodeCount > 0) {
        m_averageEncodeTime = int(m_encodeTimeSum / (int64_t(m_encodeCount) * 1000));
        m_encodeTimeSum = 0;
        m_encodeCount = 0;
        ++m_windowsSinceRateChange;
    }
    ++m_encodeCount;
    if (packet->GetDataSize() == 0)
        return;
    m_host->QoS().ReportFrameSent(m_frameNumber, m_host->MicrosecondsNow(), packet->GetDataSize());
    // The packet lives in the encoder's memory until its next picture: the command takes a copy.
    rdhelper::BCommand frame(kTypeVideoFrame, rdhelper::StreamSelector{CVideoCodecTheora::kVideoCommandValue});
    frame.SetParam(ParamPacket, packet->GetData(), int32_t(packet->GetDataSize()), true);
    frame.SetParamU32(ParamFrameNumber, m_frameNumber);
    m_host->SendToVideoSessions(frame);
    ++m_frameNumber;
}

void CCamera::ReinitCodecIfNeeded()
{
    if (!m_recreate.load())
        return;
    VideoFormat format;
    {
        std::lock_guard optimise(m_optimiseLock);
        if (m_encoderFormat.width != 0 && m_encoderFormat.height != 0) {
            m_encoderFormat.scale = m_targetScale;
            m_encoderFormat.width = m_targetWidth;
            m_encoderFormat.height = m_targetHeight;
        }
        format = m_encoderFormat;
    }
    if (format.width != 0 && format.height != 0) {
        const int codec = ReadSetting(K::MultiMedia_VideoCodec, kVideoCodecTheora);
        std::lock_guard camera(m_cameraLock);
        CreateVideoEncoder(m_encoder, m_parameters, codec, format);
        if (!m_encoder || !m_parameters) {
            RD_LOG(rdhelper::LogLevel::Error, boost::wformat(L"Camera: Failed to reinitialize codec %1%") % codec);
        } else {
            RD_LOG_LIMITED(m_logLimiter, L"Camera: encoding", rdhelper::LogLevel::Info,
                           boost::wformat(L"Camera: encoding %1%x%2%") % format.width % format.height);
            m_host->SendToVideoSessions(*m_parameters);
        }
    } else {
        RD_LOG(rdhelper::LogLevel::Error,
               boost::wformat(L"Camera: VideoFormat invalid  %1% x %2%") % format.width % format.height);
    }
    m_recreate = false;
}

// The rate before the divisor is chosen, and the width it asks for.
int CCamera::RateFor(int divisor, int cap, uint32_t requestedWidth, uint32_t requestedHeight, uint32_t& width) const
{
    const int base = std::min(std::max(25 / divisor, 4), cap);
    switch (m_qualityMode.load()) {
    case kLow:
        width = 320;
        return std::min(std::max(base, 5), m_lqMaxFps);
    case kFullWidth:
        width = 640;
        return std::clamp(base, 12, 26);
    default:
        width = (m_maxWidth < requestedWidth || m_maxHeight < requestedHeight ? m_maxWidth : requestedWidth) & ~15u;
        return base;
    }
}

void CCamera::ChooseEncodeSize(uint32_t width)
{
    if (width >= 480) {
        m_targetWidth = 640;
        m_targetHeight = 480;
        m_targetScale = 1;
        return;
    }
    m_targetWidth = 320;
    m_targetHeight = 240;
    m_targetScale = m_inputFormat.width >= 640 && m_inputFormat.height >= 480 ? 2 : 1;
}

void CCamera::OptimizeEncParameters(bool force)
{
    if (!m_host)
        return;
    m_recreate = force || m_recreate.load();
    std::unique_lock optimise(m_optimiseLock, std::try_to_lock);
    if (!optimise.owns_lock())
        return;
    ICameraQoS& qos = m_host->QoS();
    const int frameRate = m_frameRate.load();
    int target = 0;
    uint32_t width = 0;
    if (qos.IsAnyParticipantIgnored()) {
        RD_LOG_LIMITED(m_logLimiter, L"Camera::OptimizeEncParameters: waiting", rdhelper::LogLevel::Info,
                       boost::wformat(L"Camera::OptimizeEncParameters: waiting for participant, limiting framerate to %1% fps.") %
                           4);
        m_maxWidth = 320;
        m_maxHeight = 240;
        width = 320;
        target = 4;
    } else {
        if (m_windows.load() >= 2) {
            const int64_t bandwidth = m_bandwidth.load();
            const int64_t needed = int64_t(frameRate) * m_frameSize.load();
            if (bandwidth < needed - 500) {
                if (frameRate >= 10)
                    m_rateCap = FirstOf({1, 2, 3}, frameRate, true, m_rateCap);
                else if (m_encoderFormat.width * m_encoderFormat.height > 320 * 240)
                    m_maxWidth = 320, m_maxHeight = 240;
                else
                    m_rateCap = FirstOf({4, 5}, frameRate, true, m_rateCap);
            } else if (needed + 500 < bandwidth) {
                if (frameRate > 5) {
                    m_maxWidth = 640, m_maxHeight = 480;
                    m_rateCap = FirstOf({4, 3, 2, 1}, frameRate, false, m_rateCap);
                } else {
                    m_rateCap = FirstOf({6, 5, 4}, frameRate, false, m_rateCap);
                }
            }
        }
        uint32_t requestedWidth = 640, requestedHeight = 480, limitWidth = 640, limitHeight = 480;
        qos.GetRequestedSize(requestedWidth, requestedHeight);
        qos.GetSizeLimit(limitWidth, limitHeight);
        if (limitWidth < m_maxWidth || limitHeight < m_maxHeight)
            m_maxWidth = limitWidth, m_maxHeight = limitHeight;
        int divisor = m_divisor.load();
        if (m_windowsSinceRateChange.load() >= 2 && m_cpuMax < frameRate * m_averageEncodeTime.load())
            divisor = std::min(divisor + 1, 5);
        else
            divisor = std::max(divisor - 1, 1);
        target = RateFor(divisor, m_rateCap, requestedWidth, requestedHeight, width);
    }
    // The divisor whose rate lies nearest the target; the smaller one on a tie.
    int chosen = 1;
    for (int i = 2; i <= 5; ++i)
        if (std::abs(25 / i - target) < std::abs(25 / chosen - target))
            chosen = i;
    m_divisor = chosen;
    if (25 / chosen != frameRate) {
        m_frameRate = 25 / chosen;
        m_windowsSinceRateChange = 0;
    }
    ChooseEncodeSize(width);
    if (m_recreate.load() || m_targetWidth != m_encoderFormat.width || m_targetHeight != m_encoderFormat.height ||
        m_targetScale != m_encoderFormat.scale) {
        m_recreate = true;
        m_windowsSinceRateChange = 0;
    }
}

void CCamera::IgnoreParticipant(const rdhelper::ParticipantIdentifier& participant, bool ignore)
{
    if (!m_host)
        return;
    RD_LOG(rdhelper::LogLevel::Info, boost::wformat(L"Camera::IgnoreParticipant: participant %1% is %2% for sendahead.") %
                                         participant % (ignore ? L"ignored" : L"not ignored"));
    m_host->QoS().IgnoreParticipant(participant, ignore);
    OptimizeEncParameters(false);
}

void CCamera::ReportAcknowledgement(const std::weak_ptr<rdshared::CServerClientBase>& session,
                                    const rdhelper::ParticipantIdentifier& participant, uint32_t frameNumber)
{
    if (!m_host)
        return;
    int bandwidth = m_bandwidth.load();
    int frameSize = m_frameSize.load();
    if (m_host->QoS().ReportAcknowledgement(session, participant, frameNumber, m_divisor.load(), bandwidth, frameSize)) {
        m_bandwidth = bandwidth;
        m_frameSize = std::max(frameSize, 1);
        ++m_windows;
    }
}

void CCamera::SendParametersToSession(rdshared::CPseudoSocket& socket)
{
    std::lock_guard camera(m_cameraLock);
    OptimizeEncParameters(true);
    if (m_parameters) {
        rdhelper::BCommand copy = *m_parameters;
        socket.Send(copy, kSendClassMedia, rdshared::CPseudoSocket::DestinationService, {}, 0);
    }
}

void CCamera::StopSending()
{
    if (!m_host)
        return;
    rdhelper::BCommand stopped(kTypeVideoStopped, rdhelper::StreamSelector{CVideoCodecTheora::kVideoCommandValue});
    stopped.SetParamU8(ParamStopped, kStoppedValue);
    m_host->SendToVideoSessions(stopped);
    m_host->StopVideoOfSessions();
    std::lock_guard camera(m_cameraLock);
    m_encoder.reset();
    m_flags = 0;
}

} // namespace rdmultimedia
