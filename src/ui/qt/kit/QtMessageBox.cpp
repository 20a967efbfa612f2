#include "ui/qt/kit/QtMessageBox.h"

#include "ui/kit/RDSounds.h"

#include "core/Logging.h"
#include "gui/shell/LocalizedStrings.h"
#include "ipc/CDeadlineTimer.h"
#include "ipc/CIOService.h"
#include "settings/Settings.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"
#include "ui/kit/CMainThreadCall.h"
#include "ui/qt/kit/QtStringConversion.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDialog>
#include <QEventLoop>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPalette>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTextDocument>
#include <QTextEdit>
#include <QVBoxLayout>

#include <boost/asio/error.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <utility>

namespace rdgui {

namespace qtmessagebox {
namespace {

// The text wraps at this width at least, or at the button row's, and leaves this much of the
// screen's width to the window around it.
constexpr int kMinimumTextWidth = 365;
constexpr int kWindowMargin = 118;
// A text with line breaks keeps its own lines while they are narrower than this.
constexpr int kMaximumNaturalWidth = 500;
// What a button needs around its title.
constexpr int kButtonPadding = 24;

QRect ScreenArea()
{
    const QWidget* active = QApplication::activeWindow();
    const QScreen* screen = active && active->screen() ? active->screen() : QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect(0, 0, 800, 600);
}

// A button's or check box's title: never a shortcut, cut short where it would push the box off
// the screen.
QString ButtonTitle(const std::wstring& title, int maximumWidth)
{
    QString shown = stringWithWString(title);
    const QFontMetrics metrics(QApplication::font("QPushButton"));
    const int room = std::max(maximumWidth - kButtonPadding, kButtonPadding);
    if (metrics.horizontalAdvance(shown) > room)
        shown = metrics.elidedText(shown, Qt::ElideRight, room);
    return shown.replace(QLatin1Char('&'), QLatin1String("&&"));
}

// The message as plain text: selectable, wrapped at word boundaries and within a word that is
// longer than its line, so that no text makes the box wider than the screen.
QTextEdit* MessageText(const QString& message, QWidget* window)
{
    auto* text = new QTextEdit(window);
    text->setObjectName(QStringLiteral("message"));
    text->setReadOnly(true);
    text->setAcceptRichText(false);
    text->setPlainText(message);
    text->setFrameShape(QFrame::NoFrame);
    text->setFocusPolicy(Qt::ClickFocus);
    text->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    text->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QPalette palette = text->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    text->setPalette(palette);
    text->viewport()->setAutoFillBackground(false);
    return text;
}

// The text's width and height for the button row and the screen: at most half the screen's height,
// with a scroll bar for the rest.
void FitText(QTextEdit& text, int rowWidth, const QRect& screen)
{
    QTextDocument* document = text.document();
    int width = std::max(kMinimumTextWidth, rowWidth);
    if (text.toPlainText().contains(QLatin1Char('\n'))) {
        document->setTextWidth(-1);
        const int natural = int(std::ceil(document->idealWidth()));
        if (natural < kMaximumNaturalWidth)
            width = std::max(natural, rowWidth);
    }
    width = std::min(width, screen.width() - kWindowMargin);
    document->setTextWidth(width);
    const int height = int(std::ceil(document->size().height())) + 2 * text.frameWidth();
    text.setFixedSize(width, std::min(height, screen.height() / 2));
}

} // namespace
} // namespace qtmessagebox

namespace {

// The window of one box; closing it reports the close to the box.
class MessageBoxWindow : public QDialog {
public:
    explicit MessageBoxWindow(std::function<void()> onClose) : m_onClose(std::move(onClose)) {}

    void ForgetClose() { m_onClose = nullptr; }

protected:
    void closeEvent(QCloseEvent* event) override
    {
        if (const auto onClose = std::exchange(m_onClose, nullptr))
            onClose();
        QDialog::closeEvent(event);
    }
    // Escape closes the window like its close button does.
    void reject() override { close(); }

private:
    std::function<void()> m_onClose;
};

// The order in which the buttons stand, left to right: the default one at the right end.
constexpr int kButtonOrder[] = {rdshared::IMessageBox::MiscellaneousButton, rdshared::IMessageBox::OtherButton,
                                rdshared::IMessageBox::AlternateButton, rdshared::IMessageBox::DefaultButton};

} // namespace

QtMessageBox::QtMessageBox() = default;

QtMessageBox::~QtMessageBox()
{
    if (!m_window)
        return;
    // The last owner may be a session's thread: the window is handed to the main thread through
    // our own loop, not posted into Qt's queue from here.
    if (!CMainThreadCall::IsMainThread() &&
        CMainThreadCall::Post([window = QPointer<QDialog>(m_window)] {
            if (window)
                window->deleteLater();
        }))
        return;
    m_window->deleteLater();
}

void QtMessageBox::SetTitle(const std::wstring& title)
{
    std::lock_guard lock(m_lock);
    m_title = title;
}

void QtMessageBox::SetTitle(const rdshared::TextKey& key) { SetTitle(GetLocalizedWString(key.name)); }

void QtMessageBox::SetMessage(const std::wstring& message)
{
    std::lock_guard lock(m_lock);
    m_message = message;
}

void QtMessageBox::SetMessage(const rdshared::TextKey& key) { SetMessage(GetLocalizedWString(key.name)); }

void QtMessageBox::SetReplacements(const std::vector<std::wstring>& replacements)
{
    std::lock_guard lock(m_lock);
    m_replacements = replacements;
}

void QtMessageBox::AddReplacement(const std::wstring& replacement)
{
    std::lock_guard lock(m_lock);
    m_replacements.push_back(replacement);
}

void QtMessageBox::SetButtonAt(int index, const std::wstring& title, ButtonCallback callback)
{
    if (index < 0 || index >= kButtonCount)
        return;
    std::lock_guard lock(m_lock);
    m_buttons[index] = {title, std::move(callback), true};
}

void QtMessageBox::SetButton(int index, const std::wstring& title, ButtonCallback callback, int)
{
    SetButtonAt(index, title, std::move(callback));
}

void QtMessageBox::SetDefaultButton(const std::wstring& title, ButtonCallback callback, int)
{
    SetButtonAt(DefaultButton, title, std::move(callback));
}

void QtMessageBox::SetDefaultButton(const rdshared::TextKey& key, ButtonCallback callback)
{
    SetButtonAt(DefaultButton, GetLocalizedWString(key.name), std::move(callback));
}

void QtMessageBox::SetAlternateButton(const std::wstring& title, ButtonCallback callback, int)
{
    SetButtonAt(AlternateButton, title, std::move(callback));
}

void QtMessageBox::SetAlternateButton(const rdshared::TextKey& key, ButtonCallback callback)
{
    SetButtonAt(AlternateButton, GetLocalizedWString(key.name), std::move(callback));
}

void QtMessageBox::SetOtherButton(const std::wstring& title, ButtonCallback callback, int)
{
    SetButtonAt(OtherButton, title, std::move(callback));
}

void QtMessageBox::SetOtherButton(const rdshared::TextKey& key, ButtonCallback callback)
{
    SetButtonAt(OtherButton, GetLocalizedWString(key.name), std::move(callback));
}

void QtMessageBox::SetMiscellaneousButton(const std::wstring& title, ButtonCallback callback, int)
{
    SetButtonAt(MiscellaneousButton, title, std::move(callback));
}

void QtMessageBox::SetMiscellaneousButton(const rdshared::TextKey& key, ButtonCallback callback)
{
    SetButtonAt(MiscellaneousButton, GetLocalizedWString(key.name), std::move(callback));
}

void QtMessageBox::SetFocusButton(int button)
{
    std::lock_guard lock(m_lock);
    m_focus = button;
}

void QtMessageBox::SetCancelButton(int button)
{
    std::lock_guard lock(m_lock);
    m_cancel = button;
}

void QtMessageBox::SetSuppressionSettingsKey(const std::wstring& key)
{
    std::lock_guard lock(m_lock);
    m_suppressionKey = key;
}

void QtMessageBox::SetSuppressionButton(const std::wstring& title, bool state)
{
    std::lock_guard lock(m_lock);
    m_suppressionTitle = title;
    m_suppressionState = state;
}

void QtMessageBox::SetAdditionalCheckButtonTitle(const std::wstring& title) { SetSuppressionButton(title, false); }

bool QtMessageBox::GetAdditionalCheckButtonState() const
{
    std::lock_guard lock(m_lock);
    return m_suppressionState;
}

void QtMessageBox::SetAdditionalCheckButtonState(bool state)
{
    std::lock_guard lock(m_lock);
    m_suppressionState = state;
}

void QtMessageBox::SetDefaultTimeout(MessageBoxButton button)
{
    const auto settings = rdshared::UserSettingsInstance.Get();
    const int32_t seconds = settings ? settings->GetInt(kDefaultTimeoutKey) : 0;
    if (seconds > 0)
        SetTimer(uint32_t(seconds), button);
}

void QtMessageBox::SetTimer(uint32_t seconds, MessageBoxButton button)
{
    std::lock_guard lock(m_lock);
    m_timer.emplace(seconds, button);
}

std::wstring QtMessageBox::GetText() const
{
    std::lock_guard lock(m_lock);
    return m_message;
}

std::wstring QtMessageBox::ExpandedMessage() const
{
    std::wstring text = m_message;
    for (std::size_t i = 0; i < m_replacements.size(); ++i) {
        const std::wstring marker = L"%" + std::to_wstring(i + 1) + L"%";
        for (std::size_t at = text.find(marker); at != std::wstring::npos;
             at = text.find(marker, at + m_replacements[i].size()))
            text.replace(at, marker.size(), m_replacements[i]);
    }
    return text;
}

void QtMessageBox::Show() { Show(ResultCallback()); }

void QtMessageBox::ShowModalAsync(ResultCallback callback) { Show(std::move(callback)); }

void QtMessageBox::Show(ResultCallback result)
{
    {
        std::lock_guard lock(m_lock);
        m_result = std::move(result);
    }
    m_Idle.store(false);
    m_shown.store(true);
    const std::weak_ptr<QtMessageBox> weak = weak_from_this();
    CMainThreadCall::RunOrPost([weak] {
        if (const auto box = weak.lock())
            box->BuildWindow();
    });
}

rdshared::IMessageBox::MessageBoxButton QtMessageBox::ShowModal()
{
    if (!CMainThreadCall::IsMainThread())
        return NoButton;
    {
        std::lock_guard lock(m_lock);
        m_result = nullptr;
        m_modalAnswer.reset();
    }
    m_Idle.store(false);
    m_shown.store(true);
    BuildWindow();
    QEventLoop loop;
    QObject::connect(m_window, &QObject::destroyed, &loop, &QEventLoop::quit);
    for (;;) {
        {
            std::lock_guard lock(m_lock);
            if (m_modalAnswer)
                return MessageBoxButton(*m_modalAnswer);
        }
        if (!m_window)
            return NoButton;
        loop.exec();
    }
}

void QtMessageBox::BuildWindow()
{
    if (m_window || !m_shown.load())
        return;
    std::unique_lock lock(m_lock);
    const std::weak_ptr<QtMessageBox> weak = weak_from_this();
    auto* window = new MessageBoxWindow([weak, cancel = m_cancel] {
        if (const auto box = weak.lock())
            box->Press(cancel, false);
    });
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    window->setWindowTitle(stringWithWString(m_title));
    auto* layout = new QVBoxLayout(window);
    const QRect screen = qtmessagebox::ScreenArea();
    // The text and its replacements come from the master and from partners: shown as they are,
    // never read as markup.
    QTextEdit* text = qtmessagebox::MessageText(stringWithWString(ExpandedMessage()), window);
    layout->addWidget(text);
    // A check box needs both its caption and the key its choice is stored under.
    if (!m_suppressionKey.empty() && !m_suppressionTitle.empty()) {
        auto* check = new QCheckBox(qtmessagebox::ButtonTitle(m_suppressionTitle, screen.width() - qtmessagebox::kWindowMargin), window);
        check->setChecked(m_suppressionState);
        QObject::connect(check, &QCheckBox::toggled, window, [weak, key = m_suppressionKey](bool checked) {
            if (const auto box = weak.lock()) {
                std::lock_guard held(box->m_lock);
                box->m_suppressionState = checked;
            }
            if (const auto settings = rdshared::UserSettingsInstance.Get())
                settings->SetProperty(key, rdhelper::PropertyValue(checked), false, rdhelper::ChangedByUser);
        });
        layout->addWidget(check);
    }
    auto* row = new QHBoxLayout();
    row->addStretch(1);
    // The focus button has the keyboard focus and the Return key. A box without one is asked for
    // by a partner: no button answers a Return, and the window the person types into keeps the
    // keyboard, so that keys meant for it answer nothing here.
    QPushButton* focus = nullptr;
    const int buttons = int(std::count_if(m_buttons.begin(), m_buttons.end(), [](const Button& b) { return b.set; }));
    const int buttonWidth = (screen.width() - qtmessagebox::kWindowMargin) / std::max(buttons, 1) - layout->spacing();
    int rowWidth = 0;
    for (const int index : kButtonOrder) {
        if (!m_buttons[index].set)
            continue;
        auto* button = new QPushButton(qtmessagebox::ButtonTitle(m_buttons[index].title, buttonWidth), window);
        button->setMaximumWidth(buttonWidth);
        rowWidth += button->sizeHint().width() + layout->spacing();
        button->setObjectName(QStringLiteral("button%1").arg(index));
        button->setAutoDefault(false);
        if (index == m_focus) {
            button->setDefault(true);
            focus = button;
        }
        QObject::connect(button, &QPushButton::clicked, window, [weak, index] {
            if (const auto box = weak.lock())
                box->Press(index, false);
        });
        row->addWidget(button);
    }
    layout->addLayout(row);
    qtmessagebox::FitText(*text, rowWidth, screen);
    const bool takesKeyboard = m_focus >= 0 && m_focus < kButtonCount;
    m_window = window;
    const std::optional<std::string> sound = m_soundName;
    lock.unlock();

    window->adjustSize();
    QRect frame = window->frameGeometry();
    frame.moveCenter(screen.center());
    window->move(frame.topLeft());

    if (takesKeyboard) {
        window->show();
        window->raise();
        window->activateWindow();
        if (focus)
            focus->setFocus(Qt::OtherFocusReason);
    } else {
        // Where the platform activates a shown window all the same, the active one is given back.
        const QPointer<QWidget> active = QApplication::activeWindow();
        window->setAttribute(Qt::WA_ShowWithoutActivating);
        window->show();
        window->raise();
        if (active && active != window)
            active->activateWindow();
    }
    RDSounds::playSoundNamed(sound);
    StartTimer();
}

void QtMessageBox::SetSound(int sound)
{
    std::lock_guard lock(m_lock);
    m_soundName = RDSounds::soundNameFromRDSoundType(sound);
}

void QtMessageBox::StartTimer()
{
    std::optional<std::pair<uint32_t, int>> timer;
    {
        std::lock_guard lock(m_lock);
        timer = m_timer;
    }
    boost::asio::io_context* service = rdhelper::CIOService::GetIOService();
    if (!timer || !service)
        return;
    m_countdown = std::make_unique<rdhelper::CDeadlineTimer>(*service);
    m_countdown->ExpiresAfter(std::chrono::seconds(timer->first));
    const std::weak_ptr<QtMessageBox> weak = weak_from_this();
    const int button = timer->second;
    m_countdown->AsyncWait([weak, button](const boost::system::error_code& error) {
        if (error)
            return;
        CMainThreadCall::Post([weak, button] {
            if (const auto box = weak.lock())
                box->Press(button, true);
        });
    });
}

void QtMessageBox::Press(int button, bool byTimer)
{
    ButtonCallback callback;
    ResultCallback result;
    {
        std::lock_guard lock(m_lock);
        if (m_answered)
            return;
        m_answered = true;
        if (button >= 0 && button < kButtonCount)
            callback = m_buttons[button].callback;
        result = std::move(m_result);
        m_modalAnswer = button;
    }
    if (m_countdown)
        m_countdown->Cancel();
    if (auto* window = static_cast<MessageBoxWindow*>(m_window)) {
        window->ForgetClose();
        window->hide();
        window->deleteLater();
        m_window = nullptr;
    }
    m_shown.store(false);
    m_Idle.store(true);
    if (callback)
        callback();
    if (result)
        result(MessageBoxButton(button), byTimer);
}

void QtMessageBox::Close()
{
    const std::weak_ptr<QtMessageBox> weak = weak_from_this();
    CMainThreadCall::RunOrPost([weak] {
        if (const auto box = weak.lock())
            box->Press(NoButton, false);
    });
}

} // namespace rdgui
