/*
 * Builds the log window's widgets and forwards its buttons and timer to the log's controller,
 * which is held weakly. The view and its window have separate lives: closing hides the window
 * while the view lives, and a view that goes leaves a shown window to the person, listed in
 * LeftWindows. The handlers in such a window find no controller and fall back to closing or
 * minimising it. Unregistering deletes the listed windows and makes later views delete theirs at
 * once. The child widgets belong to m_window, so the methods test it before they use them.
 */
#include "ui/qt/files/QtFiletransferLogWindow.h"

#include "gui/shell/LocalizedStrings.h"
#include "ui/qt/files/QtFiletransferLogWindowRegistration.h"
#include "ui/qt/kit/QtStringConversion.h"
#include "ui/qt/kit/ThemeIcons.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextCursor>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <utility>
#include <vector>

namespace rdgui {

namespace {

QString LogWindowText(const wchar_t* key) { return stringWithWString(GetLocalizedWString(key)); }

// The windows left open by logs that have gone; the program's end takes them with it. Main thread.
struct LeftWindows {
    std::vector<QPointer<QWidget>> windows;
    bool ending = false;
};

LeftWindows& Left()
{
    // Never destroyed, so a view that goes while static objects are being torn down still finds
    // the list.
    static LeftWindows* const left = new LeftWindows;
    return *left;
}

} // namespace

QtFiletransferLogWindow::QtFiletransferLogWindow(std::weak_ptr<FiletransferLogController> controller)
{
    m_window = new QWidget(nullptr, Qt::Window);
    m_window->setObjectName(QStringLiteral("FiletransferLogWindow"));
    m_window->setWindowTitle(LogWindowText(L"IDS_FT_SERVER_LOG_TITLE"));
    // Brought up by the partner's actions: the window the person types into keeps the keyboard.
    m_window->setAttribute(Qt::WA_ShowWithoutActivating);
    m_window->resize(kWidth, kHeight);

    m_text = new QPlainTextEdit(m_window);
    m_text->setObjectName(QStringLiteral("logTextView"));
    m_text->setReadOnly(true);
    m_text->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_text->setFocusPolicy(Qt::ClickFocus);
    // Each line ends with its line end, so the last block is the empty one after it.
    m_text->setMaximumBlockCount(kMaxLines + 1);

    // No text yet: the title comes through SetButtonTitle, and from the timer once the controller
    // has gone.
    m_stopButton = new QPushButton(ThemeIcon("process-stop"), QString(), m_window);
    m_stopButton->setObjectName(QStringLiteral("stopButton"));
    m_stopButton->setToolTip(LogWindowText(L"IDS_FT_SERVER_LOG_STOP_TOOLTIP"));
    m_stopButton->setAutoDefault(false);
    auto* minimize = new QPushButton(ThemeIcon("go-down"), LogWindowText(L"IDS_FT_MINIMIZE"), m_window);
    minimize->setObjectName(QStringLiteral("minimizeButton"));
    minimize->setToolTip(LogWindowText(L"IDS_FT_SERVER_LOG_MINIMIZE_TOOLTIP"));
    minimize->setAutoDefault(false);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(minimize);
    buttons->addWidget(m_stopButton);
    auto* layout = new QVBoxLayout(m_window);
    layout->addWidget(m_text, 1);
    layout->addLayout(buttons);

    m_timer = new QTimer(m_window);
    // The handlers capture these copies instead of this, because the window may outlive the view.
    QWidget* const window = m_window;
    QPushButton* const stop = m_stopButton;
    QTimer* const timer = m_timer;
    // Once the log has gone the window can only close.
    QObject::connect(m_stopButton, &QPushButton::clicked, m_window, [controller, window] {
        if (const auto owner = controller.lock())
            owner->OnButtonStop();
        else
            window->close();
    });
    QObject::connect(minimize, &QPushButton::clicked, m_window, [controller, window] {
        if (const auto owner = controller.lock())
            owner->OnButtonMinimize();
        else
            window->showMinimized();
    });
    QObject::connect(m_timer, &QTimer::timeout, m_window, [controller, stop, timer] {
        if (const auto owner = controller.lock())
            return owner->OnRefreshTimer();
        // The title changes at the first tick after the controller goes; a click before that tick
        // already closes the window, as its handler locks the controller anew at each press.
        stop->setText(LogWindowText(FiletransferLogController::kCloseText));
        timer->stop();
    });
}

QtFiletransferLogWindow::~QtFiletransferLogWindow()
{
    // The window may have been deleted already, and without the application object no widget may
    // be touched.
    if (!m_window || !QCoreApplication::instance())
        return;
    LeftWindows& left = Left();
    // Registration has been taken back, and the list with it: a window added now would stay
    // behind.
    if (left.ending) {
        delete m_window;
        return;
    }
    if (m_window->isVisible() || m_window->isMinimized()) {
        // Until now a close merely hid the window, so that ShowWindow could bring it back; with no
        // view left, closing has to delete it. Entries of windows closed in the meantime are null
        // and are dropped, so the list does not grow with each log.
        m_window->setAttribute(Qt::WA_DeleteOnClose);
        std::erase_if(left.windows, [](const QPointer<QWidget>& window) { return window.isNull(); });
        left.windows.emplace_back(m_window);
        return;
    }
    m_window->deleteLater();
}

void QtFiletransferLogWindow::ShowWindow()
{
    if (!m_window)
        return;
    m_window->show();
    m_window->raise();
}

bool QtFiletransferLogWindow::IsVisible() const { return m_window && m_window->isVisible(); }

bool QtFiletransferLogWindow::IsMinimized() const { return m_window && m_window->isMinimized(); }

void QtFiletransferLogWindow::Minimize()
{
    if (m_window)
        m_window->showMinimized();
}

void QtFiletransferLogWindow::Close()
{
    if (m_window)
        m_window->close();
}

void QtFiletransferLogWindow::AppendText(const std::wstring& text)
{
    if (!m_window)
        return;
    // A separate cursor writes at the end wherever the person has clicked or selected; making it
    // the text field's cursor then moves the view to the new text and drops a selection.
    QTextCursor end(m_text->document());
    end.movePosition(QTextCursor::End);
    end.insertText(stringWithWString(text));
    m_text->setTextCursor(end);
    m_text->ensureCursorVisible();
}

void QtFiletransferLogWindow::SetButtonTitle(const std::wstring& title)
{
    if (m_window)
        m_stopButton->setText(stringWithWString(title));
}

void QtFiletransferLogWindow::StartTimer(std::chrono::milliseconds interval)
{
    if (!m_window)
        return;
    m_timer->setInterval(int(interval.count()));
    m_timer->start();
}

std::unique_ptr<IFiletransferLogWindowView>
QtFiletransferLogWindowFactory::CreateView(const std::weak_ptr<FiletransferLogController>& controller)
{
    return std::make_unique<QtFiletransferLogWindow>(controller);
}

void RegisterQtFiletransferLogWindow(bool registered)
{
    IFiletransferLogWindowFactory::Set(registered ? std::make_shared<QtFiletransferLogWindowFactory>() : nullptr);
    LeftWindows& left = Left();
    left.ending = !registered;
    if (registered)
        return;
    // exchange empties the list before the first deletion, so nothing that a window's end sets off
    // sees a half-deleted list. A window the person has closed is a null pointer here, and
    // deleting that does nothing.
    for (QPointer<QWidget>& window : std::exchange(left.windows, {}))
        delete window.data();
}

} // namespace rdgui
