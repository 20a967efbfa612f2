/*
 * Serves the view that shows the own screen as the partner sees it: it sizes the preview, names
 * the monitors, passes on sending and recording commands and gives access to the desktop image.
 * The view calls in directly, while the widget, the session and the desktop are looked up anew
 * through weak pointers, so a part that has gone away leads to an empty answer. Services supplied
 * at construction replace the real meeting, control and monitor lookups. Code that reads the image
 * brackets its calls with TryLock and Unlock, which hold the desktop and its mutex in between.
 */
#include "gui/widgets/BackMonitorMediator.h"

#include "core/Logging.h"
#include "gui/host/CServerClientBaseGUI.h"
#include "gui/host/CServerThreadInfo.h"
#include "gui/host/ILocalDesktop.h"
#include "gui/host/SessionManagerServer.h"
#include "gui/shell/LocalizedStrings.h"
#include "gui/widgets/BackMonitorWidget.h"
#include "screen/CBitmapBuffer.h"
#include "screen/CMonitorInfo.h"
#include "screen/MonitorInfoHelper.h"
#include "screen/CSessionRecorder.h"
#include "session/CPseudoSocket.h"
#include "settings/RDUserDefaults.h"
#include "ui/kit/CMainThreadCall.h"
#include "ui/remote/ImageBufferProcessor.h"

#include <boost/format.hpp>

#include <cmath>

namespace rdgui {

namespace {

constexpr float kBackMonitorWidthEpsilon = 1.1920929e-7f;
constexpr uint32_t kBackMonitorControlRecording = 39;

// Missing user defaults count as false, so recording is not treated as deactivated when there are
// none.
bool BackMonitorBoolDefault(const std::wstring& key)
{
    const auto defaults = rdhelper::RDUserDefaults::rdUserDefaults();
    return defaults && defaults->boolForKey(key);
}

} // namespace

// Services left empty get a working default, so these three are called later without a test.
// showMessage gets none, which is why its callers check it first.
BackMonitorMediator::BackMonitorMediator(std::weak_ptr<RDWidgetViewBridge> view, std::weak_ptr<BackMonitorWidget> widget,
                                         Services services)
    : RDWidgetMediator(std::move(view)), m_widget(std::move(widget)), m_services(std::move(services))
{
    if (!m_services.meetingSession)
        m_services.meetingSession = []() -> std::shared_ptr<CServerClientBaseGUI> {
            const auto server = SessionManagerServer::getInstance();
            return server ? server->GetMeetingSession() : nullptr;
        };
    if (!m_services.sendControl)
        m_services.sendControl = [](const std::shared_ptr<CServerClientBaseGUI>& session, uint32_t code, uint64_t value) {
            // The session is used without a null check: StartRecording calls this after
            // RecordingTarget has confirmed one.
            if (const auto& socket = session->GetSocket())
                socket->SendControl(code, value);
        };
    if (!m_services.monitorCount)
        m_services.monitorCount = [] {
            const auto info = rdshared::CMonitorInfo::getInstance();
            return info ? info->GetMonitorCount() : 1;
        };
    m_processor = std::make_unique<ImageBufferProcessor>(this);
}

// A lock still held is given back first, while m_lockedDesktop keeps the desktop. The processor
// was built with a pointer to this object, so it goes before the other members do.
BackMonitorMediator::~BackMonitorMediator()
{
    if (m_lock.owns_lock())
        m_lock.unlock();
    m_processor.reset();
}

std::wstring BackMonitorMediator::Title() const
{
    return GetLocalizedWString(L"IDS_WIDGET_BACKMONITOR_TITLE");
}

void BackMonitorMediator::SetView(IBackMonitorView* view)
{
    m_view = view;
    // The subscription is made once, with the first real view, and survives a later null view;
    // MonitorInfoChanged therefore tests m_view. The mediator must already be owned by a shared
    // pointer here, or the weak pointer would stay empty and no change would arrive.
    if (!view || m_monitorsChanged.connected())
        return;
    // The list is refreshed on the I/O service's worker; the view hears of it on the main thread.
    const std::weak_ptr<RDWidgetMediator> weak = weak_from_this();
    m_monitorsChanged = rdshared::MonitorInfoHelper::Instance()->ConnectNotification([weak](const char*) {
        CMainThreadCall::Post([weak] {
            if (const auto self = std::static_pointer_cast<BackMonitorMediator>(weak.lock()))
                self->MonitorInfoChanged();
        });
    });
}

// Null when the widget is gone, when no session is attached, or when the attached one is not a
// CServerClientBaseGUI.
std::shared_ptr<ILocalDesktop> BackMonitorMediator::LocalDesktop() const
{
    const auto widget = m_widget.lock();
    if (!widget)
        return nullptr;
    const auto session = std::dynamic_pointer_cast<CServerClientBaseGUI>(widget->GetAttachedSession().lock());
    return session ? session->GetLocalDesktop() : nullptr;
}

// The new width is stored in every case, but a width of zero or less, or one practically equal to
// the old, does not use up the waiting desktop update.
void BackMonitorMediator::SetWidgetContentWidth(double width)
{
    const double old = m_contentWidth.exchange(width);
    if (width > 0 && std::fabs(width - old) >= kBackMonitorWidthEpsilon)
        WidgetWidthHasChanged();
}

// The callback is swapped out under the lock, so it runs once for each time it is set. It is
// called after the lock is released, so it may set a new callback without a deadlock.
void BackMonitorMediator::WidgetWidthHasChanged()
{
    ScreenUpdate update;
    {
        std::lock_guard lock(m_updateLock);
        update.swap(m_desktopUpdate);
    }
    if (update)
        update(*this);
}

// Below 32 bits the width is cut to a multiple of the pixels that fit into 32 bits. With 8 bits
// that is 4: a content width of 203 becomes 200, and a 1920 x 1080 image gives a height of 112.5,
// rounded down to 112. An image without a positive size yields an empty size.
NSSize BackMonitorMediator::BestSizeForImageSize(NSSize image, uint32_t bitsPerPixel) const
{
    if (!(image.width > 0) || !(image.height > 0))
        return {};
    double width = m_contentWidth.load();
    if (bitsPerPixel > 0 && bitsPerPixel < 32)
        width -= double(int64_t(width) % int64_t(32 / bitsPerPixel));
    const double aspect = double(image.width) / double(image.height);
    return {float(std::floor(width)), float(std::floor(width / aspect))};
}

void BackMonitorMediator::ApplyScreenParameters(uint32_t bitsPerPixel, uint32_t width, uint32_t height,
                                                uint32_t sessionId, bool sendSize)
{
    m_processor->SetBitsPerPixel(bitsPerPixel);
    // The old size is kept to compare with, so the view hears of a new size but not of a mere
    // change in colour depth.
    const NSSize before = m_processor->Size();
    m_processor->SetSize({float(width), float(height)});
    if ((before.width != float(width) || before.height != float(height)) && m_view)
        m_view->AspectRatioChanged();
    if (!sendSize)
        return;
    const NSSize preview = BestSizeForImageSize({float(width), float(height)}, bitsPerPixel);
    if (const auto widget = m_widget.lock())
        widget->SendPreviewSize(uint32_t(preview.width), uint32_t(preview.height), sessionId);
}

void BackMonitorMediator::SetDesktopUpdateCallback(ScreenUpdate update)
{
    std::lock_guard lock(m_updateLock);
    m_desktopUpdate = std::move(update);
}

bool BackMonitorMediator::HasDesktopUpdateCallback() const
{
    std::lock_guard lock(m_updateLock);
    return static_cast<bool>(m_desktopUpdate);
}

// The desktop is asked to update its regions first, then the view redraws them. The view's
// rectangles get a margin of 2 on each side: left 10 and right 50 become an origin of 8 and a
// width of 44.
void BackMonitorMediator::InvalidateRects(const std::vector<CRect>& rects)
{
    if (rects.empty())
        return;
    if (const auto desktop = LocalDesktop())
        for (const CRect& rect : rects)
            desktop->UpdateRegion(rect);
    if (!m_view)
        return;
    for (const CRect& rect : rects)
        m_view->SetNeedsDisplayInRect({{float(rect.left) - 2, float(rect.top) - 2},
                                       {float(rect.right - rect.left) + 4, float(rect.bottom - rect.top) + 4}});
}

void BackMonitorMediator::SessionRecorderStateChanged()
{
    if (m_view)
        m_view->RecordingChanged();
}

void BackMonitorMediator::MonitorInfoChanged()
{
    if (m_view)
        m_view->NumberOfMonitorsChanged();
}

int32_t BackMonitorMediator::NumberOfMonitors() const
{
    return m_services.monitorCount();
}

std::wstring BackMonitorMediator::NameOfMonitorWithNumber(uint32_t number) const
{
    if (number == kApplicationSelection)
        return GetLocalizedWString(L"IDS_APPLICATIONSELECTION_WIDGET_MENU_ITEM");
    return MonitorNameFromFormat(GetLocalizedWString(L"IDS_PRESENTING_MONITOR_I"), number);
}

// Monitors are counted from 0 inside and from 1 in the text, so number 0 shows as 1. Widening to
// 64 bits before the addition keeps the largest number from wrapping to 0. A localized format that
// Boost rejects falls back to the name without a number.
std::wstring BackMonitorMediator::MonitorNameFromFormat(const std::wstring& format, uint32_t number)
{
    try {
        return (boost::wformat(format) % (uint64_t(number) + 1)).str();
    } catch (const boost::io::format_error&) {
        RD_LOG(rdhelper::LogLevel::Error,
               std::wstring(L"-[BackMonitorMediator NameOfMonitorWithNumber]: Bad format in monitorFormat string"));
        return GetLocalizedWString(L"IDS_PRESENTING_MONITOR");
    }
}

// A single monitor gets the plain name and is never marked as current. With two monitors and
// current monitor 1, the second entry is marked, unless an application is being selected; then the
// mark moves to the last entry.
std::vector<BackMonitorMediator::MonitorEntry> BackMonitorMediator::MonitorMenu(int64_t currentMonitor,
                                                                                bool selectingApplication) const
{
    std::vector<MonitorEntry> entries;
    const int32_t count = NumberOfMonitors();
    if (count == 1)
        entries.push_back({GetLocalizedWString(L"IDS_PRESENTING_MONITOR"), 0, false});
    else
        for (int32_t i = 0; i < count; ++i)
            entries.push_back({NameOfMonitorWithNumber(uint32_t(i)), uint32_t(i), i == currentMonitor && !selectingApplication});
    entries.push_back({NameOfMonitorWithNumber(kApplicationSelection), kApplicationSelection, selectingApplication});
    return entries;
}

void BackMonitorMediator::StopSendingScreen()
{
    if (const auto widget = m_widget.lock())
        widget->SendScreenSendingState(IRDWidgetBackmonitor::kStopped);
}

// Toggles on the state stored in the user defaults: sending turns to paused, and any other value,
// or missing defaults, starts sending.
void BackMonitorMediator::StartOrPauseSendingScreen()
{
    const auto widget = m_widget.lock();
    if (!widget)
        return;
    const auto defaults = rdhelper::RDUserDefaults::rdUserDefaults();
    const bool sending = defaults && defaults->integerForKey(kSessionState) == IRDWidgetBackmonitor::kSending;
    widget->SendScreenSendingState(sending ? IRDWidgetBackmonitor::kPaused : IRDWidgetBackmonitor::kSending);
}

rdshared::TQualitySettingsStruct BackMonitorMediator::PullQualitySettings() const
{
    const auto widget = m_widget.lock();
    return widget ? widget->PullQualitySettings() : rdshared::TQualitySettingsStruct{};
}

void BackMonitorMediator::PushQualitySettings(const rdshared::TQualitySettingsStruct& quality)
{
    if (const auto widget = m_widget.lock())
        widget->PushQualitySettings(quality);
}

std::shared_ptr<CSessionRecorder> BackMonitorMediator::MeetingRecorder(std::shared_ptr<CServerClientBaseGUI>& session) const
{
    session = m_services.meetingSession();
    return session ? session->GetSessionRecorder() : nullptr;
}

bool BackMonitorMediator::RecordingAllowed(const wchar_t* what) const
{
    if (!BackMonitorBoolDefault(kDeactivateRecording))
        return true;
    RD_LOG(rdhelper::LogLevel::Error,
           boost::wformat(L"BackMonitor: %1% refused: session recording is deactivated (%2%)") % what %
               kDeactivateRecording);
    return false;
}

// True promises a meeting session but not a recorder, so the callers still test the recorder for
// null. The deactivation setting is checked first, before the meeting is looked up.
bool BackMonitorMediator::RecordingTarget(const wchar_t* what, std::shared_ptr<CServerClientBaseGUI>& session,
                                          std::shared_ptr<CSessionRecorder>& recorder) const
{
    if (!RecordingAllowed(what))
        return false;
    recorder = MeetingRecorder(session);
    if (!session) {
        RD_LOG(rdhelper::LogLevel::Error, std::wstring(L"No meeting server thread is running for session recording!"));
        return false;
    }
    return true;
}

void BackMonitorMediator::StartRecording()
{
    std::shared_ptr<CServerClientBaseGUI> session;
    std::shared_ptr<CSessionRecorder> recorder;
    if (!RecordingTarget(L"start", session, recorder))
        return;
    const auto defaults = rdhelper::RDUserDefaults::rdUserDefaults();
    const std::wstring directory = defaults ? defaults->stringForKey(kRecorderDirectory).value_or(L"") : L"";
    if (recorder && !recorder->RequestStart(StoreInteractively, directory) && m_services.showMessage)
        m_services.showMessage(L"IDS_SESSIONREC_ERROR_TITLE", L"IDS_SESSIONREC_ERROR_START");
    m_services.sendControl(session, kBackMonitorControlRecording, 1);
}

void BackMonitorMediator::StopRecording()
{
    std::shared_ptr<CServerClientBaseGUI> session;
    std::shared_ptr<CSessionRecorder> recorder;
    if (!RecordingTarget(L"stop", session, recorder))
        return;
    if (recorder && !recorder->RequestStop() && m_services.showMessage)
        m_services.showMessage(L"IDS_SESSIONREC_ERROR_TITLE", L"IDS_SESSIONREC_ERROR_START");
}

void BackMonitorMediator::PauseRecording()
{
    std::shared_ptr<CServerClientBaseGUI> session;
    std::shared_ptr<CSessionRecorder> recorder;
    if (!RecordingTarget(L"pause", session, recorder))
        return;
    // A pause is requested only while a recording runs; in other states the call ends without a
    // message.
    if (recorder && recorder->IsRecording() && !recorder->RequestPause() && m_services.showMessage)
        m_services.showMessage(L"IDS_SESSIONREC_ERROR_TITLE", L"IDS_SESSIONREC_ERROR_START");
}

// Without a meeting or a recorder the answer is 0, and the four queries below compare that same
// value.
uint32_t BackMonitorMediator::RecorderState() const
{
    std::shared_ptr<CServerClientBaseGUI> session;
    const auto recorder = MeetingRecorder(session);
    return recorder ? uint32_t(recorder->GetState()) : 0;
}

bool BackMonitorMediator::IsRecording() const { return RecorderState() == Recording; }
bool BackMonitorMediator::IsPausing() const { return RecorderState() == Paused; }
bool BackMonitorMediator::IsStopping() const { return RecorderState() == Stopped; }
bool BackMonitorMediator::IsStarting() const { return RecorderState() == Starting; }

// Kept free of lookups, so the result depends on the two arguments alone. Recording gives false,
// true, true; Paused gives true, false, true; Starting gives false for all three.
BackMonitorMediator::RecordingMenu BackMonitorMediator::RecordingMenuFor(bool deactivated, uint32_t state)
{
    if (deactivated)
        return {};
    return {state != Recording && state != Starting, state == Recording, state == Recording || state == Paused};
}

BackMonitorMediator::RecordingMenu BackMonitorMediator::RecordingMenuStates() const
{
    return RecordingMenuFor(BackMonitorBoolDefault(kDeactivateRecording), RecorderState());
}

// The pointer carries no ownership. Each of these getters looks the image up again, so values that
// must fit together are to be read between TryLock and Unlock.
const uint8_t* BackMonitorMediator::Buffer() const
{
    const auto desktop = LocalDesktop();
    const auto image = desktop ? desktop->GetDesktopImage() : nullptr;
    return image ? image->GetData() : nullptr;
}

NSSize BackMonitorMediator::BufferSize() const
{
    const auto desktop = LocalDesktop();
    const auto image = desktop ? desktop->GetDesktopImage() : nullptr;
    return image ? NSSize{float(image->GetWidth()), float(image->GetHeight())} : NSSize{};
}

uint32_t BackMonitorMediator::BytesPerRow() const
{
    const auto desktop = LocalDesktop();
    const auto image = desktop ? desktop->GetDesktopImage() : nullptr;
    return image ? image->GetStride() : 0;
}

// Depths below 8 bits count double: a stride of 120 at 4 bits gives 240. Without an image both
// values are 0 and so is the result.
uint32_t BackMonitorMediator::BytesInBufferPerRow() const
{
    const uint32_t bytes = BytesPerRow();
    return BitsPerPixel() < 8 ? bytes * 2 : bytes;
}

uint32_t BackMonitorMediator::BitsPerPixel() const
{
    const auto desktop = LocalDesktop();
    const auto image = desktop ? desktop->GetDesktopImage() : nullptr;
    return image ? image->GetBitsPerPixel() : 0;
}

// False means there is no desktop; otherwise the call waits until the mutex is free. The lock is
// replaced before the desktop pointer, so an older lock is released while its desktop is still
// held.
bool BackMonitorMediator::TryLock()
{
    auto desktop = LocalDesktop();
    if (!desktop)
        return false;
    m_lock = std::unique_lock<std::recursive_mutex>(desktop->GetImageMutex());
    m_lockedDesktop = std::move(desktop);
    return m_lock.owns_lock();
}

// The mutex comes from the desktop, so it is unlocked before the reference to the desktop is
// dropped. A call without a held lock does no harm.
void BackMonitorMediator::Unlock()
{
    if (m_lock.owns_lock())
        m_lock.unlock();
    m_lock = {};
    m_lockedDesktop.reset();
}

} // namespace rdgui
