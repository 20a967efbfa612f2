// Swaps the view shown in a container with a 250 ms cross-fade and resizes the container's window
// so that the new view fits, keeping the window's top edge (unless its bottom would leave the
// screen). A view taller than the height limit is shown in a scroll area of that height, scrolled
// to its top. The preferences window swaps its panes with it. Main thread only.
#pragma once

#include <QObject>
#include <QPointer>

#include <limits>

class QPropertyAnimation;
class QStackedWidget;
class QWidget;

namespace rdgui {

class RDViewCrossfader : public QObject {
    Q_OBJECT

public:
    static constexpr int kDurationMs = 250;

    explicit RDViewCrossfader(QStackedWidget& container, QObject* parent = nullptr);

    // The view itself or the scroll area that holds it.
    QWidget* showView(QWidget& view, bool crossfade, int maximumHeight = std::numeric_limits<int>::max());
    QWidget* currentView() const;
    bool isAnimating() const;

private:
    void ResizeWindowFor(QWidget& shown);

    QPointer<QStackedWidget> m_container;
    QPointer<QPropertyAnimation> m_animation;
};

} // namespace rdgui
