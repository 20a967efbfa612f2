// The Qt scroll view of the remote screen view: a frameless QScrollArea around the view's widget.
#pragma once

#include "ui/remote/IClientScrollView.h"

class QScrollArea;
class QWidget;

namespace rdgui {

class QtClientScrollView : public IClientScrollView {
public:
    explicit QtClientScrollView(QWidget* document);
    ~QtClientScrollView() override;

    void ShowScaled() override;
    void ShowUnscaled(const NSSize& documentSize) override;
    NSSize FrameSize() const override;
    void* NativeWidget() const override;

    static void Register();

private:
    QScrollArea* m_scrollArea;
};

} // namespace rdgui
