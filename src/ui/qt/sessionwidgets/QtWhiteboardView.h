// The whiteboard's content in the side panel: the eight tool buttons, save and clear, and the
// on/off switch, which goes into the header of the widget's frame once the content is in one. It
// keeps the buttons in step with the chosen tool, shows and hides the overlay over the shared
// monitor, keeps the overlay's forms while it is hidden, opens a tool's configuration popover on a
// right click, and is one row of buttons high, or two with the presenter's controls. It reaches
// the widget only through the mediator. Main thread.
#pragma once

#include "ui/qt/sessionwidgets/WhiteboardOverlayView.h"
#include "ui/sessionwidgets/WhiteboardMediator.h"

#include <QPointer>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>

class QAbstractButton;
class QPushButton;
class QToolButton;

namespace rdgui {

class QtWhiteboardOverlayWindow;
class QtWhiteboardToolPopover;

class QtWhiteboardView : public QWidget, public IWhiteboardViewController {
    Q_OBJECT
public:
    static constexpr int kToolCount = 8;
    // The switch's right edge lies this far left of the header's right edge.
    static constexpr int kSwitchRightInset = 40;
    using SavePathAsker = std::function<std::wstring(const std::wstring& proposedName)>;

    explicit QtWhiteboardView(const std::shared_ptr<WhiteboardMediator>& mediator, QWidget* parent = nullptr);
    ~QtWhiteboardView() override;

    QAbstractButton* ToolButton(int tool) const;
    QPushButton* SwitchButton() const { return m_switch; }
    // Whether the switch is offered (it may still be in a hidden window).
    bool IsSwitchShown() const { return m_switchShown; }
    QPushButton* SaveButton() const { return m_save; }
    QPushButton* ClearButton() const { return m_clear; }
    // Null while the overlay is hidden.
    QtWhiteboardOverlayWindow* OverlayWindow() const { return m_overlay.get(); }
    WhiteboardOverlayView& Store() { return m_store; }
    bool PresenterControlsEnabled() const { return m_presenterControls; }
    // Null while no popover is open.
    QtWhiteboardToolPopover* Popover() const;
    // Tests answer the save panel themselves.
    void SetSavePathAsker(SavePathAsker asker) { m_askPath = std::move(asker); }

    // The actions of the buttons.
    void ToolButtonAction(int tool);
    void ToggleWhiteboard();
    // A right click on a tool's button: its configuration, for the tools that have one.
    void OpenToolConfiguration(int tool);

    // IWhiteboardViewController
    void SetWhiteboardEnabled(bool enabled) override;
    void SetWhiteboardOverlayVisible(bool visible) override;
    IWhiteboardOverlayView* ShownOverlay() override;
    void ClearOverlay() override;
    void DeactivateTextInput() override;
    void PlaceOverlay(const CRect& frame, int monitor) override;
    void ActivateCursor() override { ToolButtonAction(Whiteboard::Cursor); }
    uint32_t HeldModifiers() override;
    std::wstring AskSavePath(const std::wstring& proposedName) override;
    std::optional<std::wstring> WritePng(const WhiteboardScreenshot::Pixels& pixels, const std::wstring& path) override;
    void ShowSaveFailure(const std::wstring& message) override;

    // The tool buttons' row and its margins; the save row too while the presenter's controls show.
    QSize sizeHint() const override;

protected:
    bool event(QEvent* event) override;

private:
    std::shared_ptr<WhiteboardMediator> Mediator() const { return m_mediator.lock(); }
    // Only that tool's button is on; none for -1.
    void UpdateButtonStates(int tool);
    // Moves the switch into the header of the frame that now holds the content.
    void AdoptFrameHeader();
    void ShowSwitch(bool shown);

    const std::weak_ptr<WhiteboardMediator> m_mediator;
    std::array<QToolButton*, kToolCount> m_tools{};
    QPushButton* m_switch = nullptr;
    QPushButton* m_save = nullptr;
    QPushButton* m_clear = nullptr;
    QWidget* m_toolRow = nullptr;
    QWidget* m_actionRow = nullptr;
    QWidget* m_header = nullptr;
    bool m_enabled = false;
    bool m_presenterControls = false;
    bool m_switchShown = true;
    bool m_overlayIgnoresMouse = true;
    WhiteboardOverlayView m_store{QSize()};
    std::unique_ptr<QtWhiteboardOverlayWindow> m_overlay;
    QPointer<QtWhiteboardToolPopover> m_popover;
    SavePathAsker m_askPath;
};

} // namespace rdgui
