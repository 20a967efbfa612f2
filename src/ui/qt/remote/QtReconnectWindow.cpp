#include "ui/qt/remote/QtReconnectWindow.h"

#include "gui/shell/LocalizedStrings.h"
#include "ui/qt/kit/QtStringConversion.h"

#include <QDialog>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace rdgui {

namespace {

// Only the sheet's own two ways end it.
class ReconnectDialog : public QDialog {
public:
    using QDialog::QDialog;
    void reject() override {}
};

} // namespace

QtReconnectWindow::QtReconnectWindow(QWidget* clientWindow, std::function<void()> closeConnection)
    : m_dialog(new ReconnectDialog(clientWindow ? clientWindow->window() : nullptr))
{
    m_dialog->setWindowModality(Qt::WindowModal);
    m_dialog->setWindowTitle(stringWithWString(GetLocalizedWString(L"IDS_RONDELMARK_TITLE")));
    auto* layout = new QVBoxLayout(m_dialog);
    m_progressIndicator = new QProgressBar(m_dialog);
    // No range: the bar runs as a busy indicator for as long as it is shown.
    m_progressIndicator->setRange(0, 0);
    m_progressIndicator->setTextVisible(false);
    layout->addWidget(m_progressIndicator);
    m_closeButton = new QPushButton(stringWithWString(GetLocalizedWString(L"IDS_CLOSE_CONNECTION")), m_dialog);
    // Sized to its title.
    m_closeButton->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_closeButton->setAutoDefault(false);
    layout->addWidget(m_closeButton, 0, Qt::AlignRight);
    QObject::connect(m_closeButton, &QPushButton::clicked, m_dialog, [closeConnection = std::move(closeConnection)] {
        // The action may end this object: the copy keeps the function alive while it runs.
        const auto action = closeConnection;
        if (action)
            action();
    });
}

QtReconnectWindow::~QtReconnectWindow()
{
    // This object may go from within the dialog's own signal.
    if (m_dialog)
        m_dialog->deleteLater();
}

QDialog* QtReconnectWindow::dialog() const
{
    return m_dialog;
}

void QtReconnectWindow::Show()
{
    if (m_dialog && !m_dialog->isVisible())
        m_dialog->open();
}

void QtReconnectWindow::Close(int returnCode)
{
    if (m_dialog && m_dialog->isVisible())
        m_dialog->done(returnCode);
}

void QtReconnectWindow::Register()
{
    IReconnectWindowView::RegisterFactory([](void* clientWindow, std::function<void()> closeConnection) {
        return std::make_unique<QtReconnectWindow>(static_cast<QWidget*>(clientWindow), std::move(closeConnection));
    });
}

} // namespace rdgui
