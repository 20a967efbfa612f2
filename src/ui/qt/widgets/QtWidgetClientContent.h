// A session's widget shown on its own as the content of a client-window tab: the widget's frame,
// expanded and without its header, fills the tab; it can be neither dragged out nor docked while
// there. The video call's tab shows the session's video widget so. The frame stays its widget's:
// when the content goes, the frame leaves the tab as it came. Main thread.
#pragma once

#include "ui/remote/ClientWindowContentViewController.h"

#include <QPointer>

#include <memory>

class QWidget;

namespace rdgui {

class QtWidgetFrame;

class QtWidgetClientContent : public ClientWindowContentViewController {
public:
    explicit QtWidgetClientContent(QtWidgetFrame* frame);
    ~QtWidgetClientContent() override;

    WindowSize ContentSizeForAvailableSize(const WindowSize& available) const override;
    WindowSize MaximumSizeForAvailableSize(const WindowSize& available) const override { return available; }
    WindowSize MinimumSize() const override;
    WindowSize InitialViewSize() const override;
    void* NativeWidget() override;
    void ViewWillEnterFullscreen() override;
    void ViewWillExitFullscreen() override;

    QtWidgetFrame* Frame() const;

private:
    QPointer<QWidget> m_page;
    QPointer<QtWidgetFrame> m_frame;
    // What the frame's close callback holds: the content may go before the frame closes.
    std::shared_ptr<QtWidgetClientContent*> m_alive;
};

// Content type 8: the video widget of the tab's session, made when the session has none yet.
class QtWidgetClientContentFactory : public ClientWindowContentViewControllerFactory {
public:
    bool CanCreateContentViewForContentType(unsigned contentType) const override;
    // Empty without a session, its control or a video widget with a frame.
    std::shared_ptr<ClientWindowContentViewController> NewControllerWithData(
        const ClientWindowContentViewControllerFactoryData& data, bool wantsAutolayout) override;

    static void Register();
};

} // namespace rdgui
