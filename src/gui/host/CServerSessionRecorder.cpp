#include "gui/host/CServerSessionRecorder.h"

#include "core/BCommand.h"
#include "core/LogRepeatLimiter.h"
#include "core/Logging.h"
#include "gui/host/AutoRecordingSettings.h"
#include "gui/host/CServerThreadInfo.h"
#include "gui/host/IRDWidgetBackmonitor.h"
#include "gui/remote/CWidgetManager.h"
#include "ipc/InterProcessBase.h"
#include "screen/BitmapHelper.h"
#include "screen/CBitmapBuffer.h"
#include "session/CConnectParam.h"
#include "session/CEventHub.h"
#include "screen/CMonitorInfo.h"
#include "session/CParticipantManager.h"
#include "session/CPseudoSocket.h"
#include "screen/CScreenUpdateDecompressor.h"
#include "session/CServerClientBase.h"
#include "screen/CTileArrayDecoder.h"
#include "screen/CTileArraySessionRecorder.h"
#include "screen/ScreenCaches.h"

#include <boost/format.hpp>

#include <cstring>
#include <exception>
#include <utility>
#include <vector>

namespace rdgui {

namespace serversessionrecorder {

namespace level = rdhelper::LogLevel;
using rdhelper::BCommand;
using rdshared::CBitmapBuffer;

constexpr rdshared::eEventType kEvents[] = {
    rdshared::EVENT_NEW_CLIENT_UP_AND_RUNNING,
    rdshared::EVENT_RD_SESSION_END,
    rdshared::EVENT_MEETING_NEW_PARTICIPANT,
    rdshared::EVENT_AUDIO_VIDEO_SOURCE_ADDED,
};

bool IsSupportedDepth(int32_t bitsPerPixel)
{
    return bitsPerPixel == 8 || bitsPerPixel == 16 || bitsPerPixel == 32;
}

// Rows without padding: the desktop process's images come as width × depth bytes a row, and a
// whole image is copied at once.
std::shared_ptr<CBitmapBuffer> MakeImage(int32_t width, int32_t height, int32_t bitsPerPixel)
{
    const uint32_t stride = (uint32_t(width) * uint32_t(bitsPerPixel) + 7) / 8;
    auto image = std::make_shared<CBitmapBuffer>(uint32_t(width), uint32_t(height), uint32_t(bitsPerPixel), stride);
    return image->GetData() ? image : nullptr;
}

CServerSessionRecorder::ScreenGeometry DefaultSessionScreen(const CServerSessionRecorder::Session& session)
{
    const auto* incoming = dynamic_cast<const CServerThreadInfo*>(session.get());
    if (!incoming)
        return {};
    CServerSessionRecorder::ScreenGeometry screen;
    incoming->GetDesktopScreen(screen.width, screen.height, screen.bitsPerPixel);
    return screen;
}

std::shared_ptr<IRDWidgetBackmonitor> DefaultFindBackMonitor(const CServerSessionRecorder::Session& session)
{
    const auto manager = CWidgetManager::GetInstance();
    if (!manager)
        return nullptr;
    return std::dynamic_pointer_cast<IRDWidgetBackmonitor>(
        manager->FindWidget(IRDWidgetBackmonitor::kType, std::dynamic_pointer_cast<CServerClientBaseGUI>(session)));
}

void DefaultSendToDesktop(BCommand& command)
{
    if (const auto link = rdshared::InterProcessSharedInstance.Get())
        link->SendCommand(command, CServerSessionRecorder::kDestinationDesktop, {}, 0, false);
}

} // namespace serversessionrecorder


std::shared_ptr<CServerSessionRecorder> CServerSessionRecorder::Create(Services services)
{
    return std::shared_ptr<CServerSessionRecorder>(new CServerSessionRecorder(std::move(services)));
}

CServerSessionRecorder::CServerSessionRecorder(Services services)
    : m_services(std::move(services)), m_codec(std::make_unique<rdshared::CScreenUpdateDecompressor>()),
      m_log(std::make_unique<rdhelper::LogRepeatLimiter>([] { return std::wstring(L"ServerSessionRecorder"); },
                                                         kLogLinesPerWindow))
{
}

CServerSessionRecorder::~CServerSessionRecorder()
{
    UnregisterFromEvents();
    Unsubscribe();
}

// ---- Session and events ----------------------------------------------------------------------

void CServerSessionRecorder::SetSession(const std::shared_ptr<rdshared::CServerClientBase>& session)
{
    if (session) {
        const ScreenGeometry screen = SessionScreen(session);
        const auto working = GetWorkingImage();
        if (working && (int32_t(working->GetWidth()) != screen.width || int32_t(working->GetHeight()) != screen.height ||
                        int32_t(working->GetBitsPerPixel()) != screen.bitsPerPixel))
            ResetScreenImages();
    }
    CSessionRecorder::SetSession(session);
}

void CServerSessionRecorder::DetachSession()
{
    DetachSession(false);
}

void CServerSessionRecorder::DetachSession(bool resetImages)
{
    if (resetImages)
        ResetScreenImages();
    CSessionRecorder::DetachSession();
}

void CServerSessionRecorder::RegisterForEvents()
{
    std::shared_ptr<rdshared::IEventHandler> self;
    try {
        self = SharedFromThis();
    } catch (const std::bad_weak_ptr&) {
        // Events raised on other threads must never reach a recorder that is going away.
        RD_LOG(rdhelper::LogLevel::Error, L"CServerSessionRecorder::RegisterForEvents: recorder no longer owned, events not registered");
        return;
    }
    const auto hub = rdshared::CEventHub::GetInstance();
    for (const rdshared::eEventType type : serversessionrecorder::kEvents)
        hub->RegisterEvent(type, self);
}

void CServerSessionRecorder::UnregisterFromEvents()
{
    const auto hub = rdshared::CEventHub::GetInstance();
    if (!hub)
        return;
    for (const rdshared::eEventType type : serversessionrecorder::kEvents)
        hub->TryUnregisterEvent(type, this);
}

void CServerSessionRecorder::HandleEvent(rdshared::eEventType type, const std::shared_ptr<rdshared::CEventProperties>& properties)
{
    if (!properties || IsOtherSession(*properties))
        return;
    switch (type) {
    case rdshared::EVENT_NEW_CLIENT_UP_AND_RUNNING: AutoStart(); break;
    case rdshared::EVENT_RD_SESSION_END:
        m_sessionEnded.store(true);
        RequestStop();
        break;
    case rdshared::EVENT_MEETING_NEW_PARTICIPANT:
        if (IsRecording())
            ScheduleConfirmationPass(true);
        break;
    case rdshared::EVENT_AUDIO_VIDEO_SOURCE_ADDED:
        if (IsRecording())
            ScheduleConfirmationPass(false);
        break;
    default: break;
    }
}

// ---- Automatic start -------------------------------------------------------------------------

void CServerSessionRecorder::AutoStart()
{
    if (IsActive())
        return;
    const Session session = LockSession();
    if (!session) {
        RD_LOG(rdhelper::LogLevel::Error, L"CServerSessionRecorder::AutoStart: SCB is null");
        return;
    }
    const std::shared_ptr<rdshared::CConnectParam>& params = session->GetConnectParam();
    if (!params) {
        RD_LOG(rdhelper::LogLevel::Error, L"CServerSessionRecorder::AutoStart: ConnectParam() of SCB is null");
        return;
    }

    std::wstring message = L"CServerSessionRecorder::AutoStart: AutoStart recording function called";
    bool activated = false;
    StoreMode storeMode = StoreInteractively;
    std::wstring storagePath;
    std::wstring reason;
    switch (params->GetConnectionMode()) {
    case rdshared::CConnectParam::ModeMeeting: {
        storeMode = StoreInteractively;
        if (AutoRecordingSettings::Presentation::IsEnabled(storagePath)) {
            const auto participants = session->GetParticipantManager();
            if (!participants || !participants->AmIPresenter())
                reason = L"no presenter";
            else if (participants->GetParticipantCount() < 2)
                reason = L"only presenter available";
            else
                activated = true;
        } else {
            reason = L"auto recording of Meeting not activated";
        }
        break;
    }
    case rdshared::CConnectParam::ModeRemoteControl: {
        storeMode = StoreSilently;
        bool confirmation = false;
        activated = AutoRecordingSettings::RemoteControl::IsEnabledForIncoming(confirmation, storagePath);
        if (!activated)
            reason = L"auto recording of incoming RemoteControl not activated";
        break;
    }
    default: reason = L"unsupported connection mode"; break;
    }

    if (activated) {
        message += L" and activated";
        if (storeMode == StoreSilently)
            message += L" (recording will be stored silently without user interaction)";
        // The partner is told the session is recorded only when the recording was taken on.
        if (!RequestStart(storeMode, storagePath))
            RD_LOG(rdhelper::LogLevel::Error, L"CServerSessionRecorder::AutoStart: the recorder did not take the start");
        else if (const auto& socket = session->GetSocket())
            socket->SendControl(kControlSessionRecorded, 1);
        else
            RD_LOG(rdhelper::LogLevel::Critical, L"CServerSessionRecorder::AutoStart: Socket is NULL");
    } else {
        message += L" and not activated";
        if (!reason.empty())
            message += L" (" + reason + L")";
    }
    RD_LOG(rdhelper::LogLevel::Info, message);
}

// ---- State -----------------------------------------------------------------------------------

bool CServerSessionRecorder::IsActive() const
{
    const RecorderState state = GetState();
    return state == Recording || state == Starting;
}

bool CServerSessionRecorder::InternalRecordStart()
{
    const RecorderState before = GetState();
    if (before != Stopped && before != Starting)
        return false;
    // Only a fresh start forgets the screen: the start that ends the wait for the first keyframe
    // writes that keyframe from it.
    const bool fresh = before == Stopped;
    if (fresh)
        ResetScreenImages();
    Subscribe();
    const bool started = CSessionRecorder::InternalRecordStart();
    if (!started) {
        if (fresh)
            Unsubscribe();
        return false;
    }
    SendRecordingCommands();
    return true;
}

void CServerSessionRecorder::PauseRecording()
{
    if (!IsRecording())
        return;
    StopLocalCapture();
    CSessionRecorder::PauseRecording();
}

void CServerSessionRecorder::ResumeRecording()
{
    if (!IsPaused())
        return;
    ResetScreenImages();
    Subscribe();
    CSessionRecorder::ResumeRecording();
    SendRecordingCommands();
}

void CServerSessionRecorder::RecordStop(const std::shared_ptr<rdshared::CServerClientBase>& session)
{
    if (!IsPaused())
        StopLocalCapture();
    CSessionRecorder::RecordStop(session);
}

void CServerSessionRecorder::StopLocalCapture()
{
    if (!m_sessionEnded.load())
        SendToDesktop(kTypeRecordingState, kParamRecordingState, 0);
    if (const auto working = GetWorkingImage()) {
        AnnounceScreenSize(int32_t(working->GetWidth()), int32_t(working->GetHeight()),
                           int32_t(working->GetBitsPerPixel()));
        ResetScreenImages();
        std::lock_guard lock(m_imageLock);
        m_codec->GetCacheSet().ClearAll();
    } else {
        RD_LOG(rdhelper::LogLevel::Error, L"CServerSessionRecorder: desktop buffer missing");
    }
    Unsubscribe();
}

void CServerSessionRecorder::SendRecordingCommands()
{
    if (m_sessionEnded.load())
        return;
    SendToDesktop(kTypeRecordingState, kParamRecordingState, 1);
    SendToDesktop(kTypeImageSize, kParamImageScaled, 0);
}

void CServerSessionRecorder::SendToDesktop(uint8_t type, uint8_t param, uint8_t value)
{
    const Session session = LockSession();
    if (!session)
        return;
    rdhelper::BCommand command(type, rdhelper::BCommand::ClassSessionControl);
    command.SetParamU32(rdhelper::BCommand::ParamSessionId, session->GetSessionID());
    command.SetParamU8(param, value);
    if (m_services.sendToDesktop)
        m_services.sendToDesktop(command);
    else
        serversessionrecorder::DefaultSendToDesktop(command);
}

void CServerSessionRecorder::OnStateChanged()
{
    if (const auto widget = FindBackMonitor(nullptr))
        widget->RecordingStateChanged();
}

void CServerSessionRecorder::Subscribe()
{
    std::lock_guard lock(m_audioLock);
    if (m_audioSubscription || !m_services.subscribeAudio)
        return;
    const Session session = LockSession();
    if (!session)
        return;
    std::weak_ptr<CSessionRecorder> weak;
    try {
        weak = SharedFromThis();
    } catch (const std::bad_weak_ptr&) {
        return;
    }
    m_audioSubscription = m_services.subscribeAudio(session, [weak](const rdhelper::BCommand& command) {
        if (const auto self = weak.lock())
            self->ProcessCommand(command);
    });
}

void CServerSessionRecorder::Unsubscribe()
{
    std::function<void()> end;
    {
        std::lock_guard lock(m_audioLock);
        end = std::exchange(m_audioSubscription, {});
    }
    if (end)
        end();
}

bool CServerSessionRecorder::IsAudioSubscribed() const
{
    std::lock_guard lock(m_audioLock);
    return static_cast<bool>(m_audioSubscription);
}

// ---- Images ----------------------------------------------------------------------------------

CServerSessionRecorder::ScreenGeometry CServerSessionRecorder::SessionScreen(const Session& session) const
{
    if (!session)
        return {};
    return m_services.sessionScreen ? m_services.sessionScreen(session) : serversessionrecorder::DefaultSessionScreen(session);
}

std::shared_ptr<IRDWidgetBackmonitor> CServerSessionRecorder::FindBackMonitor(const Session& session) const
{
    return m_services.findBackMonitor ? m_services.findBackMonitor(session) : serversessionrecorder::DefaultFindBackMonitor(session);
}

std::shared_ptr<IRDWidgetBackmonitor> CServerSessionRecorder::CachedBackMonitor(const Session& session)
{
    std::lock_guard lock(m_widgetLock);
    if (auto widget = m_backMonitor.lock())
        return widget;
    if (!session)
        return nullptr;
    auto widget = FindBackMonitor(session);
    m_backMonitor = widget;
    return widget;
}

std::shared_ptr<rdshared::CBitmapBuffer> CServerSessionRecorder::GetWorkingImage() const
{
    return std::atomic_load(&m_workingImage);
}

std::shared_ptr<rdshared::CBitmapBuffer> CServerSessionRecorder::GetDesktopImage()
{
    return std::atomic_load(&m_displayImage);
}

bool CServerSessionRecorder::HasDesktop()
{
    return GetWorkingImage() != nullptr;
}

void CServerSessionRecorder::ResetScreenImages()
{
    std::lock_guard lock(m_imageLock);
    std::atomic_store(&m_displayImage, std::shared_ptr<rdshared::CBitmapBuffer>());
    std::atomic_store(&m_workingImage, std::shared_ptr<rdshared::CBitmapBuffer>());
    // The frame that the last update closed is gone with the image.
    m_frameClosed = false;
}

bool CServerSessionRecorder::SetScreenSize(int32_t width, int32_t height, int32_t bitsPerPixel)
{
    if (width == 0 || height == 0 || bitsPerPixel == 0)
        return false;
    if (width < 0 || height < 0 || width > kMaxScreenSide || height > kMaxScreenSide || !serversessionrecorder::IsSupportedDepth(bitsPerPixel)) {
        RD_LOG_LIMITED(*m_log, L"screen size out of bounds", rdhelper::LogLevel::Error,
                       boost::wformat(L"CServerSessionRecorder: screen of %1% x %2% x %3% out of bounds, ignored") %
                           width % height % bitsPerPixel);
        return false;
    }
    ResetScreenImages();
    auto display = serversessionrecorder::MakeImage(width, height, bitsPerPixel);
    auto working = serversessionrecorder::MakeImage(width, height, bitsPerPixel);
    if (!display || !working)
        return false;
    {
        std::lock_guard lock(m_imageLock);
        std::atomic_store(&m_displayImage, std::move(display));
        std::atomic_store(&m_workingImage, std::move(working));
    }
    if (m_sessionEnded.load())
        return true;
    const Session session = LockSession();
    if (const auto widget = FindBackMonitor(session)) {
        widget->ResetDesktop();
        widget->OnDisplayParameters(uint32_t(width), uint32_t(height), uint32_t(bitsPerPixel), session);
        widget->SetDesktopSize(width, height, bitsPerPixel, 0, 1);
    }
    return true;
}

void CServerSessionRecorder::AnnounceScreenSize(int32_t width, int32_t height, int32_t bitsPerPixel)
{
    if (m_sessionEnded.load())
        return;
    if (const auto widget = FindBackMonitor(LockSession()))
        widget->SetDesktopSize(width, height, bitsPerPixel, 0, 1);
}

void CServerSessionRecorder::GetDesktopSize(int32_t& width, int32_t& height, int32_t& bitsPerPixel)
{
    if (const auto image = GetDesktopImage()) {
        width = int32_t(image->GetWidth());
        height = int32_t(image->GetHeight());
        bitsPerPixel = int32_t(image->GetBitsPerPixel());
    }
}

int32_t CServerSessionRecorder::GetMonitorCount()
{
    const auto info = rdshared::CMonitorInfo::getInstance();
    return info ? info->GetMonitorCount() : 0;
}

void CServerSessionRecorder::UpdateRegion(const CRect& rect)
{
    std::lock_guard lock(m_imageLock);
    const auto working = GetWorkingImage();
    const auto display = GetDesktopImage();
    if (!working || !display || working->GetDimensions() != display->GetDimensions() ||
        working->GetBitsPerPixel() != display->GetBitsPerPixel())
        return;
    const CRect grown(rect.left - 4, rect.top - 4, rect.right + 4, rect.bottom + 4);
    CRect region;
    if (!region.IntersectRect(grown, working->GetRect()))
        return;
    rdshared::BitmapHelper::CopyBitmapRect(*working, *display, region.TopLeft(), region);
}

void CServerSessionRecorder::ReceivedLocalScreenImage(const rdhelper::BCommand& command)
{
    if (IsActive())
        return;
    const rdhelper::ByteArrayTuple rectBytes = command.GetParam(kParamImageRect);
    const rdhelper::ByteArrayTuple pixels = command.GetParam(kParamImagePixels);
    if (rectBytes.length != 16 || !command.HasParam(kParamImagePixels))
        return;
    const ScreenGeometry image{int32_t(command.GetParamU32(kParamImageWidth).value),
                               int32_t(command.GetParamU32(kParamImageHeight).value),
                               int32_t(command.GetParamU32(kParamImageBitsPerPixel).value)};
    const Session session = LockSession();
    const ScreenGeometry screen = SessionScreen(session);
    if (!session || image != screen) {
        RD_LOG_LIMITED(*m_log, L"local image does not fit", rdhelper::LogLevel::Warning,
                       boost::wformat(L"CServerSessionRecorder: local screen image of %1% x %2% x %3% does not fit the "
                                      L"session's screen %4% x %5% x %6%, ignored") %
                           image.width % image.height % image.bitsPerPixel % screen.width % screen.height %
                           screen.bitsPerPixel);
        return;
    }

    int32_t values[4];
    std::memcpy(values, rectBytes.data.get(), sizeof values);
    CRect rect;
    {
        std::lock_guard lock(m_imageLock);
        auto working = GetWorkingImage();
        if (!working || int32_t(working->GetWidth()) != image.width || int32_t(working->GetHeight()) != image.height ||
            int32_t(working->GetBitsPerPixel()) != image.bitsPerPixel) {
            if (!SetScreenSize(image.width, image.height, image.bitsPerPixel))
                return;
            working = GetWorkingImage();
        }
        if (!working || working->GetByteSize() != pixels.length) {
            RD_LOG_LIMITED(*m_log, L"local image size", rdhelper::LogLevel::Warning,
                           boost::wformat(L"CServerSessionRecorder: local screen image of %1% bytes, %2% expected, "
                                          L"ignored") %
                               pixels.length % (working ? working->GetByteSize() : 0));
            return;
        }
        std::memcpy(working->GetData(), pixels.data.get(), pixels.length);
        if (!rect.IntersectRect(CRect(values[0], values[1], values[2], values[3]), working->GetRect()))
            return;
    }
    if (const auto widget = CachedBackMonitor(session))
        // A whole new image: shown at once.
        widget->InvalidateRect(rect, true);
}

// ---- Recording -------------------------------------------------------------------------------

bool CServerSessionRecorder::IsScreenCommand(uint8_t type)
{
    return type == TypeDisplayParams || type == TypeUpdate || type == TypeCursor || type == TypeKeyframe ||
           type == TypeCompressedUpdate;
}

void CServerSessionRecorder::ProcessDesktopCommand(const rdhelper::BCommand& command)
{
    std::lock_guard lock(m_streamLock);
    if (IsKeyframePossible() && ShouldGenerateKeyframe())
        GenerateKeyframe();
    ProcessCommand(command);
    // A frame that ends here is whole: a still screen sends no next update, and a recording
    // waiting to start would wait for it.
    if (IsKeyframePossible() && ShouldGenerateKeyframe())
        GenerateKeyframe();
}

void CServerSessionRecorder::ProcessPartnerCommand(const rdhelper::BCommand& command)
{
    if (IsScreenCommand(command.GetType()))
        return;
    ProcessCommand(command);
}

void CServerSessionRecorder::GenerateDueKeyframe()
{
    std::lock_guard lock(m_streamLock);
    if (IsKeyframePossible() && ShouldGenerateKeyframe())
        GenerateKeyframe();
}

bool CServerSessionRecorder::IsKeyframePossible() const
{
    if (!IsActive())
        return false;
    std::lock_guard lock(m_imageLock);
    return m_frameClosed;
}

bool CServerSessionRecorder::GenerateKeyframe()
{
    if (!IsActive())
        return false;
    const Session session = LockSession();
    if (!session) {
        RD_LOG(rdhelper::LogLevel::Error, L"ServerSessionRecorder: SCB is null!");
        return false;
    }
    const ScreenGeometry screen = SessionScreen(session);
    // The whole screen: the rectangle's right and bottom edges lie outside it.
    const CRect rect(0, 0, screen.width, screen.height);
    KeyframeReady();
    if (rect.IsRectEmpty())
        return false;
    WriteRegion(rect, true);
    return true;
}

void CServerSessionRecorder::CreateUpdateFromRegion(const CRect& rect)
{
    WriteRegion(rect, false);
}

void CServerSessionRecorder::WriteRegion(const CRect& rect, bool keyframe)
{
    std::shared_ptr<rdshared::CBitmapBuffer> image = GetWorkingImage();
    if (!image) {
        if (!keyframe)
            return;
        const Session session = LockSession();
        if (!session) {
            RD_LOG(rdhelper::LogLevel::Error, L"ServerSessionRecorder: SCB is null!");
            return;
        }
        const ScreenGeometry screen = SessionScreen(session);
        const int32_t depth = GetTileArrayRecorder() ? 32 : screen.bitsPerPixel;
        if (screen.width > 0 && screen.height > 0 && screen.width <= kMaxScreenSide && screen.height <= kMaxScreenSide &&
            serversessionrecorder::IsSupportedDepth(depth))
            image = serversessionrecorder::MakeImage(screen.width, screen.height, depth);
        if (!image) {
            RD_LOG(rdhelper::LogLevel::Error, L"ServerSessionRecorder: Create update failed during uncached data serialization!");
            return;
        }
        std::memset(image->GetData(), 0, image->GetByteSize());
    }
    // The rectangle comes from the partner's data: only the part inside the image is encoded. The
    // image lock is not held here: writing takes the recorder's state lock, which is taken before
    // the image lock.
    CRect region;
    if (!region.IntersectRect(rect, image->GetRect()))
        return;
    CreateUpdateFromBuffer(image, region, keyframe);
}

void CServerSessionRecorder::RecordDisplayParams(const rdhelper::BCommand& command)
{
    CSessionRecorder::RecordDisplayParams(command);
    const int32_t width = int32_t(command.GetParamU32(kParamDisplayWidth).value);
    const int32_t height = int32_t(command.GetParamU32(kParamDisplayHeight).value);
    const int32_t bitsPerPixel = int32_t(command.GetParamU32(kParamDisplayBitsPerPixel).value);
    const int32_t tileSize = int32_t(command.GetParamU32(kParamDisplayTileSize).value);
    {
        std::lock_guard lock(m_imageLock);
        m_displayGeneration = command.GetParamU32(kParamDisplayGeneration).value;
    }
    const int32_t depth = tileSize > 0 ? 32 : bitsPerPixel;
    if (!SetScreenSize(width, height, depth))
        return;
    if (tileSize <= 0) {
        {
            std::lock_guard lock(m_imageLock);
            m_codec->SetTileArrayDecoder(nullptr);
        }
        ReleaseTileArrayRecorder();
        if (!IsActive())
            AnnounceScreenSize(width, height, depth);
        return;
    }
    // The screen copy decodes the stream whether or not it is recorded: the back monitor shows it.
    std::shared_ptr<rdshared::CTileCache> tileCache;
    std::shared_ptr<rdshared::JpegHeaderCache> headerCache;
    {
        std::lock_guard lock(m_imageLock);
        const rdshared::CCacheSet& caches = m_codec->GetCacheSet();
        tileCache = caches.GetTileCache();
        headerCache = caches.GetJpegHeaderCache();
        m_codec->SetTileArrayDecoder(
            rdshared::CTileArrayDecoder::Create(tileSize, width, height, bitsPerPixel, tileCache, headerCache));
    }
    if (!IsActive()) {
        AnnounceScreenSize(width, height, depth);
        return;
    }
    CreateTileArrayRecorder(command.GetParamU32(kParamDisplayQuality).value, tileSize, width, height, bitsPerPixel,
                            tileCache, headerCache);
}

void CServerSessionRecorder::DecodeUpdate(const rdhelper::BCommand& update)
{
    const Session session = LockSession();
    const auto widget = CachedBackMonitor(session);
    rdshared::InvalidateCallback report;
    if (widget)
        report = [widget](const CRect& rect, bool flush, bool) { widget->InvalidateRect(rect, flush); };
    std::lock_guard lock(m_imageLock);
    const auto working = GetWorkingImage();
    if (!working)
        return;
    const bool stream =
        m_displayGeneration != 0 && update.GetParamU32(kParamGeneration).value == m_displayGeneration;
    m_codec->DecompressScreenUpdate(update, working, report, stream);
    m_frameClosed = update.HasParam(kParamFrameEnd);
}

void CServerSessionRecorder::RecordCommand(const rdhelper::BCommand& update)
{
    DecodeUpdate(update);
    CSessionRecorder::RecordCommand(update);
}

void CServerSessionRecorder::RecordCompressedUpdate(const rdhelper::BCommand& command)
{
    if (!IsActive() || !GetWorkingImage())
        return;
    CSessionRecorder::RecordCompressedUpdate(command);
}

bool CServerSessionRecorder::SerializeUpdate(const rdhelper::BCommand& update, rdhelper::ByteArrayTuple& serialized)
{
    const auto cachedKey = update.GetParamU32(kParamCachedKey);
    if (update.GetType() == TypeUpdate && cachedKey.length != 0) {
        std::shared_ptr<uint8_t[]> data;
        uint32_t size = 0;
        bool found = false;
        {
            std::lock_guard lock(m_imageLock);
            found = m_codec->GetCacheSet().GetUpdateCache()->Lookup(int32_t(cachedKey.value), data, size);
        }
        if (!found) {
            RD_LOG_LIMITED(*m_log, L"not found in cache", rdhelper::LogLevel::Error, L"RDCmdUpdate_DataCached - not found in cache!");
            return false;
        }
        // The recording carries the data itself; an empty key reads as no key.
        rdhelper::BCommand copy(update);
        copy.SetEmptyParam(kParamCachedKey);
        copy.SetParam(kParamUpdatePayload, data.get(), int32_t(size));
        serialized = copy.Serialize();
        return true;
    }
    if (update.GetParamU8(kParamUpdateEncoding).value == kEncodingJpegTile) {
        if (const auto tiles = GetTileArrayRecorder()) {
            rdhelper::BCommand copy(update);
            tiles->AddJpegHeader(copy);
            serialized = copy.Serialize();
            return true;
        }
    }
    serialized = update.Serialize();
    return true;
}

bool CServerSessionRecorder::RestoreCachedTiles(const rdhelper::BCommand& update)
{
    const auto tiles = GetTileArrayRecorder();
    const auto working = GetWorkingImage();
    if (!tiles || !working)
        return false;
    std::vector<rdhelper::BCommand> commands;
    {
        std::lock_guard lock(m_imageLock);
        tiles->EncodeTiles(update, working, commands);
    }
    for (const rdhelper::BCommand& command : commands)
        AddCommand(command, false);
    return true;
}

} // namespace rdgui
