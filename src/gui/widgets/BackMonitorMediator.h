// Between the back-monitor widget and its view: the preview's size for the widget's width, the
// screen copy of the attached meeting session (the image provider the view draws from), the
// monitors, the screen sending, the quality and the recording of the meeting session. The view
// registers itself to hear redraws and changes; everything but the image data runs on the main
// thread.
//
// Recording refuses every request while the user default "DeactivateSessionRecorderAndPlayer" is
// set, whatever asked: the menu only mirrors that.
#pragma once

#include "gui/widgets/RDWidgetMediator.h"
#include "screen/CRect.h"
#include "screen/NSGeometry.h"
#include "session/TQualitySettingsStruct.h"
#include "ui/remote/ImageBufferDataProvider.h"

#include <boost/signals2/connection.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace rdgui {

class BackMonitorWidget;
class CServerClientBaseGUI;
class CSessionRecorder;
class ILocalDesktop;
class ImageBufferProcessor;

class IBackMonitorView {
public:
    virtual ~IBackMonitorView() = default;
    // A rectangle of the preview, in image pixels, to be redrawn.
    virtual void SetNeedsDisplayInRect(const NSRect& rect) = 0;
    virtual void RecordingChanged() = 0;
    virtual void NumberOfMonitorsChanged() = 0;
    // The picture's size, and so its aspect ratio, changed.
    virtual void AspectRatioChanged() {}
};

class BackMonitorMediator : public RDWidgetMediator, public ImageBufferDataProvider {
public:
    static constexpr uint32_t kApplicationSelection = 2147483647;
    static constexpr const wchar_t* kDeactivateRecording = L"DeactivateSessionRecorderAndPlayer";
    static constexpr const wchar_t* kSessionState = L"Current_Session_State";
    static constexpr const wchar_t* kRecorderDirectory = L"SessionRecorderDirectory";

    using ScreenUpdate = std::function<void(BackMonitorMediator&)>;

    // What the mediator asks of the rest of the process; each empty member has a default.
    struct Services {
        // The first incoming session in meeting mode.
        std::function<std::shared_ptr<CServerClientBaseGUI>()> meetingSession;
        // A modal box with one button.
        std::function<void(const std::wstring& titleKey, const std::wstring& textKey)> showMessage;
        // Sends a pseudo-socket control on the session.
        std::function<void(const std::shared_ptr<CServerClientBaseGUI>&, uint32_t code, uint64_t value)> sendControl;
        std::function<int32_t()> monitorCount;
    };

    BackMonitorMediator(std::weak_ptr<RDWidgetViewBridge> view, std::weak_ptr<BackMonitorWidget> widget,
                        Services services = {});
    ~BackMonitorMediator() override;

    std::shared_ptr<BackMonitorWidget> Widget() const { return m_widget.lock(); }
    std::wstring Title() const override;
    // Main thread. A view hears of changed monitor lists from then on.
    void SetView(IBackMonitorView* view);

    ImageBufferProcessor& Processor() { return *m_processor; }
    std::shared_ptr<ILocalDesktop> LocalDesktop() const;

    // The width the widget's content has, as the view reports it; a positive change runs a stored
    // screen-format update.
    void SetWidgetContentWidth(double width);
    double WidgetContentWidth() const { return m_contentWidth.load(); }
    void WidgetWidthHasChanged();
    // Zero unless both dimensions are positive; a row of a palettised preview fills whole 32-bit words.
    NSSize BestSizeForImageSize(NSSize image, uint32_t bitsPerPixel) const;
    // The widget's height for a width at the picture's aspect ratio.
    static double HeightForWidth(double width, double aspectRatio) { return width / aspectRatio; }

    // Main thread: the processor takes the format; with sendSize the preview size goes to the
    // desktop process.
    void ApplyScreenParameters(uint32_t bitsPerPixel, uint32_t width, uint32_t height, uint32_t sessionId,
                               bool sendSize);
    void SetDesktopUpdateCallback(ScreenUpdate update);
    bool HasDesktopUpdateCallback() const;
    // Main thread: the screen copy refreshes each rectangle, then the view redraws each grown by 2.
    void InvalidateRects(const std::vector<CRect>& rects);
    void SessionRecorderStateChanged();
    void MonitorInfoChanged();

    int32_t NumberOfMonitors() const;
    std::wstring NameOfMonitorWithNumber(uint32_t number) const;
    // A screen's name from the localised format and its number counted from 0; a format that does
    // not take the one number gives the plain monitor name, logged.
    static std::wstring MonitorNameFromFormat(const std::wstring& format, uint32_t number);
    // The monitor pop-up: one entry per monitor (a single monitor is the plain monitor entry,
    // never ticked), the current one ticked unless an application is being shown, then the
    // application entry, ticked while it is.
    struct MonitorEntry {
        std::wstring title;
        uint32_t tag = 0;
        bool on = false;
        bool operator==(const MonitorEntry&) const = default;
    };
    std::vector<MonitorEntry> MonitorMenu(int64_t currentMonitor, bool selectingApplication) const;

    void StopSendingScreen();
    void StartOrPauseSendingScreen();

    rdshared::TQualitySettingsStruct PullQualitySettings() const;
    void PushQualitySettings(const rdshared::TQualitySettingsStruct& quality);

    void StartRecording();
    void StopRecording();
    void PauseRecording();
    bool IsRecording() const;
    bool IsPausing() const;
    bool IsStopping() const;
    bool IsStarting() const;
    struct RecordingMenu {
        bool start = false, pause = false, stop = false;
        bool operator==(const RecordingMenu&) const = default;
    };
    RecordingMenu RecordingMenuStates() const;
    // For a recorder state (1 recording, 2 paused, 3 stopped, 4 starting, 0 none).
    static RecordingMenu RecordingMenuFor(bool deactivated, uint32_t recorderState);

    // ImageBufferDataProvider
    const uint8_t* Buffer() const override;
    NSSize BufferSize() const override;
    uint32_t BytesPerRow() const override;
    uint32_t BytesInBufferPerRow() const override;
    uint32_t BitsPerPixel() const override;
    bool TryLock() override;
    void Unlock() override;

private:
    std::shared_ptr<CSessionRecorder> MeetingRecorder(std::shared_ptr<CServerClientBaseGUI>& session) const;
    bool RecordingAllowed(const wchar_t* what) const;
    // Refusals and a missing meeting session are logged here; false means do nothing.
    bool RecordingTarget(const wchar_t* what, std::shared_ptr<CServerClientBaseGUI>& session,
                         std::shared_ptr<CSessionRecorder>& recorder) const;
    uint32_t RecorderState() const;

    const std::weak_ptr<BackMonitorWidget> m_widget;
    Services m_services;
    std::unique_ptr<ImageBufferProcessor> m_processor;
    // The screen copy stays alive while its lock is held.
    std::shared_ptr<ILocalDesktop> m_lockedDesktop;
    std::unique_lock<std::recursive_mutex> m_lock;
    // Stored on the recorder's threads, run on the main thread.
    mutable std::mutex m_updateLock;
    ScreenUpdate m_desktopUpdate;
    std::atomic<double> m_contentWidth{0};
    IBackMonitorView* m_view = nullptr;
    boost::signals2::scoped_connection m_monitorsChanged;
};

} // namespace rdgui
