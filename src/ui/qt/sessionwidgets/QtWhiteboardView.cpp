/*
 * Shows the whiteboard's switch, tool buttons and save and clear buttons, and links them to the
 * mediator and the overlay window. Clicks travel through ToolButtonAction or ToggleWhiteboard to
 * the mediator; state comes back through SetWhiteboardEnabled, SetWhiteboardOverlayVisible and
 * PlaceOverlay. The drawing lives in m_store, which the overlay window only refers to, so the
 * window can be destroyed and made again without losing it. m_overlayIgnoresMouse mirrors the
 * window's mouse state and has to change together with it.
 */
#include "ui/qt/sessionwidgets/QtWhiteboardView.h"

#include "gui/shell/LocalizedStrings.h"
#include "ui/qt/kit/SaveFilePanel.h"
#include "ui/qt/kit/ThemeIcons.h"
#include "ui/qt/sessionwidgets/QtWhiteboardOverlayWindow.h"
#include "ui/qt/sessionwidgets/QtWhiteboardToolPopover.h"
#include "ui/qt/sessionwidgets/WhiteboardPictureWriter.h"
#include "ui/qt/widgets/QtWidgetFrame.h"
#include "ui/sessionwidgets/RenderCommandGenerator.h"
#include "ui/sessionwidgets/WhiteboardToolConfig.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <QEvent>
#include <QVBoxLayout>

#include <algorithm>

namespace rdgui {

namespace {

// One tool's theme icon name and the key of its localized tooltip; the table is indexed by tool
// number, so its order must not change alone.
struct ToolLook {
    const char* icon;
    const wchar_t* tip;
};

// Freedesktop icon names, in the order of the tool numbers.
constexpr std::array<ToolLook, QtWhiteboardView::kToolCount> kToolLooks = {{
    {"edit-select", L"IDS_WHITEBOARD_TOOL_CURSOR"},
    {"draw-freehand", L"IDS_WHITEBOARD_TOOL_PENCIL"},
    {"draw-brush", L"IDS_WHITEBOARD_TOOL_MARKER"},
    {"draw-eraser", L"IDS_WHITEBOARD_TOOL_ERASER"},
    {"draw-rectangle", L"IDS_WHITEBOARD_TOOL_RECTANGLE"},
    {"draw-ellipse", L"IDS_WHITEBOARD_TOOL_ELLIPSE"},
    {"draw-text", L"IDS_WHITEBOARD_TOOL_TEXT"},
    {"insert-text", L"IDS_WHITEBOARD_TOOL_BUBBLE"},
}};

QString Text(const wchar_t* key) { return QString::fromStdWString(GetLocalizedWString(key)); }

} // namespace

// The mediator must not be null here, as it is used directly at the end. The buttons are built
// before the view is registered, because SetWhiteboardEnabled works on them without checks.
QtWhiteboardView::QtWhiteboardView(const std::shared_ptr<WhiteboardMediator>& mediator, QWidget* parent)
    : QWidget(parent), m_mediator(mediator)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 4, 6, 6);
    layout->setSpacing(4);
    // Until the content is in a frame, the switch heads the content itself.
    m_header = new QWidget(this);
    auto* header = new QHBoxLayout(m_header);
    header->setContentsMargins(0, 0, 0, 0);
    header->addStretch();
    // Not translated: the switch's word is the same in every language.
    m_switch = new QPushButton(QStringLiteral("On"), m_header);
    m_switch->setCheckable(true);
    // Sized to fit its word, as the header has little room.
    m_switch->setFixedWidth(m_switch->fontMetrics().horizontalAdvance(m_switch->text()) +
                            2 * m_switch->style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, m_switch) + 8);
    m_switch->setToolTip(Text(L"IDS_WHITEBOARD_SWITCH"));
    connect(m_switch, &QPushButton::clicked, this, [this] { ToggleWhiteboard(); });
    header->addWidget(m_switch);
    layout->addWidget(m_header);

    m_toolRow = new QWidget(this);
    auto* tools = new QHBoxLayout(m_toolRow);
    tools->setContentsMargins(0, 0, 0, 0);
    tools->setSpacing(2);
    for (int tool = 0; tool < kToolCount; ++tool) {
        auto* button = new QToolButton(m_toolRow);
        button->setCheckable(true);
        button->setAutoRaise(true);
        button->setIcon(ThemeIcon(kToolLooks[size_t(tool)].icon));
        button->setToolTip(Text(kToolLooks[size_t(tool)].tip));
        button->setAccessibleName(QString::fromStdString(WhiteboardToolButton::NamedImage(tool)));
        // With this policy a right click emits customContextMenuRequested, which opens the tool's
        // configuration.
        button->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(button, &QToolButton::clicked, this, [this, tool] { ToolButtonAction(tool); });
        connect(button, &QToolButton::customContextMenuRequested, this, [this, tool] { OpenToolConfiguration(tool); });
        tools->addWidget(button);
        m_tools[size_t(tool)] = button;
    }
    tools->addStretch();
    // The tools take clicks while the whiteboard is on for this side; save and clear are the
    // presenter's, whose screen carries the drawing.
    m_toolRow->setEnabled(false);
    layout->addWidget(m_toolRow);

    m_actionRow = new QWidget(this);
    auto* actions = new QHBoxLayout(m_actionRow);
    actions->setContentsMargins(0, 0, 0, 0);
    m_save = new QPushButton(ThemeIcon("document-save"), Text(L"IDS_WHITEBOARD_SAVE"), m_actionRow);
    m_save->setToolTip(Text(L"IDS_WHITEBOARD_SAVE_TIP"));
    m_clear = new QPushButton(ThemeIcon("edit-clear"), Text(L"IDS_WHITEBOARD_CLEAR"), m_actionRow);
    m_clear->setToolTip(Text(L"IDS_WHITEBOARD_CLEAR_TIP"));
    // Save and Clear go to the mediator as tool types, but skip ToolButtonAction: the marked tool
    // button and the overlay's mouse state are not touched here.
    connect(m_save, &QPushButton::clicked, this, [this] {
        if (const auto mediator = Mediator())
            mediator->SetToolType(Whiteboard::Save);
    });
    connect(m_clear, &QPushButton::clicked, this, [this] {
        if (const auto mediator = Mediator())
            mediator->SetToolType(Whiteboard::Clear);
    });
    actions->addWidget(m_save);
    actions->addWidget(m_clear);
    actions->addStretch();
    layout->addWidget(m_actionRow);
    m_actionRow->setVisible(false);
    layout->addStretch();

    mediator->SetViewController(this);
    // The widget may have settled its state before it had a view.
    mediator->UpdateState();
    if (m_enabled)
        UpdateButtonStates(mediator->ToolType());
    // Spectators outside a remote-control whiteboard get no switch.
    ShowSwitch(!mediator->IsSpectator() || mediator->IsWhiteboardRemoteControl());
}

// The overlay goes while m_store still exists, as the window's destructor calls into the store.
// The mediator is released only if it still points here, so a view that has since taken this one's
// place stays registered.
QtWhiteboardView::~QtWhiteboardView()
{
    if (m_popover)
        m_popover->close();
    m_overlay.reset();
    if (const auto mediator = Mediator(); mediator && mediator->ViewController() == this)
        mediator->SetViewController(nullptr);
}

QtWhiteboardToolPopover* QtWhiteboardView::Popover() const { return m_popover; }

QAbstractButton* QtWhiteboardView::ToolButton(int tool) const
{
    return tool >= 0 && tool < kToolCount ? m_tools[size_t(tool)] : nullptr;
}

// Marks one tool and unmarks the others; -1 matches no button and unmarks them all. setChecked
// does not emit clicked, so this never leads back into ToolButtonAction.
void QtWhiteboardView::UpdateButtonStates(int tool)
{
    for (int i = 0; i < kToolCount; ++i)
        m_tools[size_t(i)]->setChecked(i == tool);
}

// Shared by clicks, the switch and the configuration popup. Marking comes first because a click on
// the already chosen checkable button has just unchecked it. The mouse state is worked out from
// the tool and the previous state, and is kept even while no overlay exists.
void QtWhiteboardView::ToolButtonAction(int tool)
{
    UpdateButtonStates(tool);
    if (const auto mediator = Mediator())
        mediator->SetToolType(tool);
    m_overlayIgnoresMouse = WhiteboardToolButton::OverlayIgnoresMouse(tool, m_overlayIgnoresMouse);
    if (m_overlay)
        m_overlay->SetIgnoresMouseEvents(m_overlayIgnoresMouse);
}

void QtWhiteboardView::ToggleWhiteboard()
{
    const auto mediator = Mediator();
    if (!mediator)
        return;
    // Read before the toggle, so that a change of tool made by switching does not lose the user's
    // last one. A number without a button, such as -1, falls back to the cursor.
    const int remembered = mediator->ToolType();
    if (!mediator->ToggleWhiteboardState()) {
        UpdateButtonStates(-1);
        return;
    }
    ToolButtonAction(remembered >= 0 && remembered < kToolCount ? remembered : int(Whiteboard::Cursor));
}

// The cursor and numbers outside the buttons have nothing to configure. The tool is chosen before
// its record is requested, so it stays chosen even if there is no record and no popup opens.
void QtWhiteboardView::OpenToolConfiguration(int tool)
{
    const auto mediator = Mediator();
    if (!mediator || tool <= Whiteboard::Cursor || tool >= kToolCount)
        return;
    ToolButtonAction(tool);
    ToolProperties* const properties = mediator->ToolConfigItemForType(tool);
    if (!properties)
        return;
    if (m_popover)
        m_popover->close();
    // The callback holds the mediator weakly, so an open popup does not keep it alive; once it is
    // gone, a late choice does nothing here.
    const std::weak_ptr<WhiteboardMediator> weak = m_mediator;
    m_popover = new QtWhiteboardToolPopover(RDWidgetWhiteboardToolConfigItem(tool, properties),
                                            [weak](const RDWidgetWhiteboardToolConfigItem& item) {
                                                // The edited record applies with the tool again.
                                                if (const auto mediator = weak.lock())
                                                    mediator->SetToolType(item.GetToolType());
                                            },
                                            this);
    QAbstractButton* const button = m_tools[size_t(tool)];
    m_popover->move(button->mapToGlobal(QPoint(0, button->height())));
    m_popover->show();
}

// Brings the controls in line with the mediator's state. Without a mediator this side counts as no
// spectator and the tool as -1.
void QtWhiteboardView::SetWhiteboardEnabled(bool enabled)
{
    const auto mediator = Mediator();
    const bool spectator = mediator && mediator->IsSpectator();
    const bool remoteControl = mediator && mediator->IsWhiteboardRemoteControl();
    m_enabled = enabled;
    m_toolRow->setEnabled(enabled);
    // A spectator with the whiteboard on gets working tools but no save and clear row; with remote
    // control the switch shows as well.
    const bool presenterControls = enabled && !spectator;
    if (presenterControls != m_presenterControls) {
        m_presenterControls = presenterControls;
        m_actionRow->setVisible(presenterControls);
        // The frame follows the new height while the widget is expanded.
        updateGeometry();
    }
    ShowSwitch(!spectator || remoteControl);
    // Emits toggled but not clicked, so setting the state here does not toggle the whiteboard
    // again.
    m_switch->setChecked(enabled);
    // The model's tool may have gone back to the cursor without a button (a partner's reset, a
    // right withdrawn): the overlay then lets the mouse through again.
    const int tool = mediator ? mediator->ToolType() : -1;
    // Passing false asks whether this tool would let the mouse through from a state that takes it.
    // Only that direction is handled here; taking the mouse is left to ToolButtonAction.
    if (!m_overlayIgnoresMouse && WhiteboardToolButton::OverlayIgnoresMouse(tool, false)) {
        m_overlayIgnoresMouse = true;
        if (m_overlay)
            m_overlay->SetIgnoresMouseEvents(true);
        UpdateButtonStates(tool);
    }
    if (!enabled && !remoteControl)
        UpdateButtonStates(-1);
}

// Shown means that the window exists: hiding destroys it, and showing it twice keeps the first.
// Input, mouse state and frame are set before show(), so the window first appears in place and
// without catching clicks.
void QtWhiteboardView::SetWhiteboardOverlayVisible(bool visible)
{
    if (!visible) {
        m_overlay.reset();
        return;
    }
    if (m_overlay)
        return;
    m_overlay = std::make_unique<QtWhiteboardOverlayWindow>(m_store);
    m_overlay->SetInput(Mediator().get());
    // A new overlay lets the mouse through until a tool is chosen.
    m_overlay->SetIgnoresMouseEvents(true);
    m_overlayIgnoresMouse = true;
    if (const auto mediator = Mediator())
        m_overlay->SetFrame([&] {
            const CRect frame = mediator->OverlayWindowFrame();
            return QRect(frame.left, frame.top, frame.Width(), frame.Height());
        }());
    m_overlay->show();
}

// The height depends on m_presenterControls, not on the row's visibility, which is also false
// while a parent is hidden. With a 26-pixel tool button and a 30-pixel save button it is 26 + 30 +
// 26 = 82, or 26 + 24 = 50 without the row.
QSize QtWhiteboardView::sizeHint() const
{
    const int tools = m_tools[size_t(Whiteboard::Cursor)]->sizeHint().height();
    const int height = m_presenterControls ? tools + m_save->sizeHint().height() + 12 + 4 + 10 : tools + 24;
    return {QWidget::sizeHint().width(), height};
}

bool QtWhiteboardView::event(QEvent* event)
{
    const bool handled = QWidget::event(event);
    // Qt sends this event for a change of this widget's own parent, not when an ancestor is moved.
    if (event->type() == QEvent::ParentChange)
        AdoptFrameHeader();
    return handled;
}

// Moves the switch from the view's own header into that of the nearest enclosing frame. Without a
// frame, a horizontal header layout or the menu button in it, the switch stays where it is. A
// switch already in that header is left alone, so a repeated call adds no second spacer.
void QtWhiteboardView::AdoptFrameHeader()
{
    QtWidgetFrame* frame = nullptr;
    for (QWidget* ancestor = parentWidget(); ancestor && !frame; ancestor = ancestor->parentWidget())
        frame = dynamic_cast<QtWidgetFrame*>(ancestor);
    auto* row = frame && frame->Header() ? qobject_cast<QHBoxLayout*>(frame->Header()->layout()) : nullptr;
    if (!row || m_switch->parentWidget() == frame->Header())
        return;
    // Left of the menu button, its right edge kSwitchRightInset from the header's, centred in it.
    const int menuIndex = row->indexOf(frame->MenuButton());
    if (menuIndex < 0)
        return;
    // The frame's header owns the switch from here on. The click connection still ends with this
    // view, which is its context object.
    m_switch->setParent(frame->Header());
    row->insertWidget(menuIndex, m_switch, 0, Qt::AlignVCenter);
    const QMargins margins = row->contentsMargins();
    QToolButton* const menu = frame->MenuButton();
    const int menuWidth = menu->minimumWidth() > 0 ? menu->minimumWidth() : menu->sizeHint().width();
    // The layout puts its spacing on one side of a spacer only.
    const int gap = kSwitchRightInset - margins.right() - menuWidth - row->spacing();
    row->insertSpacing(menuIndex + 1, std::max(gap, 0));
    // setParent hides a widget, so the switch has to be shown again, unless ShowSwitch had hidden
    // it.
    m_switch->setHidden(!m_switchShown);
    m_header->hide();
    updateGeometry();
}

void QtWhiteboardView::ShowSwitch(bool shown)
{
    m_switchShown = shown;
    m_switch->setHidden(!shown);
}

// Hands out the store, not the window, and null while no window exists. ClearOverlay and
// DeactivateTextInput reach the store either way.
IWhiteboardOverlayView* QtWhiteboardView::ShownOverlay() { return m_overlay ? &m_store : nullptr; }

void QtWhiteboardView::ClearOverlay() { m_store.Clear(); }

void QtWhiteboardView::DeactivateTextInput() { m_store.DeactivateTextInput(); }

// The store learns the monitor even without a window; a window made later takes its frame from the
// mediator. Width and height are passed because CRect's right and bottom lie just outside the
// area: 1920 to 3840 is 1920 wide.
void QtWhiteboardView::PlaceOverlay(const CRect& frame, int monitor)
{
    m_store.SetCurrentMonitor(monitor);
    if (m_overlay)
        m_overlay->SetFrame(QRect(frame.left, frame.top, frame.Width(), frame.Height()));
}

uint32_t QtWhiteboardView::HeldModifiers()
{
    const Qt::KeyboardModifiers held = QGuiApplication::queryKeyboardModifiers();
    uint32_t flags = 0;
    if (held & Qt::ShiftModifier)
        flags |= CRenderCommandGenerator::kModifierShift;
    if (held & Qt::ControlModifier)
        flags |= CRenderCommandGenerator::kModifierControl;
    return flags;
}

// An empty result means that no path was chosen. A set m_askPath replaces the panel altogether.
std::wstring QtWhiteboardView::AskSavePath(const std::wstring& proposedName)
{
    if (m_askPath)
        return m_askPath(proposedName);
    // The program's save panel: the "png" suffix is added where the name has none.
    std::wstring path = proposedName;
    if (!ShowSaveFilePanel(path, {}, {L"png"}, this))
        return {};
    return path;
}

// The result is the failure's message; nullopt means the picture was written.
std::optional<std::wstring> QtWhiteboardView::WritePng(const WhiteboardScreenshot::Pixels& pixels,
                                                       const std::wstring& path)
{
    const auto failure = WhiteboardPictureWriter::SavePng(pixels, QString::fromStdWString(path));
    if (!failure)
        return std::nullopt;
    return failure->toStdWString();
}

void QtWhiteboardView::ShowSaveFailure(const std::wstring& message)
{
    auto* box = new QMessageBox(QMessageBox::Warning, Text(L"IDS_RONDELMARK_TITLE"),
                                QString::fromStdWString(message), QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // open() returns at once instead of running a nested event loop, so the box must live on the
    // heap and free itself when closed.
    box->open();
}

} // namespace rdgui
