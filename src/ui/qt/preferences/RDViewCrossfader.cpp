#include "ui/qt/preferences/RDViewCrossfader.h"

#include <QGraphicsOpacityEffect>
#include <QPropertyAnimation>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>

#include <algorithm>

namespace rdgui {

namespace {

// What the view asks for: its hint, or its minimum where it has no layout to give one.
int PreferredHeight(const QWidget& view)
{
    return std::max({view.sizeHint().height(), view.minimumSizeHint().height(), view.minimumHeight()});
}

} // namespace

RDViewCrossfader::RDViewCrossfader(QStackedWidget& container, QObject* parent) : QObject(parent), m_container(&container)
{
}

QWidget* RDViewCrossfader::currentView() const { return m_container ? m_container->currentWidget() : nullptr; }

bool RDViewCrossfader::isAnimating() const { return m_animation && m_animation->state() == QAbstractAnimation::Running; }

QWidget* RDViewCrossfader::showView(QWidget& view, bool crossfade, int maximumHeight)
{
    if (!m_container)
        return nullptr;
    if (m_animation)
        m_animation->stop();
    // Views left behind by an interrupted fade go first.
    QWidget* current = m_container->currentWidget();
    for (int i = m_container->count() - 1; i >= 0; --i)
        if (QWidget* other = m_container->widget(i); other != current)
            m_container->removeWidget(other);

    QWidget* shown = &view;
    const int height = PreferredHeight(view);
    if (height > maximumHeight) {
        auto* scroll = qobject_cast<QScrollArea*>(view.parentWidget() ? view.parentWidget()->parentWidget() : nullptr);
        if (!scroll) {
            scroll = new QScrollArea();
            scroll->setFrameShape(QFrame::NoFrame);
            scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
            scroll->setWidgetResizable(true);
            scroll->setWidget(&view);
        }
        scroll->setFixedHeight(maximumHeight);
        scroll->verticalScrollBar()->setValue(0);
        shown = scroll;
    }
    if (shown == current)
        return shown;
    if (m_container->indexOf(shown) < 0)
        m_container->addWidget(shown);
    shown->show();
    m_container->setCurrentWidget(shown);
    if (current)
        m_container->removeWidget(current);
    ResizeWindowFor(*shown);
    shown->setFocus();
    if (crossfade) {
        auto* effect = new QGraphicsOpacityEffect(shown);
        shown->setGraphicsEffect(effect);
        m_animation = new QPropertyAnimation(effect, "opacity", this);
        m_animation->setDuration(kDurationMs);
        m_animation->setEasingCurve(QEasingCurve::InOutQuad);
        m_animation->setStartValue(0.0);
        m_animation->setEndValue(1.0);
        connect(m_animation, &QPropertyAnimation::finished, shown, [shown] { shown->setGraphicsEffect(nullptr); });
        m_animation->start(QAbstractAnimation::DeleteWhenStopped);
    }
    return shown;
}

void RDViewCrossfader::ResizeWindowFor(QWidget& shown)
{
    QWidget* window = m_container->window();
    const int wanted = PreferredHeight(shown);
    const int difference = wanted - m_container->height();
    m_container->setFixedHeight(wanted);
    if (!window || !window->isVisible())
        return;
    const QRect frame = window->geometry();
    int top = frame.top();
    const int newHeight = frame.height() + difference;
    // The top edge stays, unless the bottom would leave the visible screen.
    if (const QScreen* screen = window->screen()) {
        const QRect visible = screen->availableGeometry();
        if (top + newHeight > visible.bottom() + 1)
            top = std::max(visible.top(), visible.bottom() + 1 - newHeight);
    }
    window->setGeometry(frame.left(), top, frame.width(), newHeight);
}

} // namespace rdgui
