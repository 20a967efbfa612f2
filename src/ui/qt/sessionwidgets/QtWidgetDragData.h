// What a widget's view carries while it is dragged to another place in a panel: the drag type
// that the panels accept, and the view itself (a drag within this process).
#pragma once

#include <QMimeData>

#include <memory>
#include <utility>

namespace rdgui {

class IRDWidgetView;

class QtWidgetDragData : public QMimeData {
public:
    static constexpr const char* kWidgetDragPasteboardType = "application/x-rondelmark-widget-drag";

    explicit QtWidgetDragData(std::weak_ptr<IRDWidgetView> view) : m_view(std::move(view))
    {
        setData(QString::fromLatin1(kWidgetDragPasteboardType), QByteArray());
    }
    // Empty once the view has gone.
    std::shared_ptr<IRDWidgetView> View() const { return m_view.lock(); }

private:
    std::weak_ptr<IRDWidgetView> m_view;
};

} // namespace rdgui
