/*
 * Turns a recorded question into a window-modal QMessageBox and its answer into callbacks. The
 * setters fill fields under m_lock; Show and ShowModal lead to Open, which copies those fields
 * into a new box, so a setter called later does not change an open box. When the box ends, its
 * handler passes the pressed button's index to Finish, which runs that button's callback and then
 * the result callback. ShowModal also waits in a local event loop and returns the stored answer. A
 * sheet must be owned by a shared_ptr, since queued calls and the box hold it weakly.
 */
#include "ui/qt/files/QtFileTransferSheet.h"

#include "gui/shell/LocalizedStrings.h"
#include "ui/kit/CMainThreadCall.h"
#include "ui/qt/kit/QtStringConversion.h"
#include "ui/qt/kit/ThemeIcons.h"

#include <QAbstractButton>
#include <QEventLoop>
#include <QMessageBox>
#include <QPushButton>
#include <QVariant>

#include <utility>

namespace rdgui {

namespace {

// Left to right: the default button stands at the right end.
constexpr int kSheetButtonOrder[] = {rdshared::IMessageBox::MiscellaneousButton, rdshared::IMessageBox::OtherButton,
                                     rdshared::IMessageBox::AlternateButton, rdshared::IMessageBox::DefaultButton};
const char* const kButtonIndexProperty = "rdButtonIndex";

struct ButtonLook {
    const wchar_t* key;
    const char* icon;
    const wchar_t* toolTip;
};
// The buttons of the file transfer's questions.
constexpr ButtonLook kButtonLooks[] = {
    {L"IDS_FT_BUTTON_SKIP", "go-next", L"IDS_FT_TIP_SKIP"},
    {L"IDS_FT_BUTTON_OVERWRITE", "document-save", L"IDS_FT_TIP_OVERWRITE"},
    {L"IDS_FT_BUTTON_OVERWRITEALL", "document-save-as", L"IDS_FT_TIP_OVERWRITEALL"},
    {L"IDS_CANCEL", "process-stop", L"IDS_FT_TIP_CANCEL"},
    {L"IDS_ABORT", "process-stop", L"IDS_FT_TIP_ABORT"},
    {L"IDS_CONTINUE", "media-playback-start", L"IDS_FT_TIP_CONTINUE"},
};

// Gives the button the icon and tooltip of its string-table key; a key that is not in the table
// leaves it with its title alone.
void Dress(QPushButton& button, const std::wstring& key)
{
    for (const ButtonLook& look : kButtonLooks) {
        if (key == look.key) {
            button.setIcon(ThemeIcon(look.icon));
            button.setToolTip(stringWithWString(GetLocalizedWString(look.toolTip)));
        }
    }
}

// %1% ... %9% in one pass, so that a replacement holding "%2%" stays as it is.
std::wstring Expanded(const std::wstring& text, const std::vector<std::wstring>& replacements)
{
    // With the replacements "a%2%b" and "c" the text "%1% to %2%" becomes "a%2%b to c", since
    // inserted text is not scanned again. A number without a replacement, and %0%, stay in the
    // text as they are.
    std::wstring result;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == L'%' && i + 2 < text.size() && text[i + 2] == L'%' && text[i + 1] >= L'1' &&
            text[i + 1] <= L'9') {
            const std::size_t index = std::size_t(text[i + 1] - L'1');
            if (index < replacements.size()) {
                result += replacements[index];
                i += 2;
                continue;
            }
        }
        result += text[i];
    }
    return result;
}

} // namespace

QtFileTransferSheet::QtFileTransferSheet(QWidget* parent) : m_parent(parent) {}

QtFileTransferSheet::~QtFileTransferSheet()
{
    // Finish has already cleared m_box for a box that ended, so this covers one still open when
    // its sheet goes. deleteLater leaves the deletion to the box's own event loop.
    if (m_box)
        m_box->deleteLater();
}

void QtFileTransferSheet::SetTitle(const std::wstring& title)
{
    std::lock_guard lock(m_lock);
    m_title = title;
}

void QtFileTransferSheet::SetTitle(const rdshared::TextKey& key) { SetTitle(GetLocalizedWString(key.name)); }

void QtFileTransferSheet::SetMessage(const std::wstring& message)
{
    std::lock_guard lock(m_lock);
    m_message = message;
}

void QtFileTransferSheet::SetMessage(const rdshared::TextKey& key) { SetMessage(GetLocalizedWString(key.name)); }

void QtFileTransferSheet::SetReplacements(const std::vector<std::wstring>& replacements)
{
    std::lock_guard lock(m_lock);
    m_replacements = replacements;
}

void QtFileTransferSheet::AddReplacement(const std::wstring& replacement)
{
    std::lock_guard lock(m_lock);
    m_replacements.push_back(replacement);
}

void QtFileTransferSheet::SetButtonAt(int index, const std::wstring& title, ButtonCallback callback,
                                      const std::wstring& key)
{
    if (index < 0 || index >= kButtonCount)
        return;
    std::lock_guard lock(m_lock);
    m_buttons[std::size_t(index)] = Button{title, std::move(callback), true, key};
}

void QtFileTransferSheet::SetButtonByKey(int index, const rdshared::TextKey& key, ButtonCallback callback)
{
    // The title is looked up now, while the key itself is kept for Open, where Dress picks the
    // look by it.
    SetButtonAt(index, GetLocalizedWString(key.name), std::move(callback), key.name);
}

void QtFileTransferSheet::SetButton(int index, const std::wstring& title, ButtonCallback callback, int)
{
    SetButtonAt(index, title, std::move(callback));
}
void QtFileTransferSheet::SetDefaultButton(const std::wstring& title, ButtonCallback callback, int)
{
    SetButtonAt(DefaultButton, title, std::move(callback));
}
void QtFileTransferSheet::SetDefaultButton(const rdshared::TextKey& key, ButtonCallback callback)
{
    SetButtonByKey(DefaultButton, key, std::move(callback));
}
void QtFileTransferSheet::SetAlternateButton(const std::wstring& title, ButtonCallback callback, int)
{
    SetButtonAt(AlternateButton, title, std::move(callback));
}
void QtFileTransferSheet::SetAlternateButton(const rdshared::TextKey& key, ButtonCallback callback)
{
    SetButtonByKey(AlternateButton, key, std::move(callback));
}
void QtFileTransferSheet::SetOtherButton(const std::wstring& title, ButtonCallback callback, int)
{
    SetButtonAt(OtherButton, title, std::move(callback));
}
void QtFileTransferSheet::SetOtherButton(const rdshared::TextKey& key, ButtonCallback callback)
{
    SetButtonByKey(OtherButton, key, std::move(callback));
}
void QtFileTransferSheet::SetMiscellaneousButton(const std::wstring& title, ButtonCallback callback, int)
{
    SetButtonAt(MiscellaneousButton, title, std::move(callback));
}
void QtFileTransferSheet::SetMiscellaneousButton(const rdshared::TextKey& key, ButtonCallback callback)
{
    SetButtonByKey(MiscellaneousButton, key, std::move(callback));
}

void QtFileTransferSheet::SetFocusButton(int button)
{
    std::lock_guard lock(m_lock);
    m_focus = button;
}

void QtFileTransferSheet::SetCancelButton(int button)
{
    std::lock_guard lock(m_lock);
    m_cancel = button;
}

std::wstring QtFileTransferSheet::GetText() const
{
    std::lock_guard lock(m_lock);
    // Expanded afresh at each call, so it follows the setters even while an open box still shows
    // the earlier text.
    return Expanded(m_message, m_replacements);
}

void QtFileTransferSheet::Show() { Show(ResultCallback()); }

void QtFileTransferSheet::ShowModalAsync(ResultCallback callback) { Show(std::move(callback)); }

void QtFileTransferSheet::Show(ResultCallback result)
{
    {
        std::lock_guard lock(m_lock);
        m_result = std::move(result);
    }
    // Set before the box exists, so IsShown is true for the caller even while Open still waits in
    // the main thread's queue.
    m_Idle.store(false);
    m_shown.store(true);
    // The queued call holds the sheet weakly: if the last owner lets go first, no box appears.
    CMainThreadCall::RunOrPost([weak = weak_from_this()] {
        if (const auto sheet = weak.lock())
            sheet->Open();
    });
}

rdshared::IMessageBox::MessageBoxButton QtFileTransferSheet::ShowModal()
{
    // The box and the local loop need the main thread; elsewhere the call gives NoButton at once
    // and shows nothing.
    if (!CMainThreadCall::IsMainThread())
        return NoButton;
    {
        std::lock_guard lock(m_lock);
        m_result = nullptr;
    }
    m_Idle.store(false);
    m_shown.store(true);
    Open();
    // Open connected its own handler to finished first, and Qt runs handlers in the order of
    // connection, so Finish has stored m_answer before the loop quits. destroyed ends the loop too
    // when the box goes unanswered, for example with its parent; the answer is then still
    // NoButton.
    if (!m_finished && m_box) {
        QEventLoop loop;
        QObject::connect(m_box, &QDialog::finished, &loop, &QEventLoop::quit);
        QObject::connect(m_box, &QObject::destroyed, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return MessageBoxButton(m_answer);
}

void QtFileTransferSheet::Open()
{
    // A second Show while a box is open keeps that box; Finish then calls the result callback of
    // the later Show.
    if (m_box)
        return;
    m_finished = false;
    m_answer = NoButton;
    std::unique_lock lock(m_lock);
    auto* box = new QMessageBox(m_parent);
    box->setObjectName(QStringLiteral("FileTransferSheet"));
    // A sheet: the rest of the program goes on, only its window waits for the answer.
    box->setWindowModality(Qt::WindowModal);
    box->setIcon(QMessageBox::Question);
    box->setWindowTitle(stringWithWString(m_title));
    // Names and paths come from the partner: never markup.
    box->setTextFormat(Qt::PlainText);
    box->setText(stringWithWString(Expanded(m_message, m_replacements)));
    // Unset slots are skipped: with just a default (0) and an alternate (1) button, the alternate
    // is added first and the default last.
    for (const int index : kSheetButtonOrder) {
        const Button& button = m_buttons[std::size_t(index)];
        if (!button.set)
            continue;
        QPushButton* pushButton = box->addButton(stringWithWString(button.title), QMessageBox::ActionRole);
        pushButton->setObjectName(QStringLiteral("button%1").arg(index));
        pushButton->setProperty(kButtonIndexProperty, index);
        Dress(*pushButton, button.key);
        if (index == m_focus)
            box->setDefaultButton(pushButton);
        if (index == m_cancel)
            box->setEscapeButton(pushButton);
    }
    // Released before the box can end: Finish takes the same mutex, which is not recursive.
    lock.unlock();
    m_box = box;
    // The box is its own context object, so the connection cannot outlive it. A box closed with no
    // button pressed reports NoButton. As this runs inside the box's own signal, the box is
    // deleted later, not here.
    QObject::connect(box, &QDialog::finished, box, [weak = weak_from_this(), box] {
        const QAbstractButton* pressed = box->clickedButton();
        if (const auto sheet = weak.lock())
            sheet->Finish(pressed ? pressed->property(kButtonIndexProperty).toInt() : NoButton);
        box->deleteLater();
    });
    box->open();
}

void QtFileTransferSheet::Finish(int button)
{
    if (m_finished)
        return;
    m_finished = true;
    m_answer = button;
    m_box = nullptr;
    // The callbacks are taken out under the lock but run after it is released, because they may
    // call this sheet's setters, which lock the same mutex. m_result is moved out, so it runs for
    // one question only.
    ButtonCallback callback;
    ResultCallback result;
    {
        std::lock_guard lock(m_lock);
        if (button >= 0 && button < kButtonCount)
            callback = m_buttons[std::size_t(button)].callback;
        result = std::move(m_result);
        m_result = nullptr;
    }
    // The sheet is idle again before the callbacks run, so a callback may show it anew.
    m_shown.store(false);
    m_Idle.store(true);
    if (callback)
        callback();
    if (result)
        result(MessageBoxButton(button), false);
}

void QtFileTransferSheet::Close()
{
    CMainThreadCall::RunOrPost([weak = weak_from_this()] {
        const auto sheet = weak.lock();
        if (sheet && sheet->m_box)
            sheet->m_box->done(QDialog::Rejected);
    });
}

} // namespace rdgui
