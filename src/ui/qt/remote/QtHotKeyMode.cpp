#include "ui/qt/remote/QtHotKeyMode.h"

#include <QApplication>
#include <QPointer>
#include <QWidget>

namespace rdgui {

namespace {

struct KeyboardGrab {
    QPointer<QWidget> widget;
};

} // namespace

HotKeyModeService::Token QtHotKeyMode::PushAllDisabled()
{
    QWidget* widget = QApplication::focusWidget();
    if (!widget)
        return nullptr;
    widget->grabKeyboard();
    return std::make_shared<KeyboardGrab>(KeyboardGrab{widget});
}

void QtHotKeyMode::Pop(const Token& token)
{
    const auto grab = std::static_pointer_cast<KeyboardGrab>(token);
    if (grab && grab->widget && QWidget::keyboardGrabber() == grab->widget)
        grab->widget->releaseKeyboard();
}

} // namespace rdgui
