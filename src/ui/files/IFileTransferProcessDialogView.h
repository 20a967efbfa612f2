// The window of a file transfer's progress dialog as its logic (CFileTransferProcessDialog) drives
// it: title, two text lines, two bars from 0 to 100, a one-second timer and an abort button. The
// interface registers a factory at start-up; tests register fakes. Without a factory the dialog
// shows nothing. Every call is made on the main thread.
#pragma once

#include "ui/files/IFileTransferWindowView.h"

#include <memory>
#include <string>

namespace rdgui {

class CFileTransferProcessDialog;

// As a sheet parent it carries the questions asked while the dialog is shown.
class IFileTransferProcessDialogView : public IFileTransferSheetParent {
public:
    ~IFileTransferProcessDialogView() override = default;

    virtual void SetWindowTitle(const std::wstring& title) = 0;
    virtual void ShowWindow() = 0;
    // A repeating timer of one second that calls the dialog's OnTimerTick.
    virtual void StartTimer() = 0;
    virtual void StopTimer() = 0;
    virtual void SetLabelFile(const std::wstring& text) = 0;
    virtual void SetLabelTotal(const std::wstring& text) = 0;
    // Percent, 0 to 100.
    virtual void SetProgressFile(double percent) = 0;
    virtual void SetProgressTotal(double percent) = 0;
    // Stops the timer and closes the window.
    virtual void Close() = 0;
};

class IFileTransferProcessDialogViewFactory {
public:
    virtual ~IFileTransferProcessDialogViewFactory() = default;

    // The view keeps the dialog until it is released; its abort button calls OnCancelButton. The
    // window is the file transfer window the dialog blocks while it is shown; null for none.
    virtual std::shared_ptr<IFileTransferProcessDialogView>
    CreateView(const std::shared_ptr<CFileTransferProcessDialog>& dialog,
               const std::shared_ptr<IFileTransferSheetParent>& window) = 0;

    // Empty unregisters.
    static void Set(std::shared_ptr<IFileTransferProcessDialogViewFactory> factory);
    static std::shared_ptr<IFileTransferProcessDialogViewFactory> Get();
};

} // namespace rdgui
