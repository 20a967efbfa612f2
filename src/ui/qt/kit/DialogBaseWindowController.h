// Base of the controllers that own one dialog window: the window is built on first use
// (loadWindow, then awakeFromNib), and the dialog runs modally, as a sheet on a parent window or
// as a free window. closeDialog ends whichever of these runs with a result code. Main thread only.
#pragma once

#include <QObject>
#include <QPointer>

class QDialog;
class QWidget;

namespace rdgui {

class DialogBaseWindowController : public QObject {
    Q_OBJECT

public:
    static constexpr int kResultCancel = 0;
    static constexpr int kResultOK = 1;
    static constexpr int kBackgroundID = 2;

    explicit DialogBaseWindowController(QObject* parent = nullptr);
    ~DialogBaseWindowController() override;

    // The window, built and woken on the first call.
    QDialog* window();
    bool isWindowLoaded() const { return !m_window.isNull(); }

    // Runs the dialog modally and returns its result code.
    int runModal();
    // Shows the dialog window-modal over the parent; dialogEnded reports its result.
    void beginSheet(QWidget* parentWindow);
    // Shows the dialog as a free window.
    void showWindow();

    // Every dialog gets the scaled standard window background.
    virtual int backgroundID() const { return kBackgroundID; }
    virtual bool scaleBackground() const { return true; }

    bool isModalPanel() const { return m_runningModal; }
    bool isSheet() const { return m_sheet; }

    // Stops a modal run with the code and closes the window, ends a sheet with it, or closes the
    // free window.
    // Subclasses that act on the result override it and call the base first.
    virtual void closeDialog(int code);
    virtual void closeDialogOK();
    virtual void closeDialogCancel();

signals:
    // Each end of a sheet or a free window, with its code (0 when the user closed the window);
    // runModal returns the code of a modal run instead.
    void dialogEnded(int code);

protected:
    // The window with its controls (the nib); called once.
    virtual QDialog* loadWindow() = 0;
    // After loadWindow, with the window in place.
    virtual void awakeFromNib() {}
    // Before a sheet's window leaves its parent window.
    virtual void windowWillClose();

private:
    void Ended(int code);

    QPointer<QDialog> m_window;
    bool m_runningModal = false;
    bool m_sheet = false;
};

} // namespace rdgui
