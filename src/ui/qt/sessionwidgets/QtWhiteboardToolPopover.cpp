/*
 * Builds a tool's popup as a stack of button grids and turns a click on a choice into a call to
 * the controller. The constructor passes one running row number through AddGrid, which fills the
 * rows with buttons from MakeChoice, so the order of the calls is the order on screen. Clicks go
 * to m_controller together with the modifier keys held at that moment; it is given the item, the
 * callback for the edited item and one that closes the popup.
 */
#include "ui/qt/sessionwidgets/QtWhiteboardToolPopover.h"

#include "gui/shell/LocalizedStrings.h"

#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QToolButton>

namespace rdgui {

namespace {

using Grid = RDWidgetWhiteboardToolConfigController::Grid;

constexpr int kSwatchSize = 18;
constexpr const char* kGridProperty = "grid";
constexpr const char* kIdentifierProperty = "identifier";

// Asks the window system for the keys held now, as the state Qt keeps from the last event may be
// stale. Shift gives 0x20000, Control 0x40000, both 0x60000.
uint32_t HeldModifiers()
{
    const Qt::KeyboardModifiers held = QGuiApplication::queryKeyboardModifiers();
    uint32_t flags = 0;
    if (held & Qt::ShiftModifier)
        flags |= 0x20000;
    if (held & Qt::ControlModifier)
        flags |= 0x40000;
    return flags;
}

// The top byte is forced to full alpha, so 0x00ff00 fills as opaque green.
QIcon Swatch(uint32_t rgb)
{
    QPixmap pixmap(kSwatchSize, kSwatchSize);
    pixmap.fill(QColor::fromRgb(QRgb(0xff000000u | rgb)));
    return QIcon(pixmap);
}

} // namespace

QtWhiteboardToolPopover::QtWhiteboardToolPopover(RDWidgetWhiteboardToolConfigItem item, Updated updated, QWidget* parent)
    : QWidget(parent, Qt::Popup), m_controller(item, std::move(updated), [this] { close(); })
{
    // Closing frees the popup through deleteLater, so the button whose click closed it still
    // exists until its handler returns. The popup must be made with new.
    setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QGridLayout(this);
    layout->setSpacing(2);
    int row = 0;
    const auto& config = m_controller.Item();
    if (!config.HasNoColorSet())
        AddGrid(layout, row, RDWidgetWhiteboardToolConfigController::ColorGrid, config.ColorsForTool(), 10);
    if (m_controller.ShowsNoFillColorButton()) {
        auto* noFill = new QToolButton(this);
        noFill->setText(QString::fromStdWString(GetLocalizedWString(L"IDS_WHITEBOARD_NO_FILL")));
        noFill->setCheckable(true);
        noFill->setChecked(m_controller.NoFillSelected());
        connect(noFill, &QToolButton::clicked, this, [this] { m_controller.NoFill(HeldModifiers()); });
        layout->addWidget(noFill, row++, 0, 1, 10);
        m_noFill = noFill;
    }
    if (m_controller.ShowsBorderColorInfo())
        layout->addWidget(new QLabel(QString::fromStdWString(GetLocalizedWString(L"IDS_WHITEBOARD_BORDER_COLOR_INFO")),
                                     this),
                          row++, 0, 1, 10);
    AddGrid(layout, row, RDWidgetWhiteboardToolConfigController::ThicknessGrid, config.ThicknessForTool(), 10);
    AddGrid(layout, row, RDWidgetWhiteboardToolConfigController::FontSizeGrid, config.FontSizeForTool(), 10);
    AddGrid(layout, row, RDWidgetWhiteboardToolConfigController::FontGrid, config.FontsForTool(), 2);
}

// Leaves row at the first free row, rounding up: 13 choices in 10 columns fill one row and three
// cells of the next, and (13 + 9) / 10 moves row on by 2. An empty list takes no row.
void QtWhiteboardToolPopover::AddGrid(QGridLayout* layout, int& row, Grid grid,
                                      const std::vector<WhiteboardToolChoice>& choices, int columns)
{
    for (std::size_t i = 0; i < choices.size(); ++i) {
        layout->addWidget(MakeChoice(grid, choices[i]), row + int(i) / columns, int(i) % columns);
    }
    if (!choices.empty())
        row += (int(choices.size()) + columns - 1) / columns;
}

QAbstractButton* QtWhiteboardToolPopover::MakeChoice(Grid grid, const WhiteboardToolChoice& choice)
{
    auto* button = new QToolButton(this);
    button->setCheckable(true);
    button->setChecked(choice.selected);
    button->setProperty(kGridProperty, int(grid));
    button->setProperty(kIdentifierProperty, choice.identifier);
    const auto& item = m_controller.Item();
    switch (grid) {
    case RDWidgetWhiteboardToolConfigController::ColorGrid:
        button->setIcon(Swatch(item.SwatchColor(choice.identifier)));
        break;
    case RDWidgetWhiteboardToolConfigController::FontGrid:
        button->setText(QString::fromStdWString(RDWidgetWhiteboardToolConfigItem::FontName(choice.identifier)));
        break;
    default:
        button->setText(QString::number(choice.identifier));
        break;
    }
    // The identifier is captured by value, since the choice is a reference that need not outlive
    // this call.
    connect(button, &QToolButton::clicked, this, [this, grid, id = choice.identifier] {
        m_controller.SelectionChanged(grid, {id}, HeldModifiers());
    });
    return button;
}

QList<QAbstractButton*> QtWhiteboardToolPopover::Choices(Grid grid) const
{
    QList<QAbstractButton*> found;
    for (QAbstractButton* button : findChildren<QAbstractButton*>())
        if (button->property(kGridProperty).isValid() && button->property(kGridProperty).toInt() == int(grid))
            found.push_back(button);
    return found;
}

} // namespace rdgui
