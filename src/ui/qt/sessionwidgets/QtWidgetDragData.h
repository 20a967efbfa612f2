// What a widget's frame carries while it is dragged: the drag type that the panels accept, the view
// itself (a drag within this process), and as the type's bytes the process and the frame's number,
// so that a drop of the same type from another process, or naming no frame here, is refused.
#pragma once

#include <QMimeData>

#include <cstdint>
#include <memory>
#include <utility>

namespace rdgui {

class IRDWidgetView;

class QtWidgetDragData : public QMimeData {
public:
    static constexpr const char* kWidgetDragPasteboardType = "application/x-rondelmark-widget-drag";

    explicit QtWidgetDragData(std::weak_ptr<IRDWidgetView> view, uint64_t frameNumber = 0);
    // Empty once the view has gone.
    std::shared_ptr<IRDWidgetView> View() const { return m_view.lock(); }

    // The view a drop offers when it is data of this process naming a frame that lives here (or a
    // view dragged without a frame number); anything else of the type is refused with a line.
    static std::shared_ptr<IRDWidgetView> AcceptedView(const QMimeData* data);

private:
    std::weak_ptr<IRDWidgetView> m_view;
    uint64_t m_frameNumber;
};

} // namespace rdgui
