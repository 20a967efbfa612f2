// The waiting rooms as contents of the remote-control window: the frame with its title, holding the
// remote-control room (content types 4 and 6) or the meeting's header (type 2). The window replaces
// the content with the real one once the connection or the meeting is up. Main thread.
#pragma once

#include "ui/remote/ClientWindowContentViewController.h"

#include <QPointer>

namespace rdgui {

class QtWaitingRoomView;

class QtWaitingRoomContent : public ClientWindowContentViewController {
public:
    // Takes the frame; the frame goes with the content.
    explicit QtWaitingRoomContent(QtWaitingRoomView* frame);
    ~QtWaitingRoomContent() override;

    WindowSize ContentSizeForAvailableSize(const WindowSize& available) const override;
    WindowSize MaximumSizeForAvailableSize(const WindowSize& available) const override { return available; }
    WindowSize MinimumSize() const override;
    void* NativeWidget() override;

    QtWaitingRoomView* Frame() const;

private:
    QPointer<QtWaitingRoomView> m_frame;
};

class QtWaitingRoomContentFactory : public ClientWindowContentViewControllerFactory {
public:
    bool CanCreateContentViewForContentType(unsigned contentType) const override;
    std::shared_ptr<ClientWindowContentViewController> NewControllerWithData(
        const ClientWindowContentViewControllerFactoryData& data, bool wantsAutolayout) override;

    static void Register();
};

} // namespace rdgui
