// The host's file-transfer log window as a person sees it: the partner's operations line by line
// (the last 10 000 of them), a button that stops the incoming file transfers or closes the
// window, and one that minimises it; a half-second timer keeps the first button's title current.
// The window is shown without taking the keyboard, as the partner's actions bring it up. When its
// log goes a shown window stays until it is closed, and then only closes. Main thread.
#pragma once

#include "gui/host/FiletransferLogController.h"

#include <QPointer>

class QPlainTextEdit;
class QPushButton;
class QTimer;
class QWidget;

namespace rdgui {

class QtFiletransferLogWindow : public IFiletransferLogWindowView {
public:
    static constexpr int kMaxLines = 10000;
    static constexpr int kWidth = 560, kHeight = 320;

    explicit QtFiletransferLogWindow(std::weak_ptr<FiletransferLogController> controller);
    ~QtFiletransferLogWindow() override;

    void ShowWindow() override;
    bool IsVisible() const override;
    bool IsMinimized() const override;
    void Minimize() override;
    void Close() override;
    void AppendText(const std::wstring& text) override;
    void SetButtonTitle(const std::wstring& title) override;
    void StartTimer(std::chrono::milliseconds interval) override;

    QWidget* Window() const { return m_window; }

private:
    QPointer<QWidget> m_window;
    QPlainTextEdit* m_text = nullptr;
    QPushButton* m_stopButton = nullptr;
    QTimer* m_timer = nullptr;
};

class QtFiletransferLogWindowFactory : public IFiletransferLogWindowFactory {
public:
    std::unique_ptr<IFiletransferLogWindowView>
    CreateView(const std::weak_ptr<FiletransferLogController>& controller) override;
};

} // namespace rdgui
