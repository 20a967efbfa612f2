// Makes a widget an input-method client for the remote screen's text input: the input method's
// pre-edit text becomes the composition and its commit string the composed text
// (ClientViewTextInput). Installed as an event filter on the view's widget; it does not own it.
#pragma once

#include <QObject>

class QWidget;

namespace rdgui {

class ClientViewTextInput;

class QtTextInputAdapter : public QObject {
public:
    // The text input outlives the adapter's use; the widget gets input-method events from now on.
    QtTextInputAdapter(QWidget* widget, ClientViewTextInput* textInput);
    ~QtTextInputAdapter() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* m_widget;
    ClientViewTextInput* m_textInput;
};

} // namespace rdgui
