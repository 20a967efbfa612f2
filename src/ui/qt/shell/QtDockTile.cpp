#include "ui/qt/shell/QtDockTile.h"

#include <QApplication>

namespace rdgui {

namespace {

QString Suffix(const std::string& label)
{
    return label.empty() ? QString() : QStringLiteral(" (") + QString::fromStdString(label) + QStringLiteral(")");
}

} // namespace

QtDockTile::QtDockTile(QWidget* window) : m_window(window) {}

void QtDockTile::SetBadgeLabel(const std::string& label)
{
    if (m_window) {
        // The title without the badge is whatever the window carries now, less the badge shown last.
        QString title = m_window->windowTitle();
        const QString shown = Suffix(m_label);
        if (!shown.isEmpty() && title.endsWith(shown))
            title.chop(shown.size());
        m_window->setWindowTitle(title + Suffix(label));
    }
    m_label = label;
}

void QtDockTile::RequestUserAttention()
{
    // Zero: until the window is activated, informational only.
    if (m_window)
        QApplication::alert(m_window, 0);
}

} // namespace rdgui
