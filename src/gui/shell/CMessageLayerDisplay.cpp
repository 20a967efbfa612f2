// Showing a server message: the ad hand-off, the display condition and type, placeholders, the
// message box with its buttons and timers, and automatic actions.
#include "gui/ads/CAdHandler.h"
#include "gui/shell/CMessageLayer.h"
#include "gui/shell/CRDMessageBoxHandlerGUI.h"
#include "gui/shell/GuiSingletons.h"
#include "gui/shell/MessageLayerState.h"

#include "core/Logging.h"
#include "core/OpenURL.h"
#include "gui/shell/LocalizedStrings.h"
#include "ipc/InterProcessBase.h"
#include "ipc/UserIdentity.h"
#include "settings/Settings.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"
#include "ui/kit/CMessageBoxImpl.h"

#include <boost/format.hpp>

#include <utility>

namespace rdgui {

using rdhelper::CButtonPropertiesType;
using rdhelper::LogLevel::Info;

namespace {

// The IDs the ad handler may take over, with the ad type it serves them as.
struct AdHandOff {
    int32_t messageId;
    int32_t adType;
    bool prepareTypeInfo;
};
constexpr AdHandOff kAdHandOffs[] = {{4, 2, true}, {5, 3, true}, {6, 1, false}, {14, 5, false}, {34, 8, false}};
constexpr int32_t kMessageWithOutcomes = 34;

const AdHandOff* FindAdHandOff(int32_t id)
{
    for (const AdHandOff& entry : kAdHandOffs)
        if (entry.messageId == id)
            return &entry;
    return nullptr;
}

void ReplaceFirst(std::wstring& text, const std::wstring& placeholder, const std::wstring& value)
{
    const std::size_t at = text.find(placeholder);
    if (at != std::wstring::npos)
        text.replace(at, placeholder.size(), value);
}

} // namespace

bool CMessageLayer::IsUnhandledResult(ShowMessageFromID_Result result) { return result != Shown && result != NotShown; }

std::wstring CMessageLayer::DontShowAgainKey(int32_t id) { return kDontShowAgainPrefix + std::to_wstring(id); }

int CMessageLayer::BoxButtonIndex(uint32_t buttonNumber)
{
    switch (buttonNumber) {
    case 1: return rdshared::IMessageBox::DefaultButton;
    case 2: return rdshared::IMessageBox::OtherButton;
    case 3: return rdshared::IMessageBox::AlternateButton;
    case 4: return rdshared::IMessageBox::MiscellaneousButton;
    default: return -1;
    }
}

CMessageLayer::ShowMessageFromID_Result CMessageLayer::ShowMessageFromID(int32_t id, const Placeholders& placeholders,
                                                                         const ResultCallback& callback,
                                                                         const GoneCallback& gone)
{
    return ShowFromID(id, placeholders, callback, true, gone);
}

CMessageLayer::ShowMessageFromID_Result CMessageLayer::ShowFromID(int32_t id, const Placeholders& placeholders,
                                                                  const ResultCallback& callback, bool offerToAds,
                                                                  const GoneCallback& gone)
{
    const auto goneNow = [&gone](ShowMessageFromID_Result result) {
        if (gone)
            gone();
        return result;
    };
    if (id < kFirstMessageId || id > kLastMessageId) {
        RD_LOG(Info, boost::wformat(L"MessageLayer.ShowMessageFromID: invalid message ID %1%") % id);
        return goneNow(InvalidId);
    }
    const AdHandOff* handOff = offerToAds ? FindAdHandOff(id) : nullptr;
    if (handOff) {
        const std::shared_ptr<CAdHandler> ads = CAdHandler::GetInstance();
        // The fallback shows the message the normal way and never offers it again, so a trigger
        // that calls it from inside the offer cannot start the round once more.
        CAdHandler::Callback fallback = [id, placeholders, callback] { ShowFromID(id, placeholders, callback, false); };
        if (handOff->prepareTypeInfo)
            ads->SetExtraInfo(handOff->adType, 1);
        const int adId = ads->GetAdIdForType(handOff->adType, false);
        if (id == kMessageWithOutcomes && callback) {
            ads->SetAdAction(adId, 0, [callback] { callback(CButtonPropertiesType::ActionConfirm, false); });
            ads->SetAdAction(adId, 1, [callback] { callback(CButtonPropertiesType::ActionDecline, false); });
        }
        if (ads->ShowAd(adId, true, true, std::move(fallback)))
            return goneNow(Shown);
    }
    std::optional<MessageParameters> message = GetStoredMessage(id);
    if (!message || !message->Valid)
        return goneNow(NotAvailable);
    ReplacePlaceholders(*message, placeholders);
    switch (ShowSpecific(*message, BuildDefaultPlaceholders(), callback, gone)) {
    case ShowOutcome::Shown: return Shown;
    case ShowOutcome::NotShown: return NotShown;
    case ShowOutcome::NoHandler: return NotAvailable;
    }
    return NotShown;
}

bool CMessageLayer::ShowSpecificMessage(MessageParameters& message, const Placeholders& placeholders,
                                        const ResultCallback& callback)
{
    return ShowSpecific(message, placeholders, callback) == ShowOutcome::Shown;
}

CMessageLayer::ShowOutcome CMessageLayer::ShowSpecific(MessageParameters& message, const Placeholders& placeholders,
                                                       const ResultCallback& callback, const GoneCallback& gone)
{
    // Every way out but a shown box leaves nothing open.
    const auto goneNow = [&gone](ShowOutcome outcome) {
        if (gone)
            gone();
        return outcome;
    };
    if (message.DisplayCondition == MessageParameters::NeverDisplay)
        return goneNow(ShowOutcome::NotShown);
    if (message.DisplayCondition == MessageParameters::DisplayWhenLinkedOrAdmin) {
        const auto link = rdshared::InterProcessSharedInstance.Get();
        if (!(link && link->IsConnectedToService()) && !rdhelper::IsCurrentUserInAdminGroup())
            return goneNow(ShowOutcome::NotShown);
    }
    ReplacePlaceholders(message, placeholders);
    switch (message.DisplayType) {
    case MessageParameters::MessageBox: {
        std::wstring key;
        if (message.DontShowAgainEnabled) {
            key = DontShowAgainKey(message.MessageId);
            const auto settings = rdshared::UserSettingsInstance.Get();
            if (settings && settings->GetBool(key))
                return goneNow(ShowOutcome::NotShown);
        }
        return ShowMessageBox(message.Title, message, key, message.Buttons, callback, gone)
                   ? ShowOutcome::Shown
                   : goneNow(ShowOutcome::NoHandler);
    }
    case MessageParameters::HostedBrowserDialog:
    case MessageParameters::HtaFile:
        return goneNow(ShowOutcome::Shown);
    case MessageParameters::AutoAction:
        RunAutoAction(message);
        return goneNow(ShowOutcome::Shown);
    default:
        return goneNow(ShowOutcome::NotShown);
    }
}

void CMessageLayer::ReplacePlaceholders(MessageParameters& message, const Placeholders& placeholders)
{
    for (const auto& [placeholder, value] : placeholders) {
        if (placeholder.empty())
            continue;
        for (std::wstring* text : {&message.Text, &message.Title, &message.BrowserUrl, &message.Text27,
                                   &message.Text22, &message.Text31})
            ReplaceFirst(*text, placeholder, value);
        for (auto& button : message.Buttons)
            ReplaceFirst(button.ActionParameter, placeholder, value);
    }
}

CMessageLayer::Placeholders CMessageLayer::BuildDefaultPlaceholders()
{
    const auto settings = rdshared::UserSettingsInstance.Get();
    const auto number = [&](const wchar_t* key) { return std::to_wstring(settings ? settings->GetInt(key) : 0); };
    return {
        {L"@@id@@", number(kClientIdKey)},
        {L"@@ic@@", number(rdhelper::Settings::kClientIC)},
        {L"@@lng@@", GetLocalizedWString(L"IDS_LNG")},
        {L"@@version@@", settings ? settings->GetString(rdhelper::Settings::kVersion) : std::wstring()},
        {L"@@companyname@@", std::wstring()},
    };
}

bool CMessageLayer::ShowMessageBox(const std::wstring& title, const MessageParameters& message, const std::wstring& key,
                                   const std::vector<CButtonPropertiesType::ButtonProperties>& buttons,
                                   const ResultCallback& callback, const GoneCallback& gone)
{
    CMessageBoxImpl box(title, message.Text, key);
    const std::shared_ptr<CRDMessageBoxHandlerGUI> handler = MessageBoxHandlerInstance.Get();
    if (!box.HasBox() || !handler) {
        RD_LOG(Info, boost::wformat(L"MessageLayer: message %1% cannot be shown, no message box handler") %
                         message.MessageId);
        return false;
    }
    std::map<int, uint32_t> actions;
    for (const auto& button : buttons) {
        std::function<void()> function = CreateButtonAction(button);
        const int index = BoxButtonIndex(button.ButtonNumber);
        if (index < 0) {
            RD_LOG(Info, L"Invalid Button ID. No Button displayed for this ID.");
            continue;
        }
        box.SetButton(index, button.Text, std::move(function), 2);
        actions[index] = button.Action;
        if (button.TimerSeconds != 0)
            box.SetTimer(button.TimerSeconds, index);
    }
    const int32_t id = message.MessageId;
    box.Show([actions, callback, gone, id](rdshared::IMessageBox::MessageBoxButton pressed, bool byTimer) {
        RD_LOG(Info, boost::wformat(L"MessageLayer: message %1%: button %2% pressed%3%") % id % int(pressed) %
                         (byTimer ? L" by its timer" : L""));
        OnMessageBoxResult(actions, callback, pressed, byTimer);
        if (gone)
            gone();
    });
    handler->AddMessageBox(box.GetBox());
    return true;
}

void CMessageLayer::OnMessageBoxResult(const std::map<int, uint32_t>& actions, const ResultCallback& callback,
                                       int button, bool byTimer)
{
    const auto found = actions.find(button);
    if (found != actions.end() && callback)
        callback(CButtonPropertiesType::ButtonAction(found->second), byTimer);
}

std::function<void()> CMessageLayer::CreateButtonAction(const CButtonPropertiesType::ButtonProperties& button)
{
    switch (button.Action) {
    case CButtonPropertiesType::ActionNone:
    case CButtonPropertiesType::ActionConfirm:
    case CButtonPropertiesType::ActionAcknowledge:
    case CButtonPropertiesType::ActionDecline:
        return {};
    case CButtonPropertiesType::ActionClose:
    case CButtonPropertiesType::ActionCancel:
    case CButtonPropertiesType::ActionLater:
        return [] {};
    case CButtonPropertiesType::ActionOpenUrl:
        return [url = button.ActionParameter] { OpenUrl(url); };
    case CButtonPropertiesType::ActionAuto:
        RD_LOG(Info, L"Action type \"Auto\" invalid for message box.");
        return {};
    default:
        RD_LOG(Info, L"invalid action type for message box.");
        return {};
    }
}

void CMessageLayer::RunAutoAction(const MessageParameters& message)
{
    if (message.Buttons.empty()) {
        RD_LOG(Info, L"No properties for auto action. Nothing done.");
        return;
    }
    const std::function<void()> function = CreateButtonAction(message.Buttons.front());
    if (!function) {
        RD_LOG(Info, L"Function for auto action is null. Nothing done.");
        return;
    }
    function();
}

void CMessageLayer::OpenUrl(const std::wstring& url)
{
    if (!IsValidUrl(url)) {
        RD_LOG(Info, L"URL is not valid. no browser window opened.");
        return;
    }
    // A link of the bare "www." form is a web address; the opener needs its scheme.
    rdhelper::OpenURLText(url.starts_with(L"www.") ? L"http://" + url : url);
}

} // namespace rdgui
