// A message box that code outside the interface fills in and the GUI process shows: the filled box
// goes as one IPC request (class 1, type 4) to the GUI, which answers with the pressed button
// (class 1, type 10). Used by the incoming login and the remote-support session, in whichever
// process they run; in the GUI process itself the link delivers the request locally.
#pragma once

#include "session/IMessageBox.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace rdhelper {
class BCommand;
class CEvent;
} // namespace rdhelper

namespace rdshared {

class CIPCMessageBox : public IMessageBox, public std::enable_shared_from_this<CIPCMessageBox> {
public:
    // Category of the boxes shown for IPC requests.
    static constexpr uint32_t CategoryIPC = 1;
    static constexpr uint8_t RequestType = 4;  // class 1
    static constexpr uint8_t ResponseType = 10; // class 1
    // Request parameters.
    static constexpr uint8_t ParamModal = 1;
    static constexpr uint8_t ParamTitle = 2;
    static constexpr uint8_t ParamMessage = 3;
    static constexpr uint8_t ParamBoxId = 4;
    static constexpr uint8_t ParamIcon = 5;
    static constexpr uint8_t ParamButtonTitle0 = 6; // to 9
    static constexpr uint8_t ParamTimerSeconds = 10;
    static constexpr uint8_t ParamTimerButton = 11;
    static constexpr uint8_t ParamCloseRequest = 12;
    static constexpr uint8_t ParamAnswerProcessType = 13;
    static constexpr uint8_t ParamFocusButton = 14;
    static constexpr uint8_t ParamSuppressionTitle = 15;
    static constexpr uint8_t ParamBlockRemoteInput = 16;
    static constexpr uint8_t ParamTitleKey = 18;
    static constexpr uint8_t ParamMessageKey = 19;
    static constexpr uint8_t ParamReplacements = 20;
    static constexpr uint8_t ParamSuppressionKey = 21;
    static constexpr uint8_t ParamSuppressionState = 22;
    static constexpr uint8_t ParamCancelButton = 23;
    static constexpr uint8_t ParamButtonKey0 = 24; // to 27
    static constexpr uint8_t ParamSound = 28;
    static constexpr uint8_t ParamAccountId = 29;
    static constexpr uint8_t ParamImageURL = 30;
    // Response parameters.
    static constexpr uint8_t ParamResponseBoxId = 1;
    static constexpr uint8_t ParamResponseButton = 2;
    // A box with a count-down is answered by the GUI when it runs out; past it by this much the
    // GUI is taken to be gone and the wait ends as timed out.
    static constexpr uint32_t kAnswerGraceSeconds = 30;

    // A box with the title and message keys and up to four buttons of the standard kinds (1 OK, 2
    // Cancel, ...; 0 for none) in the order default, alternate, other, miscellaneous.
    static std::shared_ptr<IMessageBox> Create(const TextKey& title, const TextKey& message, int button0, int button1,
                                               int button2, int button3, uint32_t timerSeconds,
                                               MessageBoxButton timerButton);
    // The string-table key of a standard button kind, or nothing.
    static std::optional<std::wstring> StandardButtonKey(int kind);

    ~CIPCMessageBox() override;

    void SetTitle(const std::wstring& title) override;
    void SetTitle(const TextKey& key) override;
    void SetMessage(const std::wstring& message) override;
    void SetMessage(const TextKey& key) override;
    void SetReplacements(const std::vector<std::wstring>& replacements) override;
    void AddReplacement(const std::wstring& replacement) override;
    void SetIcon(int icon) override { m_Icon = icon; }
    void SetAccountId(uint32_t accountId) override { m_AccountId = accountId; }
    void SetImageURL(const std::string& url) override { m_ImageURL = url; }
    void SetButton(int index, const std::wstring& title, ButtonCallback callback, int flags) override;
    void SetDefaultButton(const std::wstring& title, ButtonCallback callback, int flags) override;
    void SetDefaultButton(const TextKey& key, ButtonCallback callback) override;
    void SetAlternateButton(const std::wstring& title, ButtonCallback callback, int flags) override;
    void SetAlternateButton(const TextKey& key, ButtonCallback callback) override;
    void SetOtherButton(const std::wstring& title, ButtonCallback callback, int flags) override;
    void SetOtherButton(const TextKey& key, ButtonCallback callback) override;
    void SetMiscellaneousButton(const std::wstring& title, ButtonCallback callback, int flags) override;
    void SetMiscellaneousButton(const TextKey& key, ButtonCallback callback) override;
    void SetFocusButton(int button) override { m_FocusButton = button; }
    void SetCancelButton(int button) override { m_CancelButton = button; }
    void SetSuppressionSettingsKey(const std::wstring& key) override { m_SuppressionKey = key; }
    void SetSuppressionButton(const std::wstring& title, bool state) override;
    void SetDefaultTimeout(MessageBoxButton button) override;
    void SetTimer(uint32_t seconds, MessageBoxButton button) override;
    void SetBlockedForRemoteInput(bool blocked) override { m_BlockedForRemoteInput = blocked; }
    void SetSound(int sound) override { m_Sound = sound; }
    using IMessageBox::Show;
    // Sent only while a GUI process is reachable.
    void Show() override;
    // Without a reachable GUI (outside the GUI process): the timer button, else NoButton, at once.
    // Otherwise waits for the answer.
    MessageBoxButton ShowModal() override;
    void ShowModalAsync(ResultCallback callback) override;
    // Asks the GUI to close the box; the answer (or its cancellation) ends it here.
    void Close() override;
    bool IsShown() const override { return m_Shown.load(); }
    std::wstring GetText() const override { return {}; }
    void SetAdditionalCheckButtonTitle(const std::wstring&) override {}
    bool GetAdditionalCheckButtonState() const override { return false; }
    void SetAdditionalCheckButtonState(bool) override {}

    // The request as it goes to the GUI.
    rdhelper::BCommand BuildRequest(bool modal) const;
    // The reply callback: result 0 answered, 1 timed out, 2 cancelled.
    void MessageboxResponse(const rdhelper::BCommand& answer, uint32_t result);

protected:
    CIPCMessageBox();

private:
    struct Button {
        std::wstring title;
        std::optional<std::wstring> key;
        ButtonCallback callback;
    };

    void SetButtonTitle(int index, const std::wstring& title, ButtonCallback callback);
    void SetButtonKey(int index, const TextKey& key, ButtonCallback callback);
    // Whether the process can reach a GUI to show the box: it is the GUI or a GUI is connected.
    static bool CanReachGUI();
    // Sends the request; false without an IPC link. Throws std::bad_weak_ptr for a box that no
    // shared pointer owns.
    bool SendRequest(bool modal);
    // The answer of a box that cannot be shown: the timer button when a count-down is set.
    MessageBoxButton UnshownResult() const;

    std::wstring m_TitleText;
    std::wstring m_MessageText;
    int m_Sound = 0;
    std::vector<std::wstring> m_Replacements;
    std::optional<std::wstring> m_TitleKey;
    std::optional<std::wstring> m_MessageKey;
    int m_Icon = 0;
    std::array<Button, kButtonCount> m_Buttons;
    uint32_t m_TimerSeconds = 0;
    MessageBoxButton m_TimerButton = NoButton;
    int m_FocusButton = -1;
    int m_CancelButton = -1;
    std::wstring m_SuppressionKey;
    std::wstring m_SuppressionTitle;
    bool m_SuppressionState = false;
    bool m_BlockedForRemoteInput = false;
    std::shared_ptr<rdhelper::CEvent> m_ModalEvent;
    std::mutex m_ResultLock;
    int32_t m_Result = NoButton;
    ResultCallback m_ResultCallback;
    std::atomic<bool> m_Shown{false};
};

} // namespace rdshared
