#include "session/CIPCMessageBox.h"

#include "core/BCommand.h"
#include "core/CEvent.h"
#include "core/Logging.h"
#include "core/TextConversion.h"
#include "ipc/InterProcessBase.h"
#include "session/CTimedCallback.h"
#include "session/ClientSettingsKeys.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"

#include <map>

namespace rdshared {

namespace {

using rdhelper::BCommand;
using rdinterprocessbase::InterProcessBase;

std::atomic<uint32_t> g_NextBoxId{1};

constexpr int kTitleFormFlags = 2;
// "MsgBoxDefaultTimeout" as the client settings hold it when no settings object is there.
constexpr int32_t kDefaultTimeoutSeconds = 30;

const std::map<int, const wchar_t*>& StandardButtonKeys()
{
    static const std::map<int, const wchar_t*> keys = {
        {1, L"IDS_OK"},
        {2, L"IDS_CANCEL"},
        {3, L"IDS_FT_ALLOW"},
        {4, L"IDS_DENY"},
        {5, L"IDS_FT_BUTTON_OVERWRITE"},
        {6, L"IDS_FT_BUTTON_SKIP"},
        {7, L"IDS_FT_BUTTON_RESUME"},
        {8, L"IDS_FT_BUTTON_RETRY"},
        {9, L"IDS_FT_ALLOWALL"},
        {10, L"IDS_PROXY_SETTINGS"},
        {11, L"IDS_FT_BUTTON_OVERWRITEALL"},
        {12, L"IDS_SHOW_INFO"},
        {13, L"IDS_DISABLE"},
        {14, L"IDS_EXIT"},
        {15, L"IDS_SKIP_PASSWORD"},
        {16, L"IDS_DEFINE_PASSWORD"},
        {17, L"IDS_SHOW_SCREEN"},
        {18, L"IDS_REBOOT"},
        {19, L"IDS_LOGOFF"},
        {20, L"IDS_DELETE"},
        {21, L"IDS_BUDDY_CHAT_MENU_CONNECT"},
        {22, L"IDS_INSTALL_FULL"},
        {23, L"IDS_UPDATE"},
        {24, L"IDS_REMOVE"},
        {25, L"IDS_DECLINE"},
        {26, L"IDS_RESET"},
        {27, L"IDS_CLEAR_HISTORY"},
        {29, L"IDS_SAVE_AS"},
        {30, L"IDS_COPY_TO_CLIPBOARD"},
        {31, L"IDS_BUTTON_END_MEETING"},
        {32, L"IDS_BUTTON_LEAVE_MEETING"},
        {33, L"IDS_BUTTON_ACTIVATE"},
        {34, L"IDS_JOIN"},
        {35, L"IDS_ABORT"},
        {36, L"IDS_INSTALL"},
        {37, L"IDS_CONTINUE"},
        {38, L"IDS_BUTTON_END_REMOTECONTROL"},
        {39, L"IDS_BUTTON_LEAVE_REMOTECONTROL"},
        {40, L"IDS_APPLY"},
        {41, L"IDS_BUTTON_CLOSE_AND_REMOVE"},
        {42, L"IDS_BUTTON_RECONNECT"},
        {43, L"IDS_BUTTON_ABORT_FILETRANSFER"},
        {44, L"IDS_CLOSE_ALL"},
        {45, L"IDS_BUTTON_SWITCH"},
        {46, L"IDS_ACCEPT"},
        {47, L"IDS_YES"},
        {48, L"IDS_NO"},
    };
    return keys;
}

std::shared_ptr<InterProcessBase> Link()
{
    return InterProcessSharedInstance.Get();
}

} // namespace

CIPCMessageBox::CIPCMessageBox() : m_ModalEvent(std::make_shared<rdhelper::CEvent>(true))
{
    m_Category = CategoryIPC;
    m_Id = g_NextBoxId.fetch_add(1);
}

CIPCMessageBox::~CIPCMessageBox() = default;

std::optional<std::wstring> CIPCMessageBox::StandardButtonKey(int kind)
{
    const auto& keys = StandardButtonKeys();
    if (const auto found = keys.find(kind); found != keys.end())
        return std::wstring(found->second);
    return std::nullopt;
}

std::shared_ptr<IMessageBox> CIPCMessageBox::Create(const TextKey& title, const TextKey& message, int button0,
                                                    int button1, int button2, int button3, uint32_t timerSeconds,
                                                    MessageBoxButton timerButton)
{
    std::shared_ptr<CIPCMessageBox> box(new CIPCMessageBox());
    box->m_TitleKey = title.name;
    box->m_MessageKey = message.name;
    const int kinds[kButtonCount] = {button0, button1, button2, button3};
    for (int index = 0; index < kButtonCount; ++index) {
        if (kinds[index] == 0)
            continue;
        // The showing side localises the key, in the language of the user who sees the box.
        if (const auto key = StandardButtonKey(kinds[index]))
            box->SetButtonKey(index, TextKey(*key), {});
        else
            box->SetButtonTitle(index, L"Undefined", {});
    }
    box->SetTimer(timerSeconds, timerButton);
    return box;
}

void CIPCMessageBox::SetTitle(const std::wstring& title)
{
    m_TitleText = title;
    m_TitleKey.reset();
}

void CIPCMessageBox::SetTitle(const TextKey& key)
{
    m_TitleKey = key.name;
    m_TitleText.clear();
}

void CIPCMessageBox::SetMessage(const std::wstring& message)
{
    m_MessageText = message;
    m_MessageKey.reset();
}

void CIPCMessageBox::SetMessage(const TextKey& key)
{
    m_MessageKey = key.name;
    m_MessageText.clear();
}

void CIPCMessageBox::SetReplacements(const std::vector<std::wstring>& replacements)
{
    m_Replacements = replacements;
}

void CIPCMessageBox::AddReplacement(const std::wstring& replacement)
{
    m_Replacements.push_back(replacement);
}

void CIPCMessageBox::SetButtonTitle(int index, const std::wstring& title, ButtonCallback callback)
{
    Button& button = m_Buttons[index];
    button.title = title;
    button.key.reset();
    button.callback = std::move(callback);
}

void CIPCMessageBox::SetButtonKey(int index, const TextKey& key, ButtonCallback callback)
{
    Button& button = m_Buttons[index];
    button.key = key.name;
    button.title.clear();
    button.callback = std::move(callback);
}

void CIPCMessageBox::SetButton(int index, const std::wstring& title, ButtonCallback callback, int)
{
    switch (index) {
    case DefaultButton: SetDefaultButton(title, std::move(callback), kTitleFormFlags); break;
    case AlternateButton: SetAlternateButton(title, std::move(callback), kTitleFormFlags); break;
    case OtherButton: SetOtherButton(title, std::move(callback), kTitleFormFlags); break;
    case MiscellaneousButton: SetMiscellaneousButton(title, std::move(callback), kTitleFormFlags); break;
    default: break;
    }
}

void CIPCMessageBox::SetDefaultButton(const std::wstring& title, ButtonCallback callback, int)
{
    SetButtonTitle(DefaultButton, title, std::move(callback));
}

void CIPCMessageBox::SetDefaultButton(const TextKey& key, ButtonCallback callback)
{
    SetButtonKey(DefaultButton, key, std::move(callback));
}

void CIPCMessageBox::SetAlternateButton(const std::wstring& title, ButtonCallback callback, int)
{
    SetButtonTitle(AlternateButton, title, std::move(callback));
}

void CIPCMessageBox::SetAlternateButton(const TextKey& key, ButtonCallback callback)
{
    SetButtonKey(AlternateButton, key, std::move(callback));
}

void CIPCMessageBox::SetOtherButton(const std::wstring& title, ButtonCallback callback, int)
{
    SetButtonTitle(OtherButton, title, std::move(callback));
}

void CIPCMessageBox::SetOtherButton(const TextKey& key, ButtonCallback callback)
{
    SetButtonKey(OtherButton, key, std::move(callback));
}

void CIPCMessageBox::SetMiscellaneousButton(const std::wstring& title, ButtonCallback callback, int)
{
    SetButtonTitle(MiscellaneousButton, title, std::move(callback));
}

void CIPCMessageBox::SetMiscellaneousButton(const TextKey& key, ButtonCallback callback)
{
    SetButtonKey(MiscellaneousButton, key, std::move(callback));
}

void CIPCMessageBox::SetSuppressionButton(const std::wstring& title, bool state)
{
    m_SuppressionTitle = title;
    m_SuppressionState = state;
}

void CIPCMessageBox::SetDefaultTimeout(MessageBoxButton button)
{
    const auto settings = UserSettingsInstance.Get();
    const int32_t seconds = settings ? settings->GetInt(rdclientbase::ClientSettingsKeys::kMsgBoxDefaultTimeout) : kDefaultTimeoutSeconds;
    SetTimer(uint32_t(seconds), button);
}

void CIPCMessageBox::SetTimer(uint32_t seconds, MessageBoxButton button)
{
    m_TimerSeconds = seconds;
    m_TimerButton = button;
}

BCommand CIPCMessageBox::BuildRequest(bool modal) const
{
    BCommand request(RequestType, BCommand::ClassIpcControl);
    const auto link = Link();
    request.SetParamU32(ParamBoxId, m_Id);
    request.SetParamU32(ParamAnswerProcessType, link ? link->GetOwnProcessType() : 0);
    request.SetParamBool(ParamModal, modal);
    if (m_TitleKey)
        request.SetParamString(ParamTitleKey, *m_TitleKey);
    else
        request.SetParamString(ParamTitle, m_TitleText);
    if (m_MessageKey)
        request.SetParamString(ParamMessageKey, *m_MessageKey);
    else
        request.SetParamString(ParamMessage, m_MessageText);
    request.SetParamInt32(ParamSound, m_Sound);
    if (!m_Replacements.empty())
        request.AddParamVector(ParamReplacements, m_Replacements,
                               [](const std::wstring& text) { return rdhelper::WStringToUtf16Buffer(text, false); });
    request.SetParamInt32(ParamIcon, m_Icon);
    request.SetParamU32(ParamAccountId, m_AccountId);
    if (!m_ImageURL.empty())
        request.SetParamByteString(ParamImageURL, m_ImageURL);
    for (int index = 0; index < kButtonCount; ++index) {
        const Button& button = m_Buttons[index];
        if (!button.title.empty())
            request.SetParamString(uint8_t(ParamButtonTitle0 + index), button.title);
        else if (button.key)
            request.SetParamString(uint8_t(ParamButtonKey0 + index), *button.key);
    }
    if (m_FocusButton != -1)
        request.SetParamInt32(ParamFocusButton, m_FocusButton);
    if (m_CancelButton != -1)
        request.SetParamInt32(ParamCancelButton, m_CancelButton);
    if (m_TimerSeconds != 0) {
        request.SetParamU32(ParamTimerSeconds, m_TimerSeconds);
        request.SetParamInt32(ParamTimerButton, m_TimerButton);
    }
    if (m_BlockedForRemoteInput)
        request.SetParamBool(ParamBlockRemoteInput, true);
    if (!m_SuppressionKey.empty())
        request.SetParamString(ParamSuppressionKey, m_SuppressionKey);
    if (!m_SuppressionTitle.empty())
        request.SetParamString(ParamSuppressionTitle, m_SuppressionTitle);
    if (m_SuppressionState)
        request.SetParamBool(ParamSuppressionState, true);
    return request;
}

bool CIPCMessageBox::CanReachGUI()
{
    const auto link = Link();
    if (!link)
        return false;
    return link->GetOwnProcessType() == InterProcessBase::ProcessTypeGUI ||
           (link->GetDestinationMask(true) & InterProcessBase::ProcessTypeGUI) != 0;
}

CIPCMessageBox::MessageBoxButton CIPCMessageBox::UnshownResult() const
{
    return m_TimerSeconds != 0 ? m_TimerButton : NoButton;
}

bool CIPCMessageBox::SendRequest(bool modal)
{
    std::shared_ptr<CIPCMessageBox> self(weak_from_this()); // throws std::bad_weak_ptr
    const auto link = Link();
    if (!link)
        return false;
    BCommand request = BuildRequest(modal);
    m_Idle = false;
    // Shown before the send: the answer may come back before SendCommand returns.
    m_Shown = true;
    // Without a count-down the box waits for its user as long as it takes; the reply then ends
    // only with its answer, or with its cancellation when the GUI leaves.
    const uint32_t timeout = m_TimerSeconds != 0 ? m_TimerSeconds + kAnswerGraceSeconds : 0;
    link->SendCommand(
        request, InterProcessBase::ProcessTypeGUI,
        [self](const std::shared_ptr<BCommand>& answer, uint32_t result) {
            self->MessageboxResponse(answer ? *answer : BCommand(), result);
        },
        timeout, false);
    return true;
}

void CIPCMessageBox::Show()
{
    if (!CanReachGUI())
        return;
    SendRequest(false);
}

CIPCMessageBox::MessageBoxButton CIPCMessageBox::ShowModal()
{
    if (!CanReachGUI())
        return UnshownResult();
    {
        std::lock_guard lock(m_ResultLock);
        m_Result = NoButton;
        m_ResultCallback = {};
    }
    m_ModalEvent->Reset();
    if (!SendRequest(true))
        return NoButton;
    m_ModalEvent->Wait(rdhelper::CEvent::NoTimeout);
    std::lock_guard lock(m_ResultLock);
    return MessageBoxButton(m_Result);
}

void CIPCMessageBox::ShowModalAsync(ResultCallback callback)
{
    {
        std::lock_guard lock(m_ResultLock);
        m_ResultCallback = callback;
    }
    if (CanReachGUI()) {
        SendRequest(true);
        return;
    }
    if (callback)
        callback(UnshownResult(), m_TimerSeconds != 0);
}

void CIPCMessageBox::Close()
{
    const auto link = Link();
    if (!link)
        return;
    BCommand request(RequestType, BCommand::ClassIpcControl);
    request.SetParamU32(ParamBoxId, m_Id);
    request.SetParamBool(ParamCloseRequest, true);
    link->SendCommand(request, InterProcessBase::ProcessTypeGUI, {}, 0, false);
}

void CIPCMessageBox::MessageboxResponse(const BCommand& answer, uint32_t result)
{
    int32_t button = NoButton;
    bool afterTimeout = false;
    ButtonCallback pressed;
    if (result == rdclientbase::CallbackFailed) {
        RD_LOG(rdhelper::LogLevel::Info, L"CIPCMessageBox::MessageboxResponse() canceled");
    } else if (result == rdclientbase::CallbackTimedOut) {
        RD_LOG(rdhelper::LogLevel::Info, L"CIPCMessageBox::MessageboxResponse() timeout");
        afterTimeout = true;
    } else {
        // An answer that names no button presses none.
        if (const auto named = answer.GetParamInt32(ParamResponseButton); named.length)
            button = named.value;
        if (button >= 0 && button < kButtonCount)
            pressed = m_Buttons[button].callback;
    }
    if (pressed)
        pressed();
    ResultCallback callback;
    {
        std::lock_guard lock(m_ResultLock);
        m_Result = button;
        callback = m_ResultCallback;
    }
    // Ended before the callback runs, so that the box can be shown again from it.
    m_Shown = false;
    m_Idle = true;
    if (callback)
        callback(MessageBoxButton(button), afterTimeout);
    else
        m_ModalEvent->Set(rdhelper::CEvent::Signalled, true);
}

} // namespace rdshared
