#include "ui/qt/kit/DialogBaseWindowController.h"

#include "ui/qt/kit/QtTranslation.h"
#include "ui/qt/kit/RDBackgroundView.h"
#include "ui/qt/kit/RDWindowController.h"

#include <QDialog>
#include <QWidget>

namespace rdgui {

DialogBaseWindowController::DialogBaseWindowController(QObject* parent) : QObject(parent) {}

DialogBaseWindowController::~DialogBaseWindowController()
{
    // A sheet's window is a child of its parent window, which may have gone before us.
    delete m_window.data();
}

QDialog* DialogBaseWindowController::window()
{
    if (!m_window) {
        if (!RDWindowController::assertMainThread())
            return nullptr;
        m_window = loadWindow();
        connect(m_window, &QDialog::finished, this, [this](int code) { Ended(code); });
        // As every window: the texts of its controls may be string-table keys.
        translateViewStrings(*m_window);
        RDBackgroundView::backgroundWithID(backgroundID(), *m_window, scaleBackground());
        awakeFromNib();
    }
    return m_window;
}

int DialogBaseWindowController::runModal()
{
    QDialog* dialog = window();
    dialog->setWindowModality(Qt::ApplicationModal);
    m_runningModal = true;
    const int code = dialog->exec();
    m_runningModal = false;
    return code;
}

void DialogBaseWindowController::beginSheet(QWidget* parentWindow)
{
    QDialog* dialog = window();
    m_sheet = true;
    if (parentWindow)
        dialog->setParent(parentWindow, dialog->windowFlags() | Qt::Sheet);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->open();
}

void DialogBaseWindowController::showWindow()
{
    QDialog* dialog = window();
    dialog->setModal(false);
    dialog->show();
    dialog->raise();
}

void DialogBaseWindowController::closeDialog(int code)
{
    // done() ends a modal run with the code, ends a sheet and hides a free window alike.
    window()->done(code);
}

void DialogBaseWindowController::closeDialogOK() { closeDialog(kResultOK); }

void DialogBaseWindowController::closeDialogCancel() { closeDialog(kResultCancel); }

void DialogBaseWindowController::windowWillClose()
{
    QDialog* dialog = m_window;
    if (dialog && dialog->parentWidget())
        dialog->setParent(nullptr, dialog->windowFlags() & ~Qt::Sheet);
}

void DialogBaseWindowController::Ended(int code)
{
    if (m_runningModal)
        return;
    const bool wasSheet = m_sheet;
    m_sheet = false;
    if (wasSheet)
        windowWillClose();
    emit dialogEnded(code);
}

} // namespace rdgui
