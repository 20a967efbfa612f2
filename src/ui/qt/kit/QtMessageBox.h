// The message box as a person sees it: a top-level window titled with the caption, the text, an
// optional do-not-show-again check box and up to four buttons. The setters only record what the
// box is to show, from any thread; the window is built and changed on the main thread when the
// box is shown. A press (a click, Return on the focus button, Escape on the button titled with
// "IDS_CANCEL", the count-down, or closing the window) is reported once. A box without a focus
// button leaves the keyboard where it is. A box without any button shows one, "IDS_OK".
// Beside the text stands the program's icon, or with icon kind 4 the picture of the account set.
#pragma once

#include "platform/MonotonicClock.h"
#include "session/IMessageBox.h"

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class QDialog;
class QLabel;
class QPushButton;

namespace rdhelper {
class CDeadlineTimer;
}

namespace rdgui {

class QtMessageBox : public rdshared::IMessageBox, public std::enable_shared_from_this<QtMessageBox> {
public:
    QtMessageBox();
    // The window goes with the box, on the main thread.
    ~QtMessageBox() override;

    void SetTitle(const std::wstring& title) override;
    void SetTitle(const rdshared::TextKey& key) override;
    void SetMessage(const std::wstring& message) override;
    void SetMessage(const rdshared::TextKey& key) override;
    void SetReplacements(const std::vector<std::wstring>& replacements) override;
    void AddReplacement(const std::wstring& replacement) override;
    // Kind 4 shows the account's picture instead of the program's icon; other kinds change nothing.
    void SetIcon(int icon) override;
    void SetAccountId(uint32_t accountId) override;
    void SetImageURL(const std::string& url) override;
    void SetButton(int index, const std::wstring& title, ButtonCallback callback, int flags) override;
    void SetDefaultButton(const std::wstring& title, ButtonCallback callback, int flags) override;
    void SetDefaultButton(const rdshared::TextKey& key, ButtonCallback callback) override;
    void SetAlternateButton(const std::wstring& title, ButtonCallback callback, int flags) override;
    void SetAlternateButton(const rdshared::TextKey& key, ButtonCallback callback) override;
    void SetOtherButton(const std::wstring& title, ButtonCallback callback, int flags) override;
    void SetOtherButton(const rdshared::TextKey& key, ButtonCallback callback) override;
    void SetMiscellaneousButton(const std::wstring& title, ButtonCallback callback, int flags) override;
    void SetMiscellaneousButton(const rdshared::TextKey& key, ButtonCallback callback) override;
    void SetFocusButton(int button) override;
    void SetCancelButton(int button) override;
    void SetSuppressionSettingsKey(const std::wstring& key) override;
    void SetSuppressionButton(const std::wstring& title, bool state) override;
    // The count-down of the setting "MsgBoxDefaultTimeout".
    void SetDefaultTimeout(MessageBoxButton button) override;
    void SetTimer(uint32_t seconds, MessageBoxButton button) override;
    // The desktop process is asked to keep a partner's input off the window while it is shown.
    void SetBlockedForRemoteInput(bool blocked) override;
    // The back end's sound type: its sound, if it has one, plays as the window shows.
    void SetSound(int sound) override;
    // From any thread: the box counts as shown at once, its window follows on the main thread.
    void Show() override;
    void Show(ResultCallback result) override;
    // Waits for the answer, with the other windows blocked; from another thread it waits there
    // while the main thread shows the box, but never on the I/O service's worker (NoButton).
    MessageBoxButton ShowModal() override;
    // Returns at once; the box keeps itself alive until it has reported.
    void ShowModalAsync(ResultCallback callback) override;
    void Close() override;
    bool IsShown() const override { return m_shown.load(); }
    std::wstring GetText() const override;
    void SetAdditionalCheckButtonTitle(const std::wstring& title) override;
    bool GetAdditionalCheckButtonState() const override;
    void SetAdditionalCheckButtonState(bool state) override;

    // The setting that holds the count-down of SetDefaultTimeout, in seconds.
    static constexpr const wchar_t* kDefaultTimeoutKey = L"MsgBoxDefaultTimeout";
    static constexpr int kAccountPictureIcon = 4;

private:
    struct PictureLoading;
    struct Button {
        std::wstring title;
        ButtonCallback callback;
        bool set = false;
    };

    void SetButtonAt(int index, const std::wstring& title, ButtonCallback callback);
    void ShowWith(ResultCallback result, bool modal);
    // Main thread.
    void BuildWindow();
    void Press(int button, bool byTimer);
    void StartTimer();
    void ArmTimer();
    void TimerTick();
    // The button that Escape presses: the one asked for, else the one titled with "IDS_CANCEL".
    int CancelButton() const;
    std::wstring ExpandedMessage() const;

    mutable std::mutex m_lock;
    std::wstring m_title;
    std::wstring m_message;
    std::vector<std::wstring> m_replacements;
    std::array<Button, kButtonCount> m_buttons;
    int m_focus = DefaultButton;
    int m_cancel = NoButton;
    bool m_blocked = false;
    bool m_modal = false;
    std::wstring m_suppressionKey;
    std::wstring m_suppressionTitle;
    bool m_suppressionState = false;
    bool m_accountPicture = false;
    std::optional<std::pair<uint32_t, int>> m_timer;
    ResultCallback m_result;
    bool m_answered = false;
    std::optional<int> m_modalAnswer;

    std::optional<std::string> m_soundName;
    std::atomic<bool> m_shown{false};
    // Main thread only.
    QDialog* m_window = nullptr;
    // The window ID handed to the desktop process while the window is blocked, 0 when none.
    int64_t m_blockedWindow = 0;
    std::unique_ptr<rdhelper::CDeadlineTimer> m_countdown;
    // The count-down: its button's own title, the seconds counted, and when it began.
    std::wstring m_timerTitle;
    uint32_t m_elapsed = 0;
    rdplatform::MonotonicClock::time_point m_timerStart;
    QPushButton* m_timerButton = nullptr;
    std::unique_ptr<PictureLoading> m_picture;
};

} // namespace rdgui
