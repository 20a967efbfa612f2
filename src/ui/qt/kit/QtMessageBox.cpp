#include "ui/qt/kit/QtMessageBox.h"

#include "ui/kit/RDSounds.h"
#include "ui/qt/account/AccountPictureLoader.h"

#include "core/Logging.h"
#include "gui/shell/LocalizedStrings.h"
#include "ipc/CDeadlineTimer.h"
#include "ipc/CIOService.h"
#include "settings/Settings.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"
#include "ui/kit/CMainThreadCall.h"
#include "ui/kit/MessageBoxMediator.h"
#include "ui/qt/kit/QtStringConversion.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDialog>
#include <QEventLoop>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPixmap>
#include <QStyle>
#include <QPalette>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTextDocument>
#include <QTextEdit>
#include <QVBoxLayout>

#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <utility>

namespace rdgui {

namespace qtmessagebox {
namespace {

// The text wraps at this width at least, or at the button row's.
constexpr int kMinimumTextWidth = 365;
constexpr int kMinimumTextHeight = 69;
// The picture and the margins around the text: the window is the text's width and this, so at
// least 483 points wide.
constexpr int kWindowMargin = 118;
constexpr int kPictureSide = 64;
// What a window manager's frame may add on each side of a window at the screen's width.
constexpr int kFrameAllowance = 8;
constexpr int kLeftMargin = 20;
constexpr int kPictureGap = 16;
constexpr int kRightMargin = kWindowMargin - kLeftMargin - kPictureSide - kPictureGap;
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
    // The field is sized from the font's metrics: the document adds no margin of its own.
    text->document()->setDocumentMargin(0);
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

// The text's size at the button row's width, from the font's metrics: it wraps at word boundaries
// at kMinimumTextWidth or the row's width, whichever is wider, and within a word longer than its
// line; it is at least kMinimumTextHeight high, and at most half the screen's height, with a scroll
// bar for the rest. Returns the field's width: never below kMinimumTextWidth, so that the window is
// 483 points wide for a short text, and never wider than the screen leaves.
int FitText(QTextEdit& text, int rowWidth, const QRect& screen)
{
    const QString message = text.toPlainText();
    const QFontMetrics metrics(text.font());
    constexpr int kUnbounded = 1 << 24;
    const int widest = std::max(screen.width() - kWindowMargin - 2 * kFrameAllowance, 1);
    const int wrap = std::min(std::max(kMinimumTextWidth, rowWidth), widest);
    QSize size = metrics.boundingRect(QRect(0, 0, wrap, kUnbounded), Qt::TextWordWrap, message).size();
    if (message.contains(QLatin1Char('\n'))) {
        const QSize natural = metrics.boundingRect(QRect(0, 0, kUnbounded, kUnbounded), 0, message).size();
        if (natural.width() < kMaximumNaturalWidth)
            size = natural;
    }
    const int width = std::min(std::max({rowWidth, size.width(), kMinimumTextWidth}), widest);
    // A word longer than the line is broken where it reaches the line's end.
    if (size.width() > width)
        size = metrics.boundingRect(QRect(0, 0, width, kUnbounded), Qt::TextWrapAnywhere, message).size();
    const int height = std::max(size.height() + 2 * text.frameWidth(), kMinimumTextHeight);
    text.setFixedSize(width, std::min(height, std::max(screen.height() / 2, kMinimumTextHeight)));
    return width;
}

// The picture beside the text: the program's icon until an account's picture replaces it.
QLabel* Picture(QWidget* window)
{
    auto* picture = new QLabel(window);
    picture->setObjectName(QStringLiteral("picture"));
    picture->setFixedSize(kPictureSide, kPictureSide);
    picture->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    // Rendered once: every box shows the same icon, and rendering it is a good part of a show.
    // Kept to the end, never destroyed after the application that made it.
    static const QPixmap* const programIcon = [] {
        QIcon icon = QApplication::windowIcon();
        if (icon.isNull())
            icon = QApplication::style()->standardIcon(QStyle::SP_MessageBoxInformation);
        return new QPixmap(icon.pixmap(kPictureSide, kPictureSide));
    }();
    picture->setPixmap(*programIcon);
    return picture;
}

} // namespace
} // namespace qtmessagebox

namespace {

// The window of one box; closing it reports the close to the box, Escape presses its cancel
// button, when it has one.
class MessageBoxWindow : public QDialog {
public:
    MessageBoxWindow(std::function<void()> onClose, std::function<void()> onEscape)
        : m_onClose(std::move(onClose)), m_onEscape(std::move(onEscape))
    {
    }

    void ForgetClose() { m_onClose = nullptr; }

protected:
    void closeEvent(QCloseEvent* event) override
    {
        if (const auto onClose = std::exchange(m_onClose, nullptr))
            onClose();
        QDialog::closeEvent(event);
    }
    void reject() override
    {
        if (m_onEscape)
            m_onEscape();
    }

private:
    std::function<void()> m_onClose;
    std::function<void()> m_onEscape;
};

// The order in which the buttons stand, left to right: the default one at the right end.
constexpr int kButtonOrder[] = {rdshared::IMessageBox::MiscellaneousButton, rdshared::IMessageBox::OtherButton,
                                rdshared::IMessageBox::AlternateButton, rdshared::IMessageBox::DefaultButton};

} // namespace

// The account's picture, replacing the program's icon once it has loaded. Main thread.
struct QtMessageBox::PictureLoading : AccountPictureLoaderDelegate {
    explicit PictureLoading(QLabel* shown) : label(shown) {}
    void didLoadAccountPictureWithContainer(const AccountPictureLoaderContainer& container) override
    {
        if (!label)
            return;
        const QImage image = container.image().isNull() ? container.placeholderImage() : container.image();
        label->setPixmap(QPixmap::fromImage(image.scaled(qtmessagebox::kPictureSide, qtmessagebox::kPictureSide,
                                                         Qt::IgnoreAspectRatio, Qt::SmoothTransformation)));
    }
    QPointer<QLabel> label;
    AccountPictureLoader loader{this};
};

QtMessageBox::QtMessageBox() = default;

QtMessageBox::~QtMessageBox()
{
    // A box let go while open closes without a button, reported on the main thread.
    ResultCallback result;
    {
        std::lock_guard lock(m_lock);
        if (!m_answered && m_shown.load())
            result = std::move(m_result);
        m_answered = true;
    }
    if (result)
        CMainThreadCall::RunOrPost([result = std::move(result)] { result(NoButton, false); });
    if (m_blockedWindow != 0)
        MessageBoxMediator::UnblockRemoteInput(m_blockedWindow);
    if (!m_window && !m_picture)
        return;
    // The last owner may be a session's thread: the window and the picture's loader are handed to
    // the main thread through our own loop, not posted into Qt's queue from here.
    std::shared_ptr<PictureLoading> picture(m_picture.release());
    if (!CMainThreadCall::IsMainThread() &&
        CMainThreadCall::Post([window = QPointer<QDialog>(m_window), picture]() mutable {
            picture.reset();
            if (window)
                window->deleteLater();
        }))
        return;
    picture.reset();
    if (m_window)
        m_window->deleteLater();
}

void QtMessageBox::SetIcon(int icon)
{
    if (icon != kAccountPictureIcon)
        return;
    std::lock_guard lock(m_lock);
    m_accountPicture = true;
}

void QtMessageBox::SetAccountId(uint32_t accountId)
{
    std::lock_guard lock(m_lock);
    m_AccountId = accountId;
}

void QtMessageBox::SetImageURL(const std::string& url)
{
    std::lock_guard lock(m_lock);
    m_ImageURL = url;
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
    std::wstring message;
    std::vector<std::wstring> replacements;
    {
        std::lock_guard lock(m_lock);
        message = m_message;
        replacements = m_replacements;
    }
    return MessageBoxMediator::ReplacePlaceholders(replacements, message);
}

void QtMessageBox::SetBlockedForRemoteInput(bool blocked)
{
    std::lock_guard lock(m_lock);
    m_blocked = blocked;
}

int QtMessageBox::CancelButton() const
{
    if (m_cancel >= 0 && m_cancel < kButtonCount && m_buttons[m_cancel].set)
        return m_cancel;
    const std::wstring cancel = GetLocalizedWString(L"IDS_CANCEL");
    int found = NoButton;
    for (int index = 0; index < kButtonCount; ++index)
        if (m_buttons[index].set && m_buttons[index].title == cancel)
            found = index;
    return found;
}

void QtMessageBox::Show() { ShowWith(ResultCallback(), false); }

void QtMessageBox::Show(ResultCallback result) { ShowWith(std::move(result), false); }

void QtMessageBox::ShowModalAsync(ResultCallback callback)
{
    // The box holds itself until it has reported: its owner may let it go meanwhile.
    ShowWith([self = shared_from_this(), callback = std::move(callback)](MessageBoxButton button, bool byTimer) {
        if (callback)
            callback(button, byTimer);
    }, true);
}

void QtMessageBox::ShowWith(ResultCallback result, bool modal)
{
    {
        std::lock_guard lock(m_lock);
        m_result = std::move(result);
        m_modal = modal;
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
    if (!CMainThreadCall::IsMainThread()) {
        // The worker carries every network handler of the process: waiting there for a person
        // would stall them all.
        boost::asio::io_context* service = rdhelper::CIOService::GetIOService();
        if (service && service->get_executor().running_in_this_thread()) {
            RD_LOG(rdhelper::LogLevel::Error, L"QtMessageBox::ShowModal(): not on the I/O service's worker");
            return NoButton;
        }
        auto answer = std::make_shared<std::promise<MessageBoxButton>>();
        std::future<MessageBoxButton> answered = answer->get_future();
        ShowWith([answer](MessageBoxButton button, bool) { answer->set_value(button); }, true);
        try {
            return answered.get();
        } catch (const std::future_error&) {
            // The main thread's loop has gone: the box was never shown.
            return NoButton;
        }
    }
    {
        std::lock_guard lock(m_lock);
        m_result = nullptr;
        m_modalAnswer.reset();
        m_modal = true;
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
    // Filled before the box's lock is taken: a name comes from the contacts list, under its lock.
    const std::wstring message = ExpandedMessage();
    std::unique_lock lock(m_lock);
    const std::weak_ptr<QtMessageBox> weak = weak_from_this();
    // A box shown without any button still has one to answer it.
    if (std::none_of(m_buttons.begin(), m_buttons.end(), [](const Button& b) { return b.set; }))
        m_buttons[DefaultButton] = {GetLocalizedWString(L"IDS_OK"), {}, true};
    const int cancel = CancelButton();
    auto* window = new MessageBoxWindow(
        [weak, cancel] {
            if (const auto box = weak.lock())
                box->Press(cancel, false);
        },
        [weak, cancel] {
            if (cancel == NoButton)
                return;
            if (const auto box = weak.lock())
                box->Press(cancel, false);
        });
    if (m_modal)
        window->setWindowModality(Qt::ApplicationModal);
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    window->setWindowTitle(stringWithWString(m_title));
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(qtmessagebox::kLeftMargin, qtmessagebox::kLeftMargin, qtmessagebox::kRightMargin,
                               layout->contentsMargins().bottom());
    auto* body = new QHBoxLayout();
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(qtmessagebox::kPictureGap);
    QLabel* picture = qtmessagebox::Picture(window);
    body->addWidget(picture, 0, Qt::AlignTop);
    const QRect screen = qtmessagebox::ScreenArea();
    // The text and its replacements come from the master and from partners: shown as they are,
    // never read as markup.
    QTextEdit* text = qtmessagebox::MessageText(stringWithWString(message), window);
    body->addWidget(text, 0, Qt::AlignTop);
    layout->addLayout(body);
    auto* row = new QHBoxLayout();
    row->addStretch(1);
    // The focus button has the keyboard focus and the Return key. A box without one is asked for
    // by a partner: no button answers a Return, and the window the person types into keeps the
    // keyboard, so that keys meant for it answer nothing here.
    QPushButton* focus = nullptr;
    const int buttons = int(std::count_if(m_buttons.begin(), m_buttons.end(), [](const Button& b) { return b.set; }));
    const int buttonWidth = (screen.width() - qtmessagebox::kWindowMargin) / std::max(buttons, 1) - row->spacing();
    int rowWidth = 0;
    for (const int index : kButtonOrder) {
        if (!m_buttons[index].set)
            continue;
        auto* button = new QPushButton(qtmessagebox::ButtonTitle(m_buttons[index].title, buttonWidth), window);
        button->setMaximumWidth(buttonWidth);
        rowWidth += button->sizeHint().width() + row->spacing();
        button->setObjectName(QStringLiteral("button%1").arg(index));
        if (m_timer && m_timer->second == index)
            m_timerButton = button;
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
    // The row stands under the picture and the text, so the text is as wide as the row less the
    // picture's part.
    const int textWidth = qtmessagebox::FitText(
        *text, rowWidth - (qtmessagebox::kPictureSide + qtmessagebox::kPictureGap), screen);
    // A check box needs both its caption and the key its choice is stored under; it stands under
    // the text, no wider than it.
    if (!m_suppressionKey.empty() && !m_suppressionTitle.empty()) {
        auto* check = new QCheckBox(qtmessagebox::ButtonTitle(m_suppressionTitle, textWidth), window);
        check->setChecked(m_suppressionState);
        QObject::connect(check, &QCheckBox::toggled, window, [weak, key = m_suppressionKey](bool checked) {
            if (const auto box = weak.lock()) {
                std::lock_guard held(box->m_lock);
                box->m_suppressionState = checked;
            }
            if (const auto settings = rdshared::UserSettingsInstance.Get())
                settings->SetProperty(key, rdhelper::PropertyValue(checked), false, rdhelper::ChangedByUser);
        });
        auto* indented = new QHBoxLayout();
        indented->setContentsMargins(qtmessagebox::kPictureSide + qtmessagebox::kPictureGap, 0, 0, 0);
        indented->addWidget(check);
        layout->addLayout(indented);
    }
    layout->addLayout(row);
    window->setFixedWidth(textWidth + qtmessagebox::kWindowMargin);
    const uint32_t pictureAccount = m_accountPicture ? m_AccountId : 0;
    const QString pictureURL = QString::fromStdString(m_ImageURL);
    const bool takesKeyboard = m_focus >= 0 && m_focus < kButtonCount;
    const bool blocked = m_blocked;
    if (m_timer && m_timerButton)
        m_timerTitle = m_buttons[m_timer->second].title;
    m_window = window;
    const std::optional<std::string> sound = m_soundName;
    lock.unlock();

    window->adjustSize();
    // The cache is asked outside the box's lock: it takes its own.
    if (pictureAccount != 0) {
        m_picture = std::make_unique<PictureLoading>(picture);
        m_picture->loader.loadAccountPictureForAccountId(pictureAccount, pictureURL, qtmessagebox::kPictureSide, true);
    }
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
    if (blocked) {
        m_blockedWindow = int64_t(window->winId());
        MessageBoxMediator::BlockRemoteInput(m_blockedWindow);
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
    if (!timer || timer->first == 0 || !service)
        return;
    m_countdown = std::make_unique<rdhelper::CDeadlineTimer>(*service);
    m_elapsed = 0;
    m_timerStart = rdplatform::MonotonicClock::now();
    if (m_timerButton)
        m_timerButton->setText(qtmessagebox::ButtonTitle(m_timerTitle + L" (" + std::to_wstring(timer->first) + L")",
                                                         m_timerButton->maximumWidth()));
    ArmTimer();
}

// One tick a second, each counted from the start so that the count-down does not drift.
void QtMessageBox::ArmTimer()
{
    m_countdown->ExpiresAt(m_timerStart + std::chrono::seconds(m_elapsed + 1));
    const std::weak_ptr<QtMessageBox> weak = weak_from_this();
    m_countdown->AsyncWait([weak](const boost::system::error_code& error) {
        if (error)
            return;
        CMainThreadCall::Post([weak] {
            if (const auto box = weak.lock())
                box->TimerTick();
        });
    });
}

// The button shows N, N - 1, ... 0 and is pressed on the tick after 0.
void QtMessageBox::TimerTick()
{
    int button = NoButton;
    uint32_t seconds = 0;
    {
        std::lock_guard lock(m_lock);
        if (m_answered || !m_timer || !m_countdown)
            return;
        seconds = m_timer->first;
        button = m_timer->second;
    }
    ++m_elapsed;
    const int64_t remaining = int64_t(seconds) - int64_t(m_elapsed);
    if (remaining < 0) {
        Press(button, true);
        return;
    }
    if (m_timerButton)
        m_timerButton->setText(qtmessagebox::ButtonTitle(m_timerTitle + L" (" + std::to_wstring(remaining) + L")",
                                                         m_timerButton->maximumWidth()));
    ArmTimer();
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
    m_timerButton = nullptr;
    m_picture.reset();
    if (const int64_t blocked = std::exchange(m_blockedWindow, 0))
        MessageBoxMediator::UnblockRemoteInput(blocked);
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
