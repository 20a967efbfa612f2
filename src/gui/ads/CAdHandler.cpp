#include "gui/ads/CAdHandler.h"

#include "core/CThread.h"
#include "core/LogRepeatLimiter.h"
#include "core/Logging.h"
#include "core/ModuleType.h"
#include "core/PercentEncoding.h"
#include "core/SystemInfo.h"
#include "core/TextConversion.h"
#include "core/ThreadHelpers.h"
#include "gui/ads/AdDisplay.h"
#include "gui/shell/CMessageLayer.h"
#include "ipc/CDeadlineTimer.h"
#include "ipc/CIOService.h"
#include "session/ClientSettingsKeys.h"
#include "session/HelperFuncs.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"
#include "ui/kit/CMainThreadCall.h"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/asio/error.hpp>
#include <boost/algorithm/string/trim.hpp>
#include <boost/format.hpp>
#include <json/json.h>

#include <algorithm>
#include <chrono>
#include <sstream>

namespace rdgui {

namespace {

using rdhelper::LogLevel::Error;
using rdhelper::LogLevel::Info;
using rdhelper::LogLevel::Verbose;
using rdhelper::LogLevel::Warning;

// The settings of the operating system's name and version in the list request.
constexpr const wchar_t* kOsNameSetting = L"Ad_OperatingSystemName";
constexpr const wchar_t* kOsVersionSetting = L"Ad_OperatingSystemVersion";
constexpr const wchar_t* kDefaultOsName = L"OSX";
constexpr std::size_t kShownAnswerBytes = 25;
constexpr std::size_t kMaxLoggedUrl = 256;

std::mutex& InstanceLock()
{
    static std::mutex lock;
    return lock;
}

std::shared_ptr<CAdHandler>& InstanceSlot()
{
    static std::shared_ptr<CAdHandler> handler;
    return handler;
}

rdhelper::LogRepeatLimiter& Limiter()
{
    static rdhelper::LogRepeatLimiter limiter([] { return std::wstring(L"AdHandler"); });
    return limiter;
}

std::wstring Field(const std::wstring& text) { return rdclientbase::HelperFuncs::LogField(text, kMaxLoggedUrl); }

std::wstring SettingText(const wchar_t* key)
{
    const auto settings = rdshared::UserSettingsInstance.Get();
    return settings && settings->HasProperty(key) ? settings->GetString(key) : std::wstring();
}

int SettingInt(const wchar_t* key)
{
    const auto settings = rdshared::UserSettingsInstance.Get();
    return settings ? settings->GetInt(key) : 0;
}

std::wstring DisplayPositionsOfEdition()
{
    if (rdhelper::IsHostModule())
        return L"[ 1, 2, 3, 8, 9 ]";
    if (rdhelper::IsOrvatineModule())
        return L"[ 1, 2, 3, 7, 8 ]";
    if (rdhelper::IsPelloquinModule())
        return L"[ 2, 3, 5 ]";
    return L"[ 1, 2, 3, 4, 5, 6, 7, 8, 9, 10 ]";
}

// An absolute https address with a host.
bool IsHttpsUrl(const std::wstring& url)
{
    constexpr std::wstring_view scheme = L"https://";
    if (url.size() <= scheme.size() || !boost::algorithm::istarts_with(url, scheme))
        return false;
    const wchar_t first = url[scheme.size()];
    if (first == L'/' || first == L'?' || first == L'#' || first == L':')
        return false;
    for (wchar_t c : url)
        if (c <= 0x20 || c == 0x7f)
            return false;
    return true;
}

} // namespace

CAdHandler::Links CAdHandler::Links::Defaults()
{
    Links links;
    links.factory = [](uint32_t id, const std::wstring& url, int32_t dp) { return CreateAdDisplay(id, url, dp); };
    links.messageText = [](int id) { return CMessageLayer::GetMessageText(id); };
    links.requestMessage = [](int id, bool force) { CMessageLayer::RequestMessage(id, force); };
    links.subscribe = [](const std::shared_ptr<IMasterMessageHandler>& handler) {
        return CMessageLayer::Subscribe(handler, kListMessageId, false);
    };
    links.ioService = rdhelper::CIOService::GetIOService();
    return links;
}

std::shared_ptr<CAdHandler> CAdHandler::GetInstance()
{
    std::lock_guard lock(InstanceLock());
    if (!InstanceSlot())
        InstanceSlot() = Create(Links::Defaults());
    return InstanceSlot();
}

void CAdHandler::SetInstance(std::shared_ptr<CAdHandler> handler)
{
    std::lock_guard lock(InstanceLock());
    InstanceSlot() = std::move(handler);
}

std::shared_ptr<CAdHandler> CAdHandler::Create(Links links)
{
    auto handler = std::make_shared<CAdHandler>(std::move(links));
    if (handler->m_links.subscribe)
        handler->m_registration = handler->m_links.subscribe(handler);
    handler->OnTimerExpired(false);
    return handler;
}

void CAdHandler::Stop(const std::shared_ptr<CAdHandler>& handler)
{
    if (handler)
        handler->Shutdown();
}

CAdHandler::CAdHandler(Links links)
    : m_links(std::move(links))
    , m_moduleNumber(int(rdhelper::GetModuleType()))
    , m_version(SettingText(L"Version"))
    , m_osName([] {
        const std::wstring set = SettingText(kOsNameSetting);
        return set.empty() ? std::wstring(kDefaultOsName) : set;
    }())
    , m_osVersion([] {
        const std::wstring set = SettingText(kOsVersionSetting);
        return set.empty() ? rdhelper::GetOSVersionString() : set;
    }())
    , m_language(rdshared::GetUILanguage())
    , m_clientId(SettingInt(rdclientbase::ClientSettingsKeys::kClientIdOfSession))
    , m_displayPositions(DisplayPositionsOfEdition())
{
    for (int position = 1; position <= 10; ++position)
        m_openedPositions[position] = false;
}

CAdHandler::~CAdHandler() = default;

void CAdHandler::OnTimerExpired(bool aborted)
{
    if (aborted)
        return;
    if (m_refreshHours.load() <= 0)
        return;
    RequestAdMessage();
    ArmTimer();
}

void CAdHandler::ArmTimer()
{
    const int hours = m_refreshHours.load();
    if (hours <= 0 || !m_links.ioService)
        return;
    // The timer is held only by its wait, so that nothing of it outlives the I/O service; the
    // handler keeps it weakly to cancel it.
    auto timer = std::make_shared<rdhelper::CDeadlineTimer>(*m_links.ioService);
    timer->ExpiresAfter(std::chrono::hours(std::min(hours, kMaxRefreshHours)));
    {
        std::lock_guard lock(m_timerLock);
        if (const auto previous = m_timer.lock())
            previous->Cancel();
        if (m_stopping.load())
            return;
        m_timer = timer;
        timer->AsyncWait([self = shared_from_this(), timer](const boost::system::error_code& error) {
            self->OnTimerExpired(error == boost::asio::error::operation_aborted);
        });
    }
}

void CAdHandler::RequestAdMessage()
{
    const auto settings = rdshared::UserSettingsInstance.Get();
    if (!m_enabled.load() || !settings || !settings->GetBool(rdclientbase::ClientSettingsKeys::kIs_Logged_In) ||
        settings->GetInt(rdclientbase::ClientSettingsKeys::kClientIdOfSession) == 0)
        return;
    if (m_links.requestMessage)
        m_links.requestMessage(kListMessageId, true);
}

void CAdHandler::OnMessageReceived(int messageId)
{
    if (messageId != kListMessageId)
        return;
    if (UpdateBaseUrl())
        StartListRequest();
}

bool CAdHandler::UpdateBaseUrl()
{
    const std::wstring text = m_links.messageText ? m_links.messageText(kListMessageId) : std::wstring();
    if (text == kNoRetry) {
        m_enabled.store(false);
        return false;
    }
    std::lock_guard lock(m_urlLock);
    if (text == m_baseUrl)
        return !text.empty();
    // Only an https address is fetched; anything else leaves the list as it was.
    if (!text.empty() && !IsHttpsUrl(text)) {
        RD_LOG_LIMITED(Limiter(), L"list address refused", Warning,
                       boost::wformat(L"Kovark: list address refused, it is no https URL: \"%1%\"") % Field(text));
        return false;
    }
    m_baseUrl = text;
    return !text.empty();
}

std::string CAdHandler::ListUrl() const
{
    std::wstring base;
    {
        std::lock_guard lock(m_urlLock);
        base = m_baseUrl;
    }
    if (base.empty())
        return {};
    // The query is made alone and appended: nothing in the server's address is read as a pattern.
    using rdhelper::PercentEncodeWide;
    std::wostringstream query;
    query << L"language=" << PercentEncodeWide(m_language) << L"&rdModul=" << m_moduleNumber
          << L"&rdVersion=" << PercentEncodeWide(m_version) << L"&os=" << PercentEncodeWide(m_osName)
          << L"&osVersion=" << PercentEncodeWide(m_osVersion) << L"&accId=" << 0 << L"&clientId=" << m_clientId
          << L"&cType=" << m_connectionType.load() << L"&dps=" << PercentEncodeWide(m_displayPositions)
          << L"&jVer=" << 2 << L"&oem=" << L"" << L"&canupdate=" << 0;
    const wchar_t separator = base.find(L'?') == std::wstring::npos ? L'?' : L'&';
    return rdhelper::WStringToUtf8(base + separator + query.str());
}

void CAdHandler::StartListRequest()
{
    std::lock_guard lock(m_requestLock);
    if (m_requestRunning)
        return;
    if (m_listThread)
        m_listThread->Join();
    m_listThread = std::make_shared<rdhelper::CThread>([self = shared_from_this()] { self->ListRequestThreadRun(); });
    m_requestRunning = true;
    m_listThread->Start();
}

void CAdHandler::ListRequestThreadRun()
{
    rdhelper::SetThreadName(kThreadName);
    RD_LOG(Verbose, std::wstring(kThreadName));
    std::shared_ptr<rdhelper::CThread> thread;
    {
        std::lock_guard lock(m_requestLock);
        thread = m_listThread;
    }
    const auto stopped = [this, &thread] { return m_stopping.load() || (thread && thread->IsStopRequested()); };
    const auto finish = [this] {
        std::lock_guard lock(m_requestLock);
        m_requestRunning = false;
    };
    if (stopped())
        return;
    const std::string url = ListUrl();
    if (url.empty()) {
        finish();
        return;
    }
    std::wstring base;
    {
        std::lock_guard lock(m_urlLock);
        base = m_baseUrl;
    }
    std::shared_ptr<ListRequester> requester;
    {
        std::lock_guard lock(m_requesterLock);
        requester = m_requester;
    }
    if (requester) {
        std::string body;
        const int result = requester->Fetch(url, body);
        CloseAllAds(true);
        if (result != 0) {
            const wchar_t* ending = result == 2   ? L" timed out."
                                    : result == 3 ? L" uses an unsupported protocol."
                                                  : L" failed.";
            RD_LOG_LIMITED(Limiter(), L"list communication", Warning,
                           L"Communication with " + Field(base) + ending);
        } else if (body.size() > kMaxAnswerBytes) {
            RD_LOG_LIMITED(Limiter(), L"list too long", Warning,
                           boost::wformat(L"Kovark: Received answer is longer than %1% bytes.") % kMaxAnswerBytes);
        } else {
            ParseListAnswer(body);
            if (stopped())
                return;
            ProcessPendingTriggers();
        }
    }
    if (stopped())
        return;
    ArmTimer();
    finish();
}

void CAdHandler::CloseAllAds(bool keepOpen)
{
    std::map<int, std::shared_ptr<AdDisplay>> taken;
    {
        std::unique_lock lock(m_registryLock);
        taken.swap(m_registry);
    }
    std::map<int, std::shared_ptr<AdDisplay>> kept;
    for (auto& [id, page] : taken) {
        if (!page->IsShowing())
            continue;
        if (keepOpen) {
            page->SetToBeDeleted();
            kept.emplace(id, page);
        } else {
            page->Close();
        }
    }
    std::unique_lock lock(m_registryLock);
    m_registry.merge(kept);
}

void CAdHandler::ParseListAnswer(const std::string& rawAnswer)
{
    std::wstring base;
    {
        std::lock_guard lock(m_urlLock);
        base = m_baseUrl;
    }
    if (rawAnswer.empty()) {
        RD_LOG(Info, L"Kovark: Received answer is empty.");
        return;
    }
    const std::string answer = boost::algorithm::trim_copy(rawAnswer);
    if (answer.empty() || answer.front() != '{' || answer.back() != '}') {
        const std::string shown = answer.substr(0, kShownAnswerBytes);
        RD_LOG_LIMITED(Limiter(), L"list answer not valid", Warning,
                       boost::wformat(L"Kovark: Received answer is not valid. Request url: %1% - Answer: \"%2%%3%\"") %
                           Field(base) % Field(rdhelper::Utf8ToWString(shown)) %
                           (answer.size() > kShownAnswerBytes ? L"..." : L""));
        return;
    }
    bool failed = false;
    const auto logUrl = [&] { RD_LOG(Info, boost::wformat(L"Kovark: Request url was %1%") % Field(base)); };
    Json::Value root;
    {
        Json::CharReaderBuilder builder;
        builder["collectComments"] = false;
        builder["stackLimit"] = 64;
        const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        std::string errors;
        if (!reader->parse(answer.data(), answer.data() + answer.size(), &root, &errors) || !root.isObject()) {
            RD_LOG_LIMITED(Limiter(), L"list answer not parsed", Warning, L"Kovark: Answer cannot be parsed.");
            logUrl();
            return;
        }
    }
    if (root["validHours"].isInt()) {
        m_refreshHours.store(root["validHours"].asInt());
    } else {
        RD_LOG(Info, L"Kovark: Cannot get valid duration from answer.");
        failed = true;
    }
    if (root["loadTimeout_msec"].isInt()) {
        m_loadTimeout.store(root["loadTimeout_msec"].asInt());
    } else {
        RD_LOG(Info, L"Kovark: Cannot get timeout value from answer.");
        failed = true;
    }
    const Json::Value& ads = root["ads"];
    if (!ads.isArray()) {
        RD_LOG(Info, L"Kovark: No list found.");
        logUrl();
        return;
    }
    if (m_stopping.load())
        return;
    std::map<int, std::shared_ptr<AdDisplay>> pages;
    std::vector<std::shared_ptr<AdTrigger>> triggers;
    const std::vector<std::string>& keys = AdTrigger::KeyNames();
    const Json::ArrayIndex count = std::min<Json::ArrayIndex>(ads.size(), Json::ArrayIndex(kMaxEntries));
    for (Json::ArrayIndex i = 0; i < count; ++i) {
        const Json::Value& entry = ads[i];
        if (!entry.isObject())
            continue;
        const Json::Value& dp = entry["dp"];
        const Json::Value& url = entry["url"];
        if (!dp.isInt() || dp.asInt() < 1 || dp.asInt() > 10 || !url.isString())
            continue;
        const std::wstring pageUrl = rdhelper::Utf8ToWString(url.asString());
        // A page is only ever an https address.
        if (!IsHttpsUrl(pageUrl))
            continue;
        const int id = int(++m_adIdCounter);
        const std::shared_ptr<AdDisplay> page = m_links.factory ? m_links.factory(uint32_t(id), pageUrl, dp.asInt())
                                                                : nullptr;
        if (!page)
            continue;
        pages.emplace(id, page);
        const Json::Value& kindValue = entry["trigger"];
        const int kind = kindValue.isUInt() ? int(std::min(kindValue.asUInt(), 1000u)) : 0;
        if (kind < 1 || kind > 5)
            continue;
        auto trigger = std::make_shared<AdTrigger>(kind, id);
        for (int key = 0; key < int(keys.size()); ++key)
            if (entry[keys[std::size_t(key)]].isInt())
                trigger->SetCondition(key, entry[keys[std::size_t(key)]].asInt());
        triggers.push_back(std::move(trigger));
    }
    {
        std::unique_lock lock(m_registryLock);
        m_registry.merge(pages);
    }
    {
        std::lock_guard lock(m_triggerLock);
        m_triggers.swap(triggers);
    }
    if (failed)
        logUrl();
}

int CAdHandler::SetExtraInfo(int type, int value)
{
    switch (type) {
    case 0:
    case 11:
        RD_LOG(Warning, boost::wformat(L"Kovark: extra info for type %1%") % type);
        return 0;
    case 1:
    case 7:
        m_alternativeA.store(value != 0);
        return 0;
    case 5:
    case 6:
        m_alternativeB.store(value != 0);
        return 0;
    case 2:
    case 3: {
        const int connectionType = type == 2 ? 1 : 2;
        if (m_connectionType.exchange(connectionType) == connectionType)
            return 0;
        std::unique_lock lock(m_registryLock);
        for (const auto& [id, page] : m_registry)
            if (page->GetDisplayPosition() == 2 || page->GetDisplayPosition() == 3)
                page->SetUrlParameter(L"ctype", std::to_wstring(connectionType));
        return 0;
    }
    case 9: {
        std::unique_lock lock(m_registryLock);
        for (const auto& [id, page] : m_registry)
            if (page->GetDisplayPosition() == 9) {
                page->SetUrlParameter(L"rdVersion", m_version);
                page->SetUrlParameter(L"rdModul", std::to_wstring(m_moduleNumber));
                page->SetUrlParameter(L"hasmajorupdate", L"");
                page->SetUrlParameter(L"hasminorupdate", L"");
            }
        return 0;
    }
    default:
        return 0;
    }
}

bool CAdHandler::IsVariant(int32_t type) const
{
    if (type == 1 || type == 7)
        return m_alternativeA.load();
    if (type == 5 || type == 6)
        return m_alternativeB.load();
    return false;
}

int CAdHandler::GetAdIdForType(int type, bool requireLoaded)
{
    if (type == 0 || type == 11) {
        RD_LOG(Warning, boost::wformat(L"Kovark: requesting type %1%") % type);
        return 0;
    }
    if (type == 1 && m_alternativeA.load())
        type = 7;
    else if (type == 5)
        type = 5 + (m_alternativeB.load() ? 1 : 0);
    std::shared_lock lock(m_registryLock);
    for (const auto& [id, page] : m_registry)
        if (page->GetDisplayPosition() == type && !page->IsToBeDeleted())
            return !requireLoaded || page->IsLoaded() ? id : 0;
    return 0;
}

std::shared_ptr<AdDisplay> CAdHandler::FindAd(int id) const
{
    std::shared_lock lock(m_registryLock);
    const auto found = m_registry.find(id);
    return found == m_registry.end() ? nullptr : found->second;
}

void CAdHandler::SetAdAction(int id, int index, Callback callback)
{
    if (const auto page = FindAd(id))
        page->SetCallback(index, std::move(callback));
}

bool CAdHandler::ShowAd(int id, bool show, bool load, Callback onDone)
{
    const std::shared_ptr<AdDisplay> page = FindAd(id);
    if (!page || page->IsToBeDeleted())
        return false;
    if (load && show) {
        {
            std::lock_guard lock(m_openedLock);
            if (m_openedPositions[page->GetDisplayPosition()])
                return true;
        }
        return page->LoadAndShow(std::move(onDone));
    }
    return page->Show(show);
}

void CAdHandler::SetDisplayPositionOpened(int displayPosition, bool value)
{
    std::lock_guard lock(m_openedLock);
    m_openedPositions[displayPosition] = value;
}

int CAdHandler::GetCurrentValue(int key) const
{
    const auto found = m_currentValues.find(key);
    return found == m_currentValues.end() ? 0 : found->second;
}

int CAdHandler::TryTrigger(int kind, bool open)
{
    std::lock_guard lock(m_triggerLock);
    if (m_triggers.empty()) {
        m_pendingTriggerKinds[kind] = true;
        return 0;
    }
    int failed = 0;
    for (const auto& trigger : m_triggers) {
        if (trigger->Kind() != kind || !trigger->IsFulfilled(*this))
            continue;
        if (!open)
            return trigger->AdId();
        if (ShowAd(trigger->AdId(), true, true, {}))
            return trigger->AdId();
        failed = trigger->AdId();
    }
    return failed;
}

void CAdHandler::ProcessPendingTriggers()
{
    // Without a main loop (a helper process, a test) it runs where it is called.
    if (CMainThreadCall::GetLoop() && !CMainThreadCall::IsMainThread()) {
        CMainThreadCall::Post([self = shared_from_this()] { self->ProcessPendingTriggers(); });
        return;
    }
    for (int kind = 1; kind <= 5; ++kind)
        if (m_pendingTriggerKinds[kind] && TryTrigger(kind, true) != 0)
            m_pendingTriggerKinds[kind] = false;
}

void CAdHandler::OnSessionEnded(int durationSeconds, int startType, int mode)
{
    if (CMainThreadCall::GetLoop() && !CMainThreadCall::IsMainThread()) {
        CMainThreadCall::Post([self = shared_from_this(), durationSeconds, startType, mode] {
            self->OnSessionEnded(durationSeconds, startType, mode);
        });
        return;
    }
    std::lock_guard lock(m_sessionEndLock);
    m_currentValues[2] = durationSeconds;
    m_currentValues[1] = FromTConnectionStartType(startType);
    m_currentValues[0] = FromTConnectionMode(mode);
    TryTrigger(kTriggerSessionEnd, true);
}

int CAdHandler::FromTConnectionMode(int mode)
{
    switch (mode) {
    case 1: return 1;
    case 5: return 2;
    case 6: return 3;
    case 7: return 4;
    case 8: return 5;
    case 9: return 6;
    case 10: return 7;
    default:
        RD_LOG(Info, boost::wformat(L"AdTriggerConnectionMode::FromTConnectionMode: Cannot convert from %1%") % mode);
        return 0;
    }
}

int CAdHandler::FromTConnectionStartType(int startType)
{
    if (startType >= 1 && startType <= 8)
        return startType;
    RD_LOG(Info, boost::wformat(L"AdTriggerConnectionStart::FromTConnectionStartType: Cannot convert from %1%") %
                     startType);
    return 0;
}

void CAdHandler::Shutdown()
{
    m_refreshHours.store(0);
    m_stopping.store(true);
    {
        std::lock_guard lock(m_timerLock);
        if (const auto timer = m_timer.lock())
            timer->Cancel();
    }
    std::shared_ptr<rdhelper::CThread> thread;
    {
        std::lock_guard lock(m_requestLock);
        thread = std::move(m_listThread);
        // No request starts after this.
        m_requestRunning = true;
    }
    // Cancelled first, so that a fetch under way ends.
    std::shared_ptr<ListRequester> requester;
    {
        std::lock_guard lock(m_requesterLock);
        requester = m_requester;
    }
    if (thread) {
        thread->RequestStop();
        if (requester)
            requester->Cancel();
        thread->Join();
    }
    CloseAllAds(false);
    {
        std::lock_guard lock(m_triggerLock);
        m_triggers.clear();
    }
    if (requester)
        requester->Cancel();
    m_registration.disconnect();
}

void CAdHandler::SetListRequester(std::shared_ptr<ListRequester> requester)
{
    std::lock_guard lock(m_requesterLock);
    m_requester = std::move(requester);
}

void CAdHandler::WaitForListRequest()
{
    std::shared_ptr<rdhelper::CThread> thread;
    {
        std::lock_guard lock(m_requestLock);
        thread = m_listThread;
    }
    if (thread)
        thread->Join();
}

std::vector<uint32_t> CAdHandler::AdIds() const
{
    std::vector<uint32_t> ids;
    std::shared_lock lock(m_registryLock);
    for (const auto& [id, page] : m_registry)
        ids.push_back(uint32_t(id));
    return ids;
}

const std::vector<std::string>& AdTrigger::KeyNames()
{
    static const std::vector<std::string> names = {"connectiontype",   "connectionstart", "sessiondurationinsec",
                                                   "idledurationinsec", "startuptype",     "maximizetype"};
    return names;
}

bool AdTrigger::IsFulfilled(const CAdHandler& handler) const
{
    if (m_adId == 0)
        return false;
    for (const auto& [key, required] : m_conditions) {
        const int current = handler.GetCurrentValue(key);
        // The durations need at least the value, the others exactly it.
        if (key == 2 || key == 3 ? current < required : current != required)
            return false;
    }
    return true;
}

} // namespace rdgui
