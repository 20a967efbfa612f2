#include "ui/qt/kit/QtRemoteInputKeeper.h"

#include "gui/host/ServerGUIInterface.h"

#include <QApplication>
#include <QEvent>
#include <QObject>
#include <QVariant>
#include <QWidget>

#include <map>
#include <utility>

namespace rdgui {

namespace {

// True keeps, false opts out; unset keeps.
constexpr const char* kKeptProperty = "rdKeptFromRemoteInput";

} // namespace

class QtRemoteInputKeeper::Filter : public QObject {
public:
    Filter(Window keep, Window release) : m_keep(std::move(keep)), m_release(std::move(release)) {}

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
        if (window == 0)
            return false;
        const auto [at, added] = m_kept.try_emplace(widget, window);
        if (!added && at->second == window)
            return false;
        if (!added)
            m_release(std::exchange(at->second, window));
        else
            connect(widget, &QObject::destroyed, this, [this, widget] {
                if (const auto found = m_kept.find(widget); found != m_kept.end()) {
                    m_release(found->second);
                    m_kept.erase(found);
                }
            });
        m_keep(window);
        return false;
    }

private:
    static bool Kept(const QWidget& window)
    {
        // A tool tip takes no input, and there are many of them.
        if (window.windowType() == Qt::ToolTip)
            return false;
        const QVariant kept = window.property(kKeptProperty);
        return !kept.isValid() || kept.toBool();
    }

    const Window m_keep;
    const Window m_release;
    // The windows handed on, by widget, until they go.
    std::map<const QObject*, int64_t> m_kept;
};

QtRemoteInputKeeper::QtRemoteInputKeeper(Window keep, Window release)
{
    // As the main window hands its number on.
    if (!keep)
        keep = [](int64_t window) {
            ServerGUIInterface::sharedInstance().blockRondelmarkWindowForRemoteInput(int32_t(window));
        };
    if (!release)
        release = [](int64_t window) {
            ServerGUIInterface::sharedInstance().unblockRondelmarkWindowForRemoteInput(int32_t(window));
        };
    // A native dialog (a platform theme's or a desktop portal's file dialog) is a window of another
    // toolkit or process that this filter never sees: the partner's input would reach it.
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs, true);
    m_filter = std::make_unique<Filter>(std::move(keep), std::move(release));
    if (QCoreApplication* application = QCoreApplication::instance())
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

void QtRemoteInputKeeper::OptOut(QWidget& window)
{
    window.setProperty(kKeptProperty, false);
}

} // namespace rdgui
