// A tool's configuration as a popup under its button: the colour swatches, the thicknesses, the
// font sizes and the fonts the tool offers, the current ones marked. A choice is written into the
// model's record of the tool, handed on, and closes the popup, as does a click elsewhere.
#pragma once

#include "ui/sessionwidgets/WhiteboardToolConfig.h"

#include <QWidget>

#include <functional>

class QAbstractButton;
class QGridLayout;

namespace rdgui {

class QtWhiteboardToolPopover : public QWidget {
    Q_OBJECT
public:
    using Updated = std::function<void(const RDWidgetWhiteboardToolConfigItem&)>;

    QtWhiteboardToolPopover(RDWidgetWhiteboardToolConfigItem item, Updated updated, QWidget* parent = nullptr);

    // The choice buttons of a grid, in the order of its list; the identifier is the button's
    // "identifier" property.
    QList<QAbstractButton*> Choices(RDWidgetWhiteboardToolConfigController::Grid grid) const;
    QAbstractButton* NoFillButton() const { return m_noFill; }

private:
    void AddGrid(QGridLayout* layout, int& row, RDWidgetWhiteboardToolConfigController::Grid grid,
                 const std::vector<WhiteboardToolChoice>& choices, int columns);
    QAbstractButton* MakeChoice(RDWidgetWhiteboardToolConfigController::Grid grid, const WhiteboardToolChoice& choice);

    RDWidgetWhiteboardToolConfigController m_controller;
    QAbstractButton* m_noFill = nullptr;
};

} // namespace rdgui
