// The footer button bar of a window: the buttons in the strip near a view's bottom edge are sized
// to their titles, centred in the footer and lined up from the left and right edges, in the order
// they were placed. A button's side is its "rdFooterAnchor" property: "left" (the default),
// "right", or "centre" for buttons the bar leaves alone. Also equal sizing of buttons that share
// a place.
#pragma once

#include <vector>

class QAbstractButton;
class QWidget;

namespace rdgui {

inline constexpr const char* kFooterAnchorProperty = "rdFooterAnchor";
// The bar starts this far from each edge.
inline constexpr int kButtonBarEdge = 10;
// Buttons whose bottom edge lies more than 0 and less than this above the view's bottom belong to
// the bar.
inline constexpr int kButtonBarStrip = 30;

void organizeButtonBar(QWidget& view);
// Moves the button so that it sits centred in a footer of that height (nothing for 0).
void centerButtonInFooter(QAbstractButton& button, int footerHeight);
// Each returns the edge for the next button on that side.
int placeLeftButton(QAbstractButton& button, int currentLeftEdge);
int placeRightButton(QAbstractButton& button, int currentRightEdge, int viewWidth);
// Sizes the button to its title.
void sizeButton(QAbstractButton& button);

// Sizes the view's direct child buttons, but the excluded ones, to their titles; buttons at the
// same place then all take the largest size among them.
void sizeButtons(QWidget& view, const std::vector<QAbstractButton*>& excluded = {});

} // namespace rdgui
