#include "ui/qt/preferences/QtPreferencesWindow.h"

#include "ui/qt/kit/NamedNotificationCenter.h"
#include "ui/qt/preferences/QtPreferencesGeneralOVPQView.h"
#include "ui/qt/kit/QtRemoteInputKeeper.h"

#include <QVBoxLayout>

namespace rdgui {

QtPreferencesWindow::QtPreferencesWindow(const PreferenceController::Panes& panes) : m_window(new QWidget())
{
    m_window->setWindowTitle(QString::fromLatin1(kTitle));
    // Its options are this computer's: a partner controlling it must not change them.
    QtRemoteInputKeeper::MarkKept(*m_window);
    auto* layout = new QVBoxLayout(m_window);
    for (const auto& pane : panes)
        if (auto general = std::dynamic_pointer_cast<PreferencesGeneralOVPQViewController>(pane))
            layout->addWidget(new QtPreferencesGeneralOVPQView(std::move(general), m_window));
    m_window->resize(m_window->sizeHint().expandedTo(QSize(320, 120)));
}

QtPreferencesWindow::~QtPreferencesWindow() { delete m_window.data(); }

void QtPreferencesWindow::Show()
{
    if (!m_window)
        return;
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

void QtPreferencesWindow::Register()
{
    PreferenceController::RegisterWindowFactory(
        [](const PreferenceController::Panes& panes) { return std::make_shared<QtPreferencesWindow>(panes); });
    PreferenceController::SetNotificationPoster([](const std::string& name, const void*) {
        NamedNotificationCenter::defaultCenter().postNotification(QString::fromStdString(name), {});
    });
}

void QtPreferencesWindow::Unregister()
{
    PreferenceController::RegisterWindowFactory({});
    PreferenceController::SetNotificationPoster({});
}

} // namespace rdgui
