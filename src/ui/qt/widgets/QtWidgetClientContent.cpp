/*
 * Lends the frame of a session's widget to a window tab and takes it back afterwards. The factory
 * walks from the client through its control, widget, view bridge, mediator and controller to the
 * frame, and gives up with null where a link is absent. The content then sets the frame up for the
 * tab and lays it out in a page, which is the widget the window shows. Sizes come from the page
 * while it shows and from the frame's own measurements before that. Frame and page are held by
 * weak pointers, since either can be destroyed from elsewhere.
 */
#include "ui/qt/widgets/QtWidgetClientContent.h"

#include "gui/client/CClient.h"
#include "gui/remote/IControl.h"
#include "gui/remote/IRDWidget.h"
#include "gui/remote/IRDWidgetVideo.h"
#include "gui/widgets/RDWidgetMediator.h"
#include "gui/widgets/RDWidgetViewBridge.h"
#include "ui/qt/widgets/QtWidgetFrame.h"
#include "ui/remote/ClientWindowContentViewTypes.h"

#include <QVBoxLayout>
#include <QWidget>

namespace rdgui {

QtWidgetClientContent::QtWidgetClientContent(QtWidgetFrame* frame)
    : m_page(new QWidget), m_frame(frame), m_alive(std::make_shared<QtWidgetClientContent*>(this))
{
    m_page->setObjectName(QStringLiteral("WidgetClientContent"));
    auto* layout = new QVBoxLayout(m_page);
    layout->setContentsMargins(0, 0, 0, 0);
    if (!frame)
        return;
    // Comes before SetExpanded: a frame that cannot dock does not resize itself when it expands,
    // so the page's layout alone decides its size.
    frame->SetDockable(false);
    frame->SetDraggable(false);
    frame->SetHeaderHidden(true);
    frame->SetWidgetHidden(false);
    frame->SetExpanded(true);
    // CloseWidget runs a copy of this callback, so clearing it in the destructor does not reach a
    // copy already taken; the expired pointer stops that one.
    frame->SetWillCloseCallback([alive = std::weak_ptr<QtWidgetClientContent*>(m_alive)] {
        if (const auto content = alive.lock())
            (*content)->RequestWindowClose();
    });
    // Read after the header is hidden and the content expanded, because WidgetSize depends on
    // both.
    const QSize initial = frame->WidgetSize();
    layout->addWidget(frame);
    frame->show();
    m_page->resize(initial);
}

QtWidgetClientContent::~QtWidgetClientContent()
{
    m_alive.reset();
    if (m_frame) {
        // The frame may show in the panel again: as the panel's own.
        m_frame->SetWillCloseCallback({});
        m_frame->SetFullscreen(false);
        m_frame->SetHeaderHidden(false);
        m_frame->SetDraggable(true);
        m_frame->SetDockable(true);
        // Deleting the page deletes its children, so the frame has to leave it first. A frame that
        // another host has already taken has a different parent and stays where it is.
        if (m_page && m_frame->parentWidget() == m_page) {
            m_frame->hide();
            m_frame->setParent(nullptr);
        }
    }
    // The window gives the page back before it lets the content go.
    delete m_page.data();
}

QtWidgetFrame* QtWidgetClientContent::Frame() const { return m_frame.data(); }

// Outside fullscreen the available size plays no part: a page of 640 by 480 answers 640 by 480
// even with 1920 by 1080 on offer, and takes all of it in fullscreen.
WindowSize QtWidgetClientContent::ContentSizeForAvailableSize(const WindowSize& available) const
{
    if (m_frame && m_frame->IsFullscreen())
        return MaximumSizeForAvailableSize(available);
    if (!m_page)
        return {};
    return {double(m_page->width()), double(m_page->height())};
}

WindowSize QtWidgetClientContent::MinimumSize() const
{
    if (!m_frame)
        return {};
    const QSize minimum = m_frame->MinimumWidgetSize();
    return {double(minimum.width()), double(minimum.height())};
}

WindowSize QtWidgetClientContent::InitialViewSize() const
{
    if (!m_frame)
        return {};
    const QSize size = m_frame->WidgetSize();
    return {double(size.width()), double(size.height())};
}

// The pointer is made from a QWidget*, so the receiver has to cast it back to exactly that type.
// Null once the page is gone.
void* QtWidgetClientContent::NativeWidget() { return static_cast<QWidget*>(m_page.data()); }

void QtWidgetClientContent::ViewWillEnterFullscreen()
{
    if (m_frame)
        m_frame->SetFullscreen(true);
}

void QtWidgetClientContent::ViewWillExitFullscreen()
{
    if (m_frame)
        m_frame->SetFullscreen(false);
}

bool QtWidgetClientContentFactory::CanCreateContentViewForContentType(unsigned contentType) const
{
    return contentType == ClientWindowContentViewTypes::kVideoCall;
}

std::shared_ptr<ClientWindowContentViewController> QtWidgetClientContentFactory::NewControllerWithData(
    const ClientWindowContentViewControllerFactoryData& data, bool)
{
    const auto control = data.client ? data.client->GetControl().lock() : nullptr;
    // Asked for without bringing it forward, expanding or activating it: the tab shows it.
    const auto widget = control ? control->GetOrCreateWidget(IRDWidgetVideo::kType, 0, 0, 0) : nullptr;
    const auto bridge = widget ? std::dynamic_pointer_cast<RDWidgetViewBridge>(widget->GetView()) : nullptr;
    const auto mediator = bridge ? bridge->GetMediator() : nullptr;
    // The mediator may be driven by another kind of controller, which has no frame to lend; the
    // cast then gives null.
    const auto* controller = mediator ? dynamic_cast<const QtWidgetFrameController*>(mediator->Controller()) : nullptr;
    QtWidgetFrame* frame = controller ? controller->Frame() : nullptr;
    if (!frame)
        return nullptr;
    // Making the content already moves the frame out of its present parent and hides its header.
    return std::make_shared<QtWidgetClientContent>(frame);
}

void QtWidgetClientContentFactory::Register()
{
    ClientWindowContentViewControllerAbstractFactory::RegisterClass(std::make_shared<QtWidgetClientContentFactory>());
}

} // namespace rdgui
