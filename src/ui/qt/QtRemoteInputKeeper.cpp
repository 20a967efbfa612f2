#include "ui/qt/QtRemoteInputKeeper.h"

#include "gui/host/ServerGUIInterface.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QMenu>
#include <QObject>
#include <QVariant>
#include <QWidget>

#include <set>

namespace rdgui {

namespace {

constexpr const char* kKeptProperty = "rdKeptFromRemoteInput";

} // namespace

class QtRemoteInputKeeper::Filter : public QObject {
public:
    explicit Filter(Keep keep) : m_keep(std::move(keep)) {}

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Show || !watched->isWidgetType())
            return false;
        auto* widget = static_cast<QWidget*>(watched);
        if (!widget->isWindow() || !Kept(*widget))
            return false;
        // A window being shown gets its native window anyway (a menu's may come only now); shown
        // again it keeps its ID.
        const auto window = int64_t(widget->winId());
        if (window != 0 && m_kept.insert(window).second)
            m_keep(window);
        return false;
    }

private:
    static bool Kept(const QWidget& window)
    {
        return qobject_cast<const QMenu*>(&window) || qobject_cast<const QDialog*>(&window) ||
               window.property(kKeptProperty).toBool();
    }

    const Keep m_keep;
    // Handed on once: the GUI's list keeps what it was given.
    std::set<int64_t> m_kept;
};

QtRemoteInputKeeper::QtRemoteInputKeeper(Keep keep)
    : m_filter(std::make_unique<Filter>(keep ? std::move(keep) : [](int64_t window) {
          // As the main window hands its number on.
          ServerGUIInterface::sharedInstance().blockRondelmarkWindowForRemoteInput(int32_t(window));
      }))
{
    if (QApplication* application = qobject_cast<QApplication*>(QApplication::instance()))
        application->installEventFilter(m_filter.get());
}

QtRemoteInputKeeper::~QtRemoteInputKeeper()
{
    if (QCoreApplication* application = QCoreApplication::instance())
        application->removeEventFilter(m_filter.get());
}

void QtRemoteInputKeeper::MarkKept(QWidget& window)
{
    window.setProperty(kKeptProperty, true);
}

} // namespace rdgui
