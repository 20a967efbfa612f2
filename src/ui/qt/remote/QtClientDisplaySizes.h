// The screen sizes a client session's Info names, read from Qt's screens. The sessions ask from
// their own threads, while the screens may be read on the main thread only: the main thread keeps
// the answers up to date (screens added, removed or resized, the main window shown, hidden or
// moved to another screen) and any thread reads them.
#pragma once

#include "gui/client/ClientDisplaySizes.h"

#include <QObject>
#include <QPointer>

#include <mutex>

class QScreen;
class QWidget;

namespace rdgui {

class QtClientDisplaySizes : public QObject, public IClientDisplaySizes {
public:
    // Main thread, with the application object made.
    QtClientDisplaySizes();

    std::optional<CSize> GetMainDisplaySize() const override;
    CSize GetMainWindowScreenSize() const override;

    // The main window whose screen is asked for; main thread.
    void SetMainWindow(QWidget* window);
    // Reads the screens again; main thread.
    void Refresh();

    // The registered source, when it is this one.
    static std::shared_ptr<QtClientDisplaySizes> Registered();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void WatchScreen(QScreen* screen);

    QPointer<QWidget> m_mainWindow;
    mutable std::mutex m_lock;
    std::optional<CSize> m_mainDisplay;
    CSize m_mainWindowScreen;
};

} // namespace rdgui
