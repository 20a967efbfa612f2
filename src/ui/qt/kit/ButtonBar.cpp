/*
 * Lays out a view's direct child buttons by their current geometry. organizeButtonBar first
 * collects the buttons in the bottom strip that are not hidden, and the footer height, then sizes,
 * centres and places them one by one from each edge inwards. Each place function returns the
 * running edge that the next call takes. A button must be sized before it is centred or placed,
 * because both steps use its size.
 */
#include "ui/qt/kit/ButtonBar.h"

#include "ui/qt/kit/RDBackgroundView.h"

#include <QAbstractButton>
#include <QVariant>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

namespace rdgui {
namespace {

enum class Anchor { Left, Right, Centre };

Anchor FooterAnchorOf(const QAbstractButton& button)
{
    const QString anchor = button.property(kFooterAnchorProperty).toString();
    if (anchor == QLatin1String("right"))
        return Anchor::Right;
    if (anchor == QLatin1String("centre"))
        return Anchor::Centre;
    return Anchor::Left;
}

// Distance of the button's bottom edge from the bottom of its parent.
int BottomAboveParent(const QWidget& widget)
{
    const QWidget* parent = widget.parentWidget();
    return parent ? parent->height() - widget.geometry().bottom() - 1 : 0;
}

} // namespace

void sizeButton(QAbstractButton& button) { button.resize(button.sizeHint()); }

void centerButtonInFooter(QAbstractButton& button, int footerHeight)
{
    if (footerHeight <= 0 || !button.parentWidget())
        return;
    // A footer of 40 and a button of 24 give 8 - 1.5 = 6.5, rounded to 7; in a view 300 high, y is
    // then 300 - 7 - 24 = 269.
    const double bottom = (footerHeight - button.height()) * 0.5 - 1.5;
    const int y = button.parentWidget()->height() - int(std::lround(bottom)) - button.height();
    button.move(button.x(), y);
}

int placeLeftButton(QAbstractButton& button, int currentLeftEdge)
{
    button.move(currentLeftEdge, button.y());
    return currentLeftEdge + button.width();
}

// The edge is measured from the right: in a view 400 wide, an edge of 10 and a button width of 80
// put x at 310 and return 90.
int placeRightButton(QAbstractButton& button, int currentRightEdge, int viewWidth)
{
    button.move(viewWidth - (currentRightEdge + button.width()), button.y());
    return currentRightEdge + button.width();
}

void organizeButtonBar(QWidget& view)
{
    int footerHeight = 0;
    std::vector<QAbstractButton*> left, right;
    for (QObject* child : view.children()) {
        // Compares the exact class, so a subclass of RDBackgroundView does not set the height.
        // Without such a view the height stays 0 and centerButtonInFooter leaves y as it is.
        if (child->metaObject() == &RDBackgroundView::staticMetaObject) {
            footerHeight = static_cast<RDBackgroundView*>(child)->footerHeight();
            continue;
        }
        auto* button = qobject_cast<QAbstractButton*>(child);
        if (!button || button->isHidden())
            continue;
        const int bottom = BottomAboveParent(*button);
        if (bottom <= 0 || bottom >= kButtonBarStrip)
            continue;
        const Anchor anchor = FooterAnchorOf(*button);
        if (anchor == Anchor::Left)
            left.push_back(button);
        else if (anchor == Anchor::Right)
            right.push_back(button);
    }
    const auto byX = [](const QAbstractButton* a, const QAbstractButton* b) { return a->x() < b->x(); };
    std::stable_sort(left.begin(), left.end(), byX);
    std::stable_sort(right.begin(), right.end(), byX);

    int edge = kButtonBarEdge;
    for (QAbstractButton* button : left) {
        sizeButton(*button);
        centerButtonInFooter(*button, footerHeight);
        edge = placeLeftButton(*button, edge);
    }
    edge = kButtonBarEdge;
    // Runs from the rightmost button inwards, which keeps the buttons' left-to-right order.
    for (auto at = right.rbegin(); at != right.rend(); ++at) {
        sizeButton(**at);
        centerButtonInFooter(**at, footerHeight);
        edge = placeRightButton(**at, edge, view.width());
    }
}

void sizeButtons(QWidget& view, const std::vector<QAbstractButton*>& excluded)
{
    std::vector<QAbstractButton*> buttons;
    std::map<std::pair<int, int>, QSize> largest;
    for (QObject* child : view.children()) {
        auto* button = qobject_cast<QAbstractButton*>(child);
        if (!button || std::find(excluded.begin(), excluded.end(), button) != excluded.end())
            continue;
        sizeButton(*button);
        QSize& size = largest[{button->x(), button->y()}];
        size = size.expandedTo(button->size());
        buttons.push_back(button);
    }
    // A second pass, since the largest size at a place is known only after the buttons there are
    // measured: 80x24 and 100x22 both become 100x24.
    for (QAbstractButton* button : buttons)
        button->resize(largest[{button->x(), button->y()}]);
}

} // namespace rdgui
