// The message layer's requests, parsing, store and subscribers; showing is in
// CMessageLayerDisplay.cpp.
#include "gui/shell/CMessageLayer.h"

#include "core/BCommand.h"
#include "core/LogRepeatLimiter.h"
#include "core/Logging.h"
#include "core/ModuleType.h"
#include "core/SystemInfo.h"
#include "gui/shell/LocalizedStrings.h"
#include "gui/shell/CMainWindow.h"
#include "gui/shell/GuiSingletons.h"
#include "gui/shell/IMasterMessageHandler.h"
#include "gui/shell/MessageLayerState.h"
#include "ipc/InterProcessBase.h"
#include "settings/Settings.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"

#include <boost/format.hpp>
#include <boost/signals2/signal.hpp>

#include <exception>
#include <utility>

namespace rdgui {

using rdhelper::BCommand;
using rdhelper::LogLevel::Critical;
using rdhelper::LogLevel::Info;
using rdhelper::LogLevel::Verbose;

namespace messagelayer {

State& GetState()
{
    static State state;
    return state;
}

thread_local bool t_holdsLayerLock = false;

LayerLock::LayerLock() : m_reentered(t_holdsLayerLock)
{
    if (!m_reentered) {
        GetState().layerLock.lock();
        t_holdsLayerLock = true;
    }
}

LayerLock::~LayerLock()
{
    if (!m_reentered) {
        t_holdsLayerLock = false;
        GetState().layerLock.unlock();
    }
}

} // namespace messagelayer

using messagelayer::GetState;

namespace {

constexpr std::size_t kMaxNotificationsPerEmission = 64;

bool IsStoredId(int32_t id)
{
    return id >= CMessageLayer::kFirstMessageId && id <= CMessageLayer::kLastMessageId;
}

std::wstring ReadText(const BCommand& command, uint8_t id) { return command.GetParamString(id).value; }

int32_t ReadInt(const BCommand& command, uint8_t id) { return int32_t(command.GetParamU32(id).value); }

bool ReadFlag(const BCommand& command, uint8_t id) { return command.GetParamBool(id).value; }

bool TextsWithinBound(const MessageParameters& message)
{
    const auto fits = [](const std::wstring& text) { return text.size() <= CMessageLayer::kMaxTextLength; };
    for (const std::wstring* text : {&message.Text, &message.Title, &message.BrowserUrl, &message.Text27,
                                     &message.Text22, &message.Text31})
        if (!fits(*text))
            return false;
    for (const auto& button : message.Buttons)
        if (!fits(button.Text) || !fits(button.ActionParameter))
            return false;
    return true;
}

std::shared_ptr<rdhelper::ISettings> LayerSettings() { return rdshared::UserSettingsInstance.Get(); }

} // namespace

void CMessageLayer::ConvertLineBreaks(std::wstring& text)
{
    std::size_t at = 0;
    while ((at = text.find(L"\\n", at)) != std::wstring::npos)
        text.replace(at, 2, 1, L'\n');
}

std::wstring CMessageLayer::GetModuleCode(uint32_t moduleType)
{
    static const std::map<uint32_t, std::wstring> codes = {
        {2, L"QS"}, {3, L"QJ"},  {4, L"HO"},  {5, L"PV"},  {6, L"FV"},  {10, L"PQ"},
        {11, L"PJ"}, {12, L"CH"}, {17, L"M"}, {23, L"RS"}, {24, L"CF"},
    };
    const auto found = codes.find(moduleType);
    return found == codes.end() ? std::wstring() : found->second;
}

bool CMessageLayer::IsValidUrl(const std::wstring& url)
{
    for (const wchar_t* prefix : {L"http://", L"www.", L"https://"})
        if (url.starts_with(prefix))
            return true;
    return false;
}

bool CMessageLayer::IsValidMessage(const MessageParameters& message)
{
    if (message.DisplayType < MessageParameters::MessageBox || message.DisplayType > MessageParameters::DataOnly)
        return false;
    const auto inSize = [](int32_t value) { return value >= 1 && value <= kMaxBrowserSize; };
    if (message.DisplayType == MessageParameters::HostedBrowserDialog &&
        (!IsValidUrl(message.BrowserUrl) || !inSize(message.BrowserHeight) || !inSize(message.BrowserWidth)))
        return false;
    for (const auto& button : message.Buttons)
        if (button.Action == rdhelper::CButtonPropertiesType::ActionOpenUrl && !IsValidUrl(button.ActionParameter))
            return false;
    if (message.DisplayType == MessageParameters::DataOnly && message.Text.empty())
        return false;
    return true;
}

void CMessageLayer::GetMessageParametersFromBCommand(const BCommand& command, MessageParameters& message)
{
    message = MessageParameters();
    message.Text = ReadText(command, kParamText);
    message.Title = ReadText(command, kParamTitle);
    message.BrowserUrl = ReadText(command, kParamBrowserUrl);
    message.Text27 = ReadText(command, kParamText27);
    message.Text22 = ReadText(command, kParamText22);
    ConvertLineBreaks(message.Text);
    ConvertLineBreaks(message.Title);
    ConvertLineBreaks(message.Text22);
    message.MessageId = ReadInt(command, kParamMessageId);
    message.DisplayType = ReadInt(command, kParamDisplayType);
    message.SuppressImmediateDisplay = ReadFlag(command, kParamSuppressImmediateDisplay);
    try {
        auto buttons = command.GetParamVector(kParamButtons, rdhelper::CButtonPropertiesType::Decode);
        if (buttons.length != 0 && !buttons.value.empty())
            message.Buttons = std::move(buttons.value);
    } catch (const std::exception& e) {
        RD_LOG_LIMITED(GetState().log, L"button properties", Critical,
                       std::wstring(L"CMessageLayer::GetMessageParametersFromBCommand(): ") +
                           L"Caught exception while retrieving ButtonProperties: " +
                           std::wstring(e.what(), e.what() + std::char_traits<char>::length(e.what())));
    }
    message.Value29 = ReadInt(command, kParamValue29);
    message.DontShowAgainEnabled = ReadFlag(command, kParamDontShowAgain);
    message.Text31 = ReadText(command, kParamText31);
    message.BrowserHeight = ReadInt(command, kParamBrowserHeight);
    message.BrowserWidth = ReadInt(command, kParamBrowserWidth);
    message.DisplayCondition = ReadInt(command, kParamDisplayCondition);
    message.Valid = IsValidMessage(message);
}

std::optional<MessageParameters> CMessageLayer::Accept(const BCommand& command, const wchar_t* where)
{
    auto& log = GetState().log;
    if (command.GetParamU32(kParamMessageId).length == 0) {
        RD_LOG_LIMITED(log, L"no message id", Info,
                       std::wstring(where) == L"SaveMessage" ? std::wstring(L"Message id was not set.")
                                                             : std::wstring(L"Message id not set in DisplayBCommandMessage()"));
        return std::nullopt;
    }
    MessageParameters message;
    GetMessageParametersFromBCommand(command, message);
    if (!IsStoredId(message.MessageId)) {
        RD_LOG_LIMITED(log, L"message id out of range", Info,
                       boost::wformat(L"MessageLayer: message id %1% out of range, dropped") % message.MessageId);
        return std::nullopt;
    }
    if (!TextsWithinBound(message)) {
        RD_LOG_LIMITED(log, L"message text too long", Info,
                       boost::wformat(L"MessageLayer: message %1% has a text over %2% characters, dropped") %
                           message.MessageId % kMaxTextLength);
        return std::nullopt;
    }
    if (!message.Valid) {
        RD_LOG_LIMITED(log, L"invalid message", Info,
                       std::wstring(where) == L"SaveMessage"
                           ? (boost::wformat(L"Message with id %1% was invalid") % message.MessageId).str()
                           : (boost::wformat(L"Invalid message in DisplayBCommandMessage(). Message ID %1%") %
                              message.MessageId)
                                 .str());
        return std::nullopt;
    }
    return message;
}

void CMessageLayer::SaveMessage(const BCommand& command)
{
    const std::optional<MessageParameters> message = Accept(command, L"SaveMessage");
    if (!message)
        return;
    {
        std::lock_guard lock(GetState().storeLock);
        GetState().store[message->MessageId] = *message;
    }
    RD_LOG(Verbose, boost::wformat(L"MessageLayer: Received and saved message with ID %1%") % message->MessageId);
    Notify(message->MessageId);
}

void CMessageLayer::Notify(int32_t id)
{
    auto& state = GetState();
    const messagelayer::LayerLock lock;
    // A subscriber that saves a message from inside its call would emit again on this thread: its
    // ID waits for the running emission to end instead, so the mutex is not taken twice and the
    // calls do not nest without bound.
    state.pendingNotifications.push_back(id);
    if (lock.Reentered())
        return;
    std::size_t emitted = 0;
    while (!state.pendingNotifications.empty()) {
        const int32_t next = state.pendingNotifications.front();
        state.pendingNotifications.pop_front();
        if (++emitted > kMaxNotificationsPerEmission) {
            RD_LOG_LIMITED(state.log, L"notification loop", Info,
                           L"MessageLayer: subscribers keep saving messages, further notifications dropped");
            state.pendingNotifications.clear();
            break;
        }
        const auto found = state.signals.find(next);
        if (found != state.signals.end())
            (*found->second)(next);
    }
}

bool CMessageLayer::IsMessageAvailable(int32_t id)
{
    std::lock_guard lock(GetState().storeLock);
    const auto found = GetState().store.find(id);
    return found != GetState().store.end() && found->second.Valid;
}

std::wstring CMessageLayer::GetMessageText(int32_t id)
{
    std::lock_guard lock(GetState().storeLock);
    const auto found = GetState().store.find(id);
    return found != GetState().store.end() && found->second.Valid ? found->second.Text : std::wstring();
}

std::optional<MessageParameters> CMessageLayer::GetStoredMessage(int32_t id)
{
    std::lock_guard lock(GetState().storeLock);
    const auto found = GetState().store.find(id);
    if (found == GetState().store.end())
        return std::nullopt;
    return found->second;
}

void CMessageLayer::RequestMessage(int32_t id, bool force)
{
    if (!IsStoredId(id)) {
        RD_LOG_LIMITED(GetState().log, L"request id out of range", Info,
                       boost::wformat(L"MessageLayer: no request for message id %1%, out of range") % id);
        return;
    }
    {
        std::lock_guard lock(GetState().storeLock);
        auto& store = GetState().store;
        const auto found = store.find(id);
        if (!force && found != store.end() && found->second.Valid)
            return;
        // Before the request goes out: a reply on the IPC thread may come before this one goes on.
        store[id] = MessageParameters();
    }
    const auto settings = LayerSettings();
    BCommand request(kRequestType, BCommand::ClassAccount);
    request.SetParamU32(kRequestParamId, uint32_t(id));
    request.SetParamString(kRequestParamLanguage, GetLocalizedWString(L"IDS_LNG"));
    request.SetParamString(kRequestParamCountry, rdhelper::GetCountryCode());
    request.SetParamU32(kRequestParamClientId, settings ? uint32_t(settings->GetInt(kClientIdKey)) : 0);
    request.SetParamString(kRequestParamVersion, settings ? settings->GetString(rdhelper::Settings::kVersion) : L"");
    request.SetParamString(kRequestParamModule, GetModuleCode(rdhelper::GetModuleType()));
    const auto link = rdshared::InterProcessSharedInstance.Get();
    if (!link) {
        RD_LOG(Info, boost::wformat(L"MessageLayer: no link to the service, message %1% not requested") % id);
        return;
    }
    RD_LOG(Verbose, boost::wformat(L"MessageLayer: requesting message %1%") % id);
    link->SendCommand(request, rdinterprocessbase::InterProcessBase::ProcessTypeService,
                      [](const std::shared_ptr<BCommand>& answer, uint32_t result) {
                          DisplayBCommandMessage(answer, result);
                      },
                      kRequestTimeoutSeconds, false);
}

void CMessageLayer::RequestStartupMessages()
{
    if (rdhelper::IsPelloquinModule())
        RequestMessage(39, false);
    RequestMessage(1, false);
    if (rdhelper::IsPelloquinModule() && !rdhelper::HasCustomDesign())
        RequestMessage(33, false);
    RequestMessage(34, false);
    if (rdhelper::IsFullVersionModule())
        RequestMessage(36, false);
}

void CMessageLayer::RequestSessionMessages(int32_t value)
{
    if (value == 0 || value == kNoSessionMessages)
        return;
    RequestMessage(6, false);
    RequestMessage(14, false);
}

void CMessageLayer::DisplayBCommandMessage(const std::shared_ptr<BCommand>& command, uint32_t result)
{
    if (result == kReplyCanceled) {
        RD_LOG(Info, L"CMessageLayer::DisplayBCommandMessage(): canceled");
        return;
    }
    if (result == kReplyTimedOut) {
        RD_LOG(Info, L"Timeout for master message.");
        return;
    }
    if (!command)
        return;
    std::optional<MessageParameters> message = Accept(*command, L"DisplayBCommandMessage");
    if (!message)
        return;
    const auto mode = command->GetParamU32(kParamMode);
    if (mode.length == 0)
        return;
    if (mode.value == kModeSave) {
        SaveMessage(*command);
    } else if (mode.value == kModeDisplay) {
        if (!message->SuppressImmediateDisplay)
            ShowSpecificMessage(*message, BuildDefaultPlaceholders(), {});
    } else {
        RD_LOG_LIMITED(GetState().log, L"invalid mode", Info, std::wstring(L"Invalid message mode for Master message."));
    }
}

boost::signals2::connection CMessageLayer::Subscribe(const std::shared_ptr<IMasterMessageHandler>& handler, int32_t id,
                                                     bool requestIfMissing)
{
    const std::weak_ptr<IMasterMessageHandler> weak = handler;
    auto& state = GetState();
    const messagelayer::LayerLock lock;
    auto& signal = state.signals[id];
    if (!signal)
        signal = std::make_shared<messagelayer::State::Signal>();
    boost::signals2::connection connection = signal->connect([weak](int messageId) {
        if (const auto alive = weak.lock())
            alive->OnMessageReceived(messageId);
    });
    if (IsMessageAvailable(id)) {
        // From inside a subscriber's call the running emission would be entered again: the new
        // subscriber is not called at once there.
        if (!lock.Reentered())
            (*signal)(id);
    } else if (requestIfMissing) {
        RequestMessage(id, false);
    }
    return connection;
}

void CMessageLayer::OnLoginSettingChanged()
{
    const auto settings = LayerSettings();
    if (settings && settings->GetBool(kLoggedInKey) && settings->GetInt(kClientIdKey) != 0)
        RequestStartupMessages();
}

void CMessageLayer::OnAccountLoginStateChanged(int32_t state)
{
    if (state == kAccountLoggedIn)
        RequestMessage(42, false);
}

void CMessageLayer::Init()
{
    RD_LOG(Verbose, L"CMessageLayer::Init");
    auto& state = GetState();
    const auto settings = LayerSettings();
    std::vector<boost::signals2::scoped_connection> connections;
    if (settings) {
        // The slots end with the main window's logic when there is one.
        const std::shared_ptr<CMainWindow> window = MainWindowInstance.Get();
        const std::weak_ptr<CMainWindow> tracked = window;
        const bool tracking = window != nullptr;
        const auto slot = [tracked, tracking](const std::wstring&, const rdhelper::PropertyValue&) {
            if (tracking && tracked.expired())
                return;
            OnLoginSettingChanged();
        };
        connections.emplace_back(settings->ConnectChanged(kLoggedInKey, rdhelper::ISettings::ChangedSlot(slot)));
        connections.emplace_back(settings->ConnectChanged(kClientIdKey, rdhelper::ISettings::ChangedSlot(slot)));
    }
    {
        std::lock_guard lock(state.connectionsLock);
        state.settingConnections = std::move(connections);
    }
    OnLoginSettingChanged();
}

void CMessageLayer::ResetForTesting()
{
    auto& state = GetState();
    {
        std::lock_guard lock(state.connectionsLock);
        state.settingConnections.clear();
    }
    {
        const messagelayer::LayerLock lock;
        state.signals.clear();
        state.pendingNotifications.clear();
    }
    {
        std::lock_guard lock(state.storeLock);
        state.store.clear();
    }
    state.log.Flush();
}

} // namespace rdgui
