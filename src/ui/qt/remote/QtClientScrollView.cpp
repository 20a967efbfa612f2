/*
 * Wraps the remote view's widget in a scroll area that works in two modes. Scaled, the widget
 * follows the area's size and nothing scrolls; unscaled, it keeps the document's size and scroll
 * bars appear as needed. Both start at the top left.
 */
#include "ui/qt/remote/QtClientScrollView.h"

#include <QScrollArea>
#include <QScrollBar>
#include <QWidget>

namespace rdgui {

QtClientScrollView::QtClientScrollView(QWidget* document) : m_scrollArea(new QScrollArea)
{
    m_scrollArea->setFrameShape(QFrame::NoFrame);
    m_scrollArea->setWidget(document);
    ShowScaled();
}

QtClientScrollView::~QtClientScrollView()
{
    // The view's widget belongs to the view.
    if (QWidget* document = m_scrollArea->takeWidget()) {
        // A scroll area deletes the widget it still holds, so the widget is taken out and left
        // without a parent before the area goes.
        document->hide();
        document->setParent(nullptr);
    }
    delete m_scrollArea;
}

void QtClientScrollView::ShowScaled()
{
    m_scrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scrollArea->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scrollArea->setWidgetResizable(true);
    m_scrollArea->horizontalScrollBar()->setValue(0);
    m_scrollArea->verticalScrollBar()->setValue(0);
}

void QtClientScrollView::ShowUnscaled(const NSSize& documentSize)
{
    // Must come before the resize: a resizable area would set the widget back to the size of its
    // viewport. With a document of 1920 x 1080 in an area of 1280 x 720, both bars then show.
    m_scrollArea->setWidgetResizable(false);
    if (QWidget* document = m_scrollArea->widget())
        document->resize(int(documentSize.width), int(documentSize.height));
    m_scrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_scrollArea->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_scrollArea->horizontalScrollBar()->setValue(0);
    m_scrollArea->verticalScrollBar()->setValue(0);
}

NSSize QtClientScrollView::FrameSize() const
{
    // The outer size of the area, including the space scroll bars take.
    return {float(m_scrollArea->width()), float(m_scrollArea->height())};
}

void* QtClientScrollView::NativeWidget() const { return m_scrollArea; }

void QtClientScrollView::Register()
{
    // The pointer passed to the factory must have been made from a QWidget*, as the cast back
    // cannot check it.
    IClientScrollView::RegisterFactory([](void* document) -> std::shared_ptr<IClientScrollView> {
        return std::make_shared<QtClientScrollView>(static_cast<QWidget*>(document));
    });
}

} // namespace rdgui
