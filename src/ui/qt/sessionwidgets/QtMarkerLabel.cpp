/*
 * Shows a name in a small window that takes neither focus nor mouse input, and converts the
 * marker's coordinates to the screen's. Registering installs a factory in a shared instance, from
 * which markers get such labels; unregistering empties that instance again.
 */
#include "ui/qt/sessionwidgets/QtMarkerLabel.h"

#include "ui/qt/sessionwidgets/QtMarkerLabelRegistration.h"

#include <QGuiApplication>
#include <QScreen>

#include <cmath>

namespace rdgui {

QtMarkerLabel::QtMarkerLabel()
    : m_label(std::make_unique<QLabel>(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                                                    Qt::WindowTransparentForInput | Qt::WindowDoesNotAcceptFocus))
{
    m_label->setAttribute(Qt::WA_ShowWithoutActivating);
    m_label->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_label->setMargin(3);
    m_label->setStyleSheet(QStringLiteral("QLabel { background: #ffffe1; color: black; border: 1px solid #767676; }"));
}

QtMarkerLabel::~QtMarkerLabel() = default;

// Only y is flipped, against the main display even when the point lies on another one. With a main
// display 1080 high at top 0, y = 1000 becomes 80. Without a display the height counts as 0.
QPoint QtMarkerLabel::ToScreen(double x, double y)
{
    const QScreen* main = QGuiApplication::primaryScreen();
    const QRect display = main ? main->geometry() : QRect();
    return {int(std::lround(x)), display.top() + display.height() - int(std::lround(y))};
}

void QtMarkerLabel::PlaceTopLeft(double x, double y) { m_label->move(ToScreen(x, y)); }

void QtMarkerLabel::SetVisible(bool visible) { m_label->setVisible(visible); }

void QtMarkerLabel::SetText(const std::wstring& text)
{
    m_label->setText(QString::fromStdWString(text));
    // A window of its own is not resized by a layout, so it is fitted to each new text here.
    m_label->adjustSize();
}

void QtMarkerLabelFactory::Register() { MarkerLabelViewFactoryInstance.Set(std::make_shared<QtMarkerLabelFactory>()); }

void RegisterQtMarkerLabels() { QtMarkerLabelFactory::Register(); }
void UnregisterQtMarkerLabels() { MarkerLabelViewFactoryInstance.Reset(); }

} // namespace rdgui
