// The marker as this program shows it: a small label window with a participant's name, placed
// 25 points left of and 22 points above the pointed-at position. Moves coalesce: while one is
// queued for the main thread further ones are dropped, so fast pointer motion moves the label at
// most once per turn of the loop. The hide countdown runs on the program's clock: every
// HideAfterTime moves one deadline, and one timer at a time waits for it. The label window comes from a factory that the interface registers; without
// one the marker keeps its state only.
#pragma once

#include "core/SharedInstance.h"
#include "gui/host/CMarker.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace rdgui {

// The label window. Main thread only; positions are screen points with the origin at the bottom
// left of the main display, y up.
class IMarkerLabelView {
public:
    virtual ~IMarkerLabelView() = default;
    virtual void PlaceTopLeft(double x, double y) = 0;
    virtual void SetVisible(bool visible) = 0;
    // Sizes the label to fit the text.
    virtual void SetText(const std::wstring& text) = 0;
};

class IMarkerLabelViewFactory {
public:
    virtual ~IMarkerLabelViewFactory() = default;
    virtual std::unique_ptr<IMarkerLabelView> CreateMarkerLabel() = 0;
};

extern rdhelper::SharedInstance<IMarkerLabelViewFactory> MarkerLabelViewFactoryInstance;

// The label window's controller: the queued move, the hide timer and the text.
class MarkerController : public std::enable_shared_from_this<MarkerController> {
public:
    static constexpr double kLeftOfPointer = 25;
    static constexpr double kAbovePointer = 22;

    explicit MarkerController(std::unique_ptr<IMarkerLabelView> view);

    // Any thread: queues the move unless one is queued already.
    void MoveToTopLeft(double x, double y);
    // Main thread.
    void SetMarkerText(const std::wstring& text);
    void HideAfterTime(int milliseconds);
    void SetVisible(bool visible);
    bool IsVisible() const { return m_visible.load(); }

private:
    void DoMoveToTopLeft(double x, double y);
    void ArmTimer(uint64_t milliseconds);
    void OnTimer();

    const std::unique_ptr<IMarkerLabelView> m_view;
    // Moves queued for the main thread: 0 or 1.
    std::atomic<int> m_windowLock{0};
    std::atomic<bool> m_visible{false};
    // Main thread: when the label hides (0: not counting down), and whether a timer waits for it.
    uint64_t m_deadline = 0;
    bool m_timerArmed = false;
    std::wstring m_text;
};

class CPointerMarker : public CMarker {
public:
    explicit CPointerMarker(std::unique_ptr<IMarkerLabelView> view);
    ~CPointerMarker() override;

    void MoveTo(int x, int y) override;
    void SetText(const std::wstring& text) override;
    void HideAfterTime(int milliseconds) override;
    void SetHidden(bool hidden) override;
    bool IsHidden() const override { return !m_controller->IsVisible(); }

    // The position in the label's coordinates: y flipped from the top of the monitor the
    // "Current_Monitor" setting names to the bottom of the main display; unchanged when that
    // monitor is not online.
    static double ConvertY(int y);

private:
    // The latest text and countdown from the session's thread, handed over by one queued task:
    // a partner's flood of pointer commands queues no more than that.
    struct Pending {
        std::mutex lock;
        std::optional<std::wstring> text;
        std::optional<int> hideAfter;
        bool queued = false;
    };
    template <class Change>
    void Queue(Change change);

    const std::shared_ptr<MarkerController> m_controller;
    const std::shared_ptr<Pending> m_pending = std::make_shared<Pending>();
};

} // namespace rdgui
