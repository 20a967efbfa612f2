// The reconnect sheet in Qt Widgets: a window-modal dialog over the session window with a busy
// progress bar and a close button. Its result is the sheet's return code (1 closed by the user,
// -1000 ended by the program); Escape and the window's close box do not end it.
#pragma once

#include "ui/remote/ReconnectWindowController.h"

#include <QPointer>

class QDialog;
class QProgressBar;
class QPushButton;
class QWidget;

namespace rdgui {

class QtReconnectWindow : public IReconnectWindowView {
public:
    QtReconnectWindow(QWidget* clientWindow, std::function<void()> closeConnection);
    ~QtReconnectWindow() override;
    QtReconnectWindow(const QtReconnectWindow&) = delete;
    QtReconnectWindow& operator=(const QtReconnectWindow&) = delete;

    void Show() override;
    void Close(int returnCode) override;

    QDialog* dialog() const;
    QProgressBar* progressIndicator() const { return m_progressIndicator; }
    QPushButton* closeButton() const { return m_closeButton; }

    static void Register();

private:
    QPointer<QDialog> m_dialog;
    QProgressBar* m_progressIndicator = nullptr;
    QPushButton* m_closeButton = nullptr;
};

} // namespace rdgui
