// The progress dialog of a file transfer as a person sees it: the current file's line and bar, the
// totals' line and bar, and an abort button, in a small window that blocks the file transfer
// window it belongs to. A one-second timer ticks the dialog's logic. Each file transfer window
// shows at most one: a new one closes the window's earlier one. Main thread.
#pragma once

#include "ui/files/IFileTransferProcessDialogView.h"

#include <QPointer>

#include <memory>

class QDialog;
class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;
class QWidget;

namespace rdgui {

// What a Qt window gives the progress dialogs that block it: its widget.
class IQtProgressDialogParent {
public:
    virtual ~IQtProgressDialogParent() = default;
    virtual QWidget* ProgressDialogParent() const = 0;
};

class QtFileTransferProgressDialog : public IFileTransferProcessDialogView {
public:
    static constexpr int kTimerMilliseconds = 1000;
    static constexpr int kWidth = 460;

    // The window is window-modal to the parent; without one it stands alone.
    QtFileTransferProgressDialog(std::shared_ptr<CFileTransferProcessDialog> dialog, QWidget* parent);
    // The window goes with the view.
    ~QtFileTransferProgressDialog() override;

    std::shared_ptr<rdshared::IMessageBox> NewSheet() override;
    void SetWindowTitle(const std::wstring& title) override;
    void ShowWindow() override;
    void StartTimer() override;
    void StopTimer() override;
    void SetLabelFile(const std::wstring& text) override;
    void SetLabelTotal(const std::wstring& text) override;
    void SetProgressFile(double percent) override;
    void SetProgressTotal(double percent) override;
    void Close() override;

    // Null once closed.
    QDialog* Window() const;

private:
    const std::shared_ptr<CFileTransferProcessDialog> m_dialog;
    QPointer<QDialog> m_window;
    QLabel* m_fileLabel = nullptr;
    QLabel* m_totalLabel = nullptr;
    QProgressBar* m_fileBar = nullptr;
    QProgressBar* m_totalBar = nullptr;
    QPushButton* m_abortButton = nullptr;
    QTimer* m_timer = nullptr;
};

// Registered at start-up (IFileTransferProcessDialogViewFactory): finds the Qt window behind the
// file transfer window the dialog belongs to.
class QtFileTransferProgressDialogFactory : public IFileTransferProcessDialogViewFactory {
public:
    std::shared_ptr<IFileTransferProcessDialogView>
    CreateView(const std::shared_ptr<CFileTransferProcessDialog>& dialog,
               const std::shared_ptr<IFileTransferSheetParent>& window) override;
};

} // namespace rdgui
