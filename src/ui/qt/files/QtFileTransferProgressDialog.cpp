/*
 * Shows a file transfer's progress in a small fixed-size window and leaves the decisions to the
 * shared dialog logic. The constructor builds the widgets and passes abort clicks and timer ticks
 * on to that logic; titles, texts and percentages come back in through the setters. The Qt window
 * is deleted later than the call that ends it, and Close clears the pointer to it, so the methods
 * test that pointer first and do nothing after Close.
 */
#include "ui/qt/files/QtFileTransferProgressDialog.h"

#include "gui/shell/LocalizedStrings.h"
#include "session/IMessageBox.h"
#include "ui/files/CFileTransferProcessDialog.h"
#include "ui/qt/files/QtFileTransferSheet.h"
#include "ui/qt/kit/QtStringConversion.h"
#include "ui/qt/kit/RDColor.h"
#include "ui/qt/kit/ThemeIcons.h"

#include <QCloseEvent>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSizePolicy>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace rdgui {

namespace {

// Set on every progress window and searched for among the parent's children, which is how a new
// dialog finds the earlier one.
const QString kProgressWindowName = QStringLiteral("FileTransferProgressDialog");

// Only the dialog's logic ends the window: Escape and the window manager's close would leave the
// transfer running without its progress, so they are ignored; the abort button asks instead.
class ProgressWindow : public QDialog {
public:
    explicit ProgressWindow(QWidget* parent) : QDialog(parent) {}

protected:
    void reject() override {}
    void closeEvent(QCloseEvent* event) override { event->ignore(); }
};

QLabel* LineLabel(QWidget* parent, const char* name)
{
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    // Paths come from the partner: never markup, and a long one must not widen the window.
    label->setTextFormat(Qt::PlainText);
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    return label;
}

QProgressBar* Bar(QWidget* parent, const char* name)
{
    auto* bar = new QProgressBar(parent);
    bar->setObjectName(QString::fromLatin1(name));
    // BarValue keeps its results within this range.
    bar->setRange(0, 100);
    bar->setValue(0);
    bar->setTextVisible(false);
    return bar;
}

// Rounds to whole percent and clamps: 41.5 gives 42, 0.4 gives 0 and 250 gives 100. The negated
// test also sends NaN to 0, since every comparison with NaN is false. The upper bound is tested
// before rounding, so a huge or infinite value never reaches lround.
int BarValue(double percent)
{
    if (!(percent > 0.0))
        return 0;
    return percent >= 100.0 ? 100 : int(std::lround(percent));
}

} // namespace

QtFileTransferProgressDialog::QtFileTransferProgressDialog(std::shared_ptr<CFileTransferProcessDialog> dialog,
                                                           QWidget* parent)
    : m_dialog(std::move(dialog))
{
    // Children of another window close the earlier dialog: one progress dialog per window.
    if (parent) {
        for (QDialog* earlier : parent->findChildren<QDialog*>(kProgressWindowName, Qt::FindDirectChildrenOnly)) {
            // Hidden at once but deleted from the event loop, as one of its own handlers may be
            // running now.
            earlier->hide();
            earlier->deleteLater();
        }
    }
    m_window = new ProgressWindow(parent);
    m_window->setObjectName(kProgressWindowName);
    // With the customize hint just the named parts of the title bar are asked for: a title, but no
    // close button.
    m_window->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    // Blocks the parent window alone; without a parent the dialog is not modal.
    if (parent)
        m_window->setWindowModality(Qt::WindowModal);
    QPalette palette = m_window->palette();
    palette.setColor(QPalette::Window, RDColor::colorWithName(QStringLiteral("RDColorDefaultWindowBackgroundColor")));
    m_window->setPalette(palette);
    m_window->setAutoFillBackground(true);

    m_fileLabel = LineLabel(m_window, "fileLabel");
    m_fileBar = Bar(m_window, "fileProgress");
    m_totalLabel = LineLabel(m_window, "totalLabel");
    m_totalBar = Bar(m_window, "totalProgress");
    m_abortButton = new QPushButton(ThemeIcon("process-stop"),
                                    stringWithWString(GetLocalizedWString(L"IDS_ABORT")), m_window);
    m_abortButton->setObjectName(QStringLiteral("abortButton"));
    m_abortButton->setToolTip(stringWithWString(GetLocalizedWString(L"IDS_FT_PROGRESS_ABORT_TOOLTIP")));
    // Otherwise Enter anywhere in the dialog could press the button and ask for the abort.
    m_abortButton->setAutoDefault(false);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_abortButton);
    auto* layout = new QVBoxLayout(m_window);
    layout->addWidget(m_fileLabel);
    layout->addWidget(m_fileBar);
    layout->addSpacing(6);
    layout->addWidget(m_totalLabel);
    layout->addWidget(m_totalBar);
    layout->addLayout(buttons);
    // One width whatever the path: the lines are cut at the window's edge.
    m_window->setFixedSize(kWidth, m_window->sizeHint().height());

    // The window keeps the dialog alive; its own callbacks hold it only while they run.
    const std::weak_ptr<CFileTransferProcessDialog> weak = m_dialog;
    // The window is the connection's context, so the connection ends with it; a click after the
    // logic is gone does nothing.
    QObject::connect(m_abortButton, &QPushButton::clicked, m_window, [weak] {
        if (const auto dialog = weak.lock())
            dialog->OnCancelButton();
    });
    // A child of the window, deleted together with it. That is why StartTimer and StopTimer test
    // the window before they touch the timer. It does not run until StartTimer is called.
    m_timer = new QTimer(m_window);
    m_timer->setInterval(kTimerMilliseconds);
    QObject::connect(m_timer, &QTimer::timeout, m_window, [weak] {
        if (const auto dialog = weak.lock())
            dialog->OnTimerTick();
    });
}

QtFileTransferProgressDialog::~QtFileTransferProgressDialog()
{
    // Later: the view may go while one of the window's own handlers runs.
    if (m_window) {
        m_window->hide();
        m_window->deleteLater();
    }
}

QDialog* QtFileTransferProgressDialog::Window() const { return m_window; }

std::shared_ptr<rdshared::IMessageBox> QtFileTransferProgressDialog::NewSheet()
{
    // The sheet gets the progress window as its parent, so ask for it before Close, which leaves a
    // null pointer here.
    return std::make_shared<QtFileTransferSheet>(m_window);
}

void QtFileTransferProgressDialog::SetWindowTitle(const std::wstring& title)
{
    if (m_window)
        m_window->setWindowTitle(stringWithWString(title));
}

void QtFileTransferProgressDialog::ShowWindow()
{
    // A closed window is not built again; showing it takes a new view.
    if (!m_window)
        return;
    m_window->show();
    m_window->raise();
}

void QtFileTransferProgressDialog::StartTimer()
{
    if (m_window)
        m_timer->start();
}

void QtFileTransferProgressDialog::StopTimer()
{
    if (m_window)
        m_timer->stop();
}

void QtFileTransferProgressDialog::SetLabelFile(const std::wstring& text)
{
    if (m_window)
        m_fileLabel->setText(stringWithWString(text));
}

void QtFileTransferProgressDialog::SetLabelTotal(const std::wstring& text)
{
    if (m_window)
        m_totalLabel->setText(stringWithWString(text));
}

void QtFileTransferProgressDialog::SetProgressFile(double percent)
{
    if (m_window)
        m_fileBar->setValue(BarValue(percent));
}

void QtFileTransferProgressDialog::SetProgressTotal(double percent)
{
    if (m_window)
        m_totalBar->setValue(BarValue(percent));
}

void QtFileTransferProgressDialog::Close()
{
    // Must come before the pointer is cleared, because StopTimer does nothing without a window.
    // The timer would then keep ticking into the logic until the deferred deletion. A second Close
    // finds no window and has no effect.
    StopTimer();
    if (m_window) {
        m_window->hide();
        m_window->deleteLater();
        m_window = nullptr;
    }
}

std::shared_ptr<IFileTransferProcessDialogView>
QtFileTransferProgressDialogFactory::CreateView(const std::shared_ptr<CFileTransferProcessDialog>& dialog,
                                                const std::shared_ptr<IFileTransferSheetParent>& window)
{
    // The cast asks whether the sheet parent can also supply a Qt widget. If it cannot, or if it
    // is null, the dialog gets no parent: it is then not modal and does not replace an earlier
    // one.
    const auto* host = dynamic_cast<const IQtProgressDialogParent*>(window.get());
    return std::make_shared<QtFileTransferProgressDialog>(dialog, host ? host->ProgressDialogParent() : nullptr);
}

} // namespace rdgui
