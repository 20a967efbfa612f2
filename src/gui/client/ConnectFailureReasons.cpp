#include "gui/client/ConnectFailureReasons.h"

#include "core/Logging.h"
#include "core/TextConversion.h"
#include "core/WallClock.h"
#include "gui/shell/LocalizedStrings.h"
#include "gui/shell/GuiSingletons.h"
#include "gui/shell/CRDMessageBoxHandlerGUI.h"
#include "ipc/InterProcessBase.h"
#include "session/CConnectParam.h"
#include "gui/client/ShowConnectionStatus.h"
#include "ui/kit/ShowOkMessageBox.h"

#include <boost/format.hpp>

#include <array>
#include <ctime>

namespace rdgui {

namespace {

// What the reason's text puts in place of its placeholder.
enum class Argument { None, PartnerId, UnknownReason, BlockEnd };

struct Reason {
    const wchar_t* word;
    const wchar_t* key;
    Argument argument;
    bool keepAlive;
};

// A block reason is "TimeoutBlock", one separator and the seconds the block still lasts.
constexpr std::wstring_view kBlockWord = L"TimeoutBlock";
constexpr std::size_t kBlockSecondsOffset = kBlockWord.size() + 1;
constexpr const wchar_t* kBlockTimePattern = L"%H:%M";
constexpr std::size_t kBlockTimeTextMax = 1000;

// In the order the reasons are compared; the first match wins.
constexpr std::array<Reason, 23> kReasons{{
    {L"LoggedOut", L"IDS_STATUS_MSG_NOROUTE_LoggedOut", Argument::None, false},
    {L"KeepAliveLost", L"IDS_STATUS_MSG_NOROUTE_KeepAliveLost", Argument::None, true},
    {L"KeepAliveInactive", L"IDS_STATUS_MSG_NOROUTE_KeepAliveInactive", Argument::None, true},
    {L"KeepAliveTimeout", L"IDS_STATUS_MSG_NOROUTE_KeepAliveTimeout", Argument::None, true},
    {L"DenyIncoming", L"IDS_STATUS_MSG_NOROUTE_DenyIncoming", Argument::None, false},
    {L"ConnectFailed", L"IDS_STATUS_MSG_NOROUTE_ConnectFailed", Argument::None, false},
    {L"IdNotFound", L"IDS_STATUS_MSG_NOROUTE_IdNotFound", Argument::PartnerId, false},
    {L"MeetingIdNotFound", L"IDS_STATUS_MSG_NOROUTE_MeetingIdNotFound", Argument::PartnerId, false},
    {L"MeetingOver", L"IDS_STATUS_MSG_NOROUTE_MEETING_OVER", Argument::None, false},
    {L"NoServer", L"IDS_STATUS_MSG_NOROUTE_NoServer", Argument::None, false},
    {L"WrongPassword", L"IDS_STATUS_MSG_NOROUTE_WrongPassword", Argument::None, false},
    {L"SmartAccessDenied", L"IDS_STATUS_MSG_NOROUTE_QC_DENIED", Argument::UnknownReason, false},
    {L"TimeoutBlock", L"IDS_STATUS_MSG_NOROUTE_TimeoutBlock", Argument::BlockEnd, false},
    {L"NoMachineAvailable", L"IDS_STATUS_MSG_NOROUTE_NoMachineAvailable", Argument::None, false},
    {L"ControlIDNotFound", L"IDS_STATUS_MSG_NOROUTE_ControlIDNotFound", Argument::None, false},
    {L"NoControlSupport", L"IDS_STATUS_MSG_NOROUTE_NoControlSupport", Argument::None, false},
    {L"MeetingIncompatibleVersion", L"IDS_STATUS_MSG_NOROUTE_Meeting_IncompatibleVersion", Argument::None, false},
    {L"ConnectAlreadyJoined", L"IDS_OUTGOING_CONNECTION_ON_MEETING_ALREADYJOINED", Argument::None, false},
    {L"UnknownSupportSessionID", L"IDS_STATUS_MSG_NOROUTE_UnknownSupportSessionID", Argument::None, false},
    {L"InvalidSupporterID", L"IDS_STATUS_MSG_NOROUTE_InvalidSupporterID", Argument::None, false},
    {L"InvalidCustomerID", L"IDS_STATUS_MSG_NOROUTE_InvalidCustomerID", Argument::None, false},
    {L"SessionExpired", L"IDS_STATUS_MSG_NOROUTE_SessionExpired", Argument::None, false},
    {L"SessionClosed", L"IDS_STATUS_MSG_NOROUTE_SessionClosed", Argument::None, false},
}};

bool Matches(const Reason& entry, const std::wstring& reason)
{
    if (entry.argument == Argument::BlockEnd)
        return reason.compare(0, kBlockWord.size(), kBlockWord) == 0;
    return reason == entry.word;
}

const Reason* Find(const std::wstring& reason)
{
    for (const Reason& entry : kReasons)
        if (Matches(entry, reason))
            return &entry;
    return nullptr;
}

// The localised text with %1% replaced; empty (logged) when the text does not take it.
std::wstring Formatted(const std::wstring& text, const std::wstring& argument)
{
    try {
        return (boost::wformat(text) % argument).str();
    } catch (const boost::io::format_error& error) {
        rdhelper::LogException(L"CLoginClient::DisplayConnectErrorMessage()", error);
        return {};
    }
}

// The first "%H:%M" of the text becomes the local time of the block's end; the text stays as it
// is when that time cannot be had.
std::wstring WithBlockEnd(std::wstring text, const std::wstring& reason, int64_t nowSeconds)
{
    const std::size_t at = text.find(kBlockTimePattern);
    if (at == std::wstring::npos)
        return text;
    const std::time_t end = static_cast<std::time_t>(nowSeconds + ConnectFailureReasons::BlockDelaySeconds(reason));
    std::tm local{};
    if (!localtime_r(&end, &local))
        return text;
    std::array<wchar_t, kBlockTimeTextMax> written{};
    const std::size_t length = std::wcsftime(written.data(), written.size(), kBlockTimePattern, &local);
    if (length == 0)
        return text;
    return text.replace(at, std::wstring_view(kBlockTimePattern).size(), written.data(), length);
}

} // namespace

std::wstring ConnectFailureReasons::KeyFor(const std::wstring& reason)
{
    const Reason* entry = Find(reason);
    return entry ? entry->key : kUnknownKey;
}

bool ConnectFailureReasons::IsKeepAliveKind(const std::wstring& reason)
{
    const Reason* entry = Find(reason);
    return entry ? entry->keepAlive : true;
}

int64_t ConnectFailureReasons::BlockDelaySeconds(const std::wstring& reason)
{
    if (reason.size() <= kBlockSecondsOffset)
        return kBlockMarginSeconds;
    return int64_t(rdhelper::WStringToInt(reason.substr(kBlockSecondsOffset), 0)) + kBlockMarginSeconds;
}

ConnectFailureReasons::Message ConnectFailureReasons::MessageFor(const std::wstring& reason,
                                                                 const std::wstring& partnerId, int64_t nowSeconds)
{
    const Reason* entry = Find(reason);
    if (!entry)
        return {GetLocalizedWString(kUnknownKey), true};
    const std::wstring text = GetLocalizedWString(entry->key);
    switch (entry->argument) {
    case Argument::PartnerId:
        return {Formatted(text, partnerId), entry->keepAlive};
    case Argument::UnknownReason:
        return {Formatted(text, GetLocalizedWString(L"IDS_STATUS_MSG_NOROUTE_REASON_UNKNOWN")), entry->keepAlive};
    case Argument::BlockEnd:
        return {WithBlockEnd(text, reason, nowSeconds), entry->keepAlive};
    case Argument::None:
        break;
    }
    return {text, entry->keepAlive};
}

void ConnectFailureReasons::DisplayConnectErrorMessage(const std::wstring& reason, const rdshared::CConnectParam& params)
{
    const Message message = MessageFor(reason, params.PartnerText, rdhelper::GetTimeOfDayMicroseconds() / 1000000);
    const auto handler = MessageBoxHandlerInstance.Get();
    // During start-up and shut-down there is nobody to tell.
    if (!rdshared::InterProcessSharedInstance.Get() || !MainWindowInstance.Get() || !handler)
        return;
    rdshared::ShowConnectionStatus(kStatusKey, message.text, {}, message.keepAlive ? kLevelKeepAlive : kLevelFailure);
    ShowOkMessageBox(handler, Formatted(GetLocalizedWString(kStatusKey), message.text),
                     GetLocalizedWString(kBoxTitleKey));
}

} // namespace rdgui
