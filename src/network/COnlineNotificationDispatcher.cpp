#include "network/COnlineNotificationDispatcher.h"

#include "core/BCommand.h"
#include "core/Logging.h"
#include "core/ModuleType.h"
#include "core/WallClock.h"
#include "network/CSendCommandToMaster.h"
#include "network/InstantSupportCommandHandler.h"
#include "network/NetworkSingletons.h"
#include "session/ClientSettings.h"
#include "session/ClientSettingsKeys.h"

#include <boost/format.hpp>

#include <chrono>
#include <mutex>
#include <optional>
#include <utility>

namespace rdnetwork {

namespace {

namespace Keys = rdclientbase::ClientSettingsKeys;
using rdhelper::BCommand;
using rdhelper::LogLevel::Error;
using rdhelper::LogLevel::Info;

// Exactly `count` decimal digits from `text` at `offset`.
std::optional<int> Digits(const std::wstring& text, std::size_t offset, std::size_t count)
{
    int value = 0;
    for (std::size_t i = offset; i < offset + count; ++i) {
        if (i >= text.size() || text[i] < L'0' || text[i] > L'9')
            return std::nullopt;
        value = value * 10 + (text[i] - L'0');
    }
    return value;
}

// Seconds since 1970 of an undelimited ISO 8601 time in UTC, "yyyymmddThhmmss".
std::optional<int64_t> ParseTokenTime(const std::wstring& text)
{
    const std::size_t separator = text.find(L'T');
    if (separator == std::wstring::npos)
        return std::nullopt;
    const std::wstring date = text.substr(0, separator);
    const std::wstring time = text.substr(separator + 1);
    if (date.size() != 8 || time.size() != 6)
        return std::nullopt;
    const auto year = Digits(date, 0, 4), month = Digits(date, 4, 2), day = Digits(date, 6, 2);
    const auto hours = Digits(time, 0, 2), minutes = Digits(time, 2, 2), seconds = Digits(time, 4, 2);
    if (!year || !month || !day || !hours || !minutes || !seconds || *hours > 23 || *minutes > 59 || *seconds > 59)
        return std::nullopt;
    const std::chrono::year_month_day ymd{std::chrono::year(*year), std::chrono::month(unsigned(*month)),
                                          std::chrono::day(unsigned(*day))};
    if (!ymd.ok())
        return std::nullopt;
    const int64_t days = std::chrono::sys_days(ymd).time_since_epoch().count();
    return days * 86400 + *hours * 3600 + *minutes * 60 + *seconds;
}

void SetInt(rdhelper::ISettings& settings, const wchar_t* key, int32_t value)
{
    settings.SetProperty(key, value, false, rdhelper::ChangedByLogic);
}

BCommand OnlineNotification(uint32_t ownId, uint32_t notifyId)
{
    BCommand command(COnlineNotificationDispatcher::kNotificationType);
    command.SetParamU32(BCommand::ParamEncryptionMode, 0);
    command.SetParamU32(7, COnlineNotificationDispatcher::kOnlineNotificationSubCommand);
    command.SetParamU32(3, ownId);
    command.SetParamU32(6, notifyId);
    if (rdhelper::IsHostOrOrvatineModule())
        command.SetParamU8(37, 1);
    command.SetParamU8(BCommand::ParamCommandClass, COnlineNotificationDispatcher::kNotificationClass);
    return command;
}

} // namespace

std::shared_ptr<COnlineNotificationDispatcher> COnlineNotificationDispatcher::GetInstance()
{
    static std::mutex lock;
    static std::shared_ptr<COnlineNotificationDispatcher> instance;
    std::lock_guard held(lock);
    if (!instance)
        instance = Create({});
    return instance;
}

std::shared_ptr<COnlineNotificationDispatcher> COnlineNotificationDispatcher::Create(Links links)
{
    if (!links.sendToMaster)
        links.sendToMaster = &CSendCommandToMaster::SendBCommandToMaster;
    if (!links.utcNowMicroseconds)
        links.utcNowMicroseconds = &rdhelper::GetTimeOfDayMicroseconds;
    return std::shared_ptr<COnlineNotificationDispatcher>(new COnlineNotificationDispatcher(std::move(links)));
}

COnlineNotificationDispatcher::COnlineNotificationDispatcher(Links links) : m_links(std::move(links)) {}

COnlineNotificationDispatcher::~COnlineNotificationDispatcher() = default;

void COnlineNotificationDispatcher::ConnectSettings()
{
    const auto settings = ClientSettingsInstance.Get();
    if (!settings) {
        RD_LOG(Error, L"COnlineNotificationDispatcher::ConnectSettings(): no client settings");
        return;
    }
    m_loginConnection = settings->ConnectChanged(
        Keys::kIs_Logged_In, [weak = weak_from_this()](const std::wstring& key, bool value) {
            if (const auto self = weak.lock())
                self->OnLoginStateChanged(key, value);
        });
}

void COnlineNotificationDispatcher::OnLoginStateChanged(const std::wstring&, bool)
{
    const auto settings = ClientSettingsInstance.Get();
    if (!settings)
        return;
    const int32_t own = settings->GetInt(Keys::kRestore_Session_Own_TS_ID);
    if (!settings->GetBool(Keys::kIs_Logged_In))
        return;
    // A note written under another ID waits for the GUI's confirmation.
    if (own != 0 && own != settings->GetInt(rdhelper::Settings::kClientID))
        return;
    Send(false);
}

bool COnlineNotificationDispatcher::Send(bool waitForLogin)
{
    if (waitForLogin)
        m_waitForLogin = true;
    const auto settings = ClientSettingsInstance.Get();
    if (!settings)
        return false;

    const uint32_t clientId = static_cast<uint32_t>(settings->GetInt(rdhelper::Settings::kClientID));
    const uint32_t ownTsId = static_cast<uint32_t>(settings->GetInt(Keys::kRestore_Session_Own_TS_ID));
    const uint32_t own = ownTsId != 0 ? ownTsId : clientId;
    const int32_t doNotify = settings->GetInt(Keys::kRestore_Session_Do_Notify);
    const uint32_t notifyId = static_cast<uint32_t>(settings->GetInt(Keys::kRestore_Session_Notify_ID));

    bool sent = false;
    if (doNotify != 0 && notifyId != 0) {
        if (m_waitForLogin && !settings->GetBool(Keys::kIs_Logged_In))
            return false;
        if (own == 0 || clientId == 0)
            return false;
        BCommand notification = OnlineNotification(own, notifyId);
        // The note stays when nothing went out, so that the next login sends it.
        if (m_links.sendToMaster(notification, own) == 0) {
            RD_LOG(Error, boost::wformat(L"COnlineNotificationDispatcher::Send() RestoreSession: OnlineNotification "
                                         L"to %1% could not be sent") %
                              notifyId);
            return false;
        }
        RD_LOG(Info, L"COnlineNotificationDispatcher::Send() RestoreSession: OnlineNotification was sent to " +
                         std::to_wstring(notifyId));

        const int32_t instantSupportId = settings->GetInt(Keys::kRestore_Session_InstantSupport_Id);
        if (instantSupportId != 0) {
            if (const auto handler = InstantSupportCommandHandler::GetExistingInstance()) {
                RD_LOG(Info, boost::wformat(L"COnlineNotificationDispatcher::Send() Register InstantSupport-Id %1% "
                                            L"for reconnect") %
                                 instantSupportId);
                handler->SendProviderRegistrationAfterRemoteReboot(static_cast<uint32_t>(instantSupportId));
            } else {
                RD_LOG(Error, boost::wformat(L"COnlineNotificationDispatcher::Send() Couldn't register InstantSupport-Id "
                                             L"%1% for reconnect, InstantSupportCommandHandler is NULL") %
                                  instantSupportId);
            }
        }
        SetInt(*settings, Keys::kRestore_Session_Do_Notify, 0);
        sent = true;
    } else {
        if (notifyId == 0)
            return false;
        // The notification may still come.
        if (IsTokenValid())
            return false;
        SetInt(*settings, Keys::kRestore_Session_Notify_ID, 0);
        SetInt(*settings, Keys::kRestore_Session_Token, 0);
        settings->SetProperty(Keys::kRestore_Session_Token_Time, std::wstring(), false, rdhelper::ChangedByLogic);
    }
    SetInt(*settings, Keys::kRestore_Session_Own_TS_ID, 0);
    SetInt(*settings, Keys::kRestore_Session_WinSession_Id, -1);
    SetInt(*settings, Keys::kRestore_Session_InstantSupport_Id, 0);
    return sent;
}

bool COnlineNotificationDispatcher::IsTokenValid() const
{
    const auto settings = ClientSettingsInstance.Get();
    if (!settings)
        return false;
    const std::wstring text = settings->GetString(Keys::kRestore_Session_Token_Time);
    if (text.empty())
        return false;
    const std::optional<int64_t> made = ParseTokenTime(text);
    if (!made) {
        RD_LOG(Info, boost::wformat(L"COnlineNotificationDispatcher::Send: Invalid token time: %1%") % text);
        return false;
    }
    const int64_t nowSeconds = m_links.utcNowMicroseconds() / 1000000;
    return *made + kTokenLifetimeSeconds >= nowSeconds;
}

} // namespace rdnetwork
