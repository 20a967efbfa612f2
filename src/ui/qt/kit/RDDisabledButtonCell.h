// A push button whose title keeps its normal colours while the button is disabled, for buttons
// whose coloured title must stay readable when they cannot be pressed; the bevel still shows the
// disabled state.
#pragma once

#include <QPushButton>

namespace rdgui {

class RDDisabledButtonCell : public QPushButton {
public:
    using QPushButton::QPushButton;

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace rdgui
