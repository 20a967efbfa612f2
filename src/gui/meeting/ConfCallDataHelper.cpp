#include "gui/meeting/ConfCallDataHelper.h"

#include "core/BCommand.h"
#include "core/Logging.h"
#include "core/RunTimeClock.h"
#include "gui/host/SessionManagerServer.h"
#include "gui/shell/LocalizedStrings.h"
#include "gui/widgets/ConferenceCommands.h"
#include "gui/widgets/RDWidgetAudioConferenceModel.h"
#include "ipc/InterProcessBase.h"
#include "session/CTimedCallback.h"
#include "session/ClientSettingsKeys.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"
#include "ui/kit/RDLocale.h"

#include <boost/format.hpp>

namespace rdgui {

namespace {

using rdhelper::BCommand;
namespace conf = conference;

constexpr uint32_t kServiceDestination = 1;
constexpr uint32_t kRequestTimeoutSeconds = 10;
constexpr uint32_t kControlSessionNumberRequested = 66;
constexpr const wchar_t* kContext = L"ConfCallDataHelper";
enum { kName, kCode, kNumber, kCharge };

ConfCallDataHelper::Links DefaultLinks()
{
    ConfCallDataHelper::Links links;
    links.now = [] { return static_cast<uint32_t>(rdhelper::GetMonotonicSeconds()); };
    links.send = [](BCommand& request, ConfCallDataHelper::Reply reply) {
        const auto link = rdshared::InterProcessSharedInstance.Get();
        if (!link) {
            reply(BCommand(), rdclientbase::CallbackFailed);
            return;
        }
        link->SendCommand(
            request, kServiceDestination,
            [reply = std::move(reply)](const std::shared_ptr<BCommand>& answer, uint32_t result) {
                reply(answer ? *answer : BCommand(), result);
            },
            kRequestTimeoutSeconds, false);
    };
    links.announceSessionNumberRequest = [] {
        if (const auto manager = SessionManagerServer::FindInstance())
            manager->SendControlToAll(kControlSessionNumberRequested, 1);
    };
    links.loggedIn = [] {
        const auto settings = rdshared::UserSettingsInstance.Get();
        return settings && settings->GetBool(rdclientbase::ClientSettingsKeys::kIs_Logged_In);
    };
    links.lastCountry = [] {
        const auto settings = rdshared::UserSettingsInstance.Get();
        return settings ? settings->GetInt(rdshared::UserSettingsKeys::Last_Tel_Conf_Country) : 0;
    };
    links.localeDialCode = [] { return RDLocale::countryCode(); };
    return links;
}

// A cache older than a day, or stamped in the future (the clock's 32 bits wrapped), starts again.
bool Expired(uint32_t now, uint32_t& stamp)
{
    if (now - stamp > ConfCallDataHelper::kMaxAgeSeconds || now < stamp) {
        stamp = now;
        return true;
    }
    return false;
}

} // namespace

std::shared_ptr<ConfCallDataHelper> ConfCallDataHelper::Create() { return Create(DefaultLinks()); }

std::shared_ptr<ConfCallDataHelper> ConfCallDataHelper::Create(Links links)
{
    return std::shared_ptr<ConfCallDataHelper>(new ConfCallDataHelper(std::move(links)));
}

ConfCallDataHelper::ConfCallDataHelper(Links links)
    : m_links(std::move(links)), m_countryNames(RDWidgetAudioConferenceModel::CountryNames())
{
}

void ConfCallDataHelper::RequestDataIfNeeded()
{
    {
        std::lock_guard held(m_markLock);
        if (!m_dialText.empty())
            return;
    }
    if (!m_links.loggedIn())
        return;
    RequestSessionNumber();
    RequestTelephoneList();
}

void ConfCallDataHelper::RequestSessionNumber()
{
    std::wstring cached;
    {
        std::lock_guard held(m_numberLock);
        if (Expired(m_links.now(), m_numberStamp))
            m_number.clear();
        cached = m_number;
    }
    if (!cached.empty()) {
        SetSessionNumber(cached);
        return;
    }
    if (m_numberInFlight.exchange(true))
        return;
    BCommand request = conf::MakeMasterRequest(conf::kMasterWhatSessionNumber);
    const std::weak_ptr<ConfCallDataHelper> weak = weak_from_this();
    m_links.send(request, [weak](const BCommand& answer, uint32_t result) {
        if (const auto self = weak.lock())
            self->OnSessionNumberAnswer(answer, result);
    });
    m_links.announceSessionNumberRequest();
}

void ConfCallDataHelper::RequestTelephoneList()
{
    std::vector<Entry> cached;
    {
        std::lock_guard held(m_listLock);
        if (Expired(m_links.now(), m_listStamp))
            m_list.clear();
        cached = m_list;
    }
    if (!cached.empty()) {
        SetTelephoneList(std::move(cached));
        return;
    }
    if (m_listInFlight.exchange(true))
        return;
    BCommand request = conf::MakeMasterRequest(conf::kMasterWhatCountryTable);
    const std::weak_ptr<ConfCallDataHelper> weak = weak_from_this();
    m_links.send(request, [weak](const BCommand& answer, uint32_t result) {
        if (const auto self = weak.lock())
            self->OnTelephoneListAnswer(answer, result);
    });
}

void ConfCallDataHelper::OnSessionNumberAnswer(const BCommand& answer, uint32_t result)
{
    m_numberInFlight.store(false);
    if (result != rdclientbase::CallbackAnswered) {
        RD_LOG(100, L"ConfCallDataHelper: Session number not received from master Server. Timeout/Canceled");
        Reset();
        return;
    }
    const auto number = answer.GetParamString(conf::kParamMasterSessionNumber);
    if (!number.length) {
        RD_LOG(100, L"ConfCallDataHelper: No data for session number received from master server.");
        Reset();
        return;
    }
    SetSessionNumber(number.value);
}

void ConfCallDataHelper::OnTelephoneListAnswer(const BCommand& answer, uint32_t result)
{
    m_listInFlight.store(false);
    rdhelper::ParamResult<std::vector<Entry>> list;
    try {
        list = answer.GetParamVector(conf::kParamMasterCountryTable, rdhelper::DeserializeCountryPhoneData);
    } catch (const std::exception& e) {
        rdhelper::LogException(kContext, e);
        Reset();
        return;
    }
    if (result != rdclientbase::CallbackAnswered) {
        RD_LOG(300, L"ConfCallDataHelper: Telephone list not received from master Server. Timeout/Canceled");
        Reset();
        return;
    }
    if (!list.length) {
        RD_LOG(300, L"ConfCallDataHelper: Cannot display country names, no list receieved!");
        Reset();
        return;
    }
    SetTelephoneList(std::move(list.value));
}

void ConfCallDataHelper::SetSessionNumber(const std::wstring& number)
{
    {
        std::lock_guard held(m_numberLock);
        m_numberStamp = m_links.now();
        m_number = number;
    }
    {
        std::lock_guard held(m_markLock);
        m_numberArrived = true;
    }
    BuildIfComplete();
}

void ConfCallDataHelper::SetTelephoneList(std::vector<Entry> list)
{
    for (auto& entry : list)
        if (const auto found = m_countryNames.find(entry.texts[kCode]); found != m_countryNames.end())
            entry.texts[kName] = found->second;
    {
        std::lock_guard held(m_listLock);
        m_listStamp = m_links.now();
        m_list = std::move(list);
    }
    {
        std::lock_guard held(m_markLock);
        m_listArrived = true;
    }
    BuildIfComplete();
}

// Both values are copied under their own locks before the text is built: the two answers arrive on
// the IPC worker and a reset may run between them.
void ConfCallDataHelper::BuildIfComplete()
{
    {
        std::lock_guard held(m_markLock);
        if (!m_numberArrived || !m_listArrived || !m_dialTextPending)
            return;
    }
    std::wstring number;
    {
        std::lock_guard held(m_numberLock);
        number = m_number;
    }
    const std::vector<Entry> list = ListCopy();
    const std::wstring text = TextFor(list, SelectIndex(list, m_links.lastCountry(), m_links.localeDialCode()), number);
    std::lock_guard held(m_markLock);
    // A reset or another builder may have come first.
    if (!m_numberArrived || !m_listArrived || !m_dialTextPending)
        return;
    m_dialText = text;
    m_dialTextPending = false;
}

// The next answers build the text again: one time-out must not end the dial-in text for the run.
void ConfCallDataHelper::Reset()
{
    {
        std::lock_guard held(m_numberLock);
        m_number.clear();
    }
    {
        std::lock_guard held(m_listLock);
        m_list.clear();
    }
    std::lock_guard held(m_markLock);
    m_numberArrived = false;
    m_listArrived = false;
    m_dialTextPending = true;
}

std::vector<ConfCallDataHelper::Entry> ConfCallDataHelper::ListCopy() const
{
    std::lock_guard held(m_listLock);
    return m_list;
}

std::size_t ConfCallDataHelper::SelectIndex(const std::vector<Entry>& list, int32_t lastCountry,
                                            const std::wstring& dialCode)
{
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i].firstNumber == lastCountry)
            return i;
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i].texts[kCode] == dialCode)
            return i;
    return list.empty() ? 0 : list.size() - 1;
}

std::wstring ConfCallDataHelper::TextFor(const std::vector<Entry>& list, std::size_t index,
                                         const std::wstring& sessionNumber)
{
    const Entry entry = index < list.size() ? list[index] : Entry{};
    return CreateDialText((boost::wformat(L"(%1%)") % entry.texts[kCharge]).str(), entry.texts[kNumber], sessionNumber);
}

std::size_t ConfCallDataHelper::GetSelectedCountryIndex() const
{
    return SelectIndex(ListCopy(), m_links.lastCountry(), m_links.localeDialCode());
}

ConfCallDataHelper::Entry ConfCallDataHelper::GetCountryEntry(std::size_t index) const
{
    std::lock_guard held(m_listLock);
    return index < m_list.size() ? m_list[index] : Entry{};
}

std::wstring ConfCallDataHelper::GetDialText(uint32_t meetingNumber) const
{
    if (meetingNumber == 0) {
        std::lock_guard held(m_markLock);
        return m_dialText;
    }
    const int32_t lastCountry = m_links.lastCountry();
    const std::wstring dialCode = m_links.localeDialCode();
    Entry entry;
    {
        // Only the chosen entry is copied: this runs for every meeting's text.
        std::lock_guard held(m_listLock);
        const std::size_t index = SelectIndex(m_list, lastCountry, dialCode);
        if (index < m_list.size())
            entry = m_list[index];
    }
    return CreateDialText(L"(" + entry.texts[kCharge] + L")", entry.texts[kNumber], std::to_wstring(meetingNumber));
}

std::wstring ConfCallDataHelper::CreateDialText(const std::wstring& chargeNote, const std::wstring& number,
                                                const std::wstring& sessionNumber)
{
    try {
        const std::wstring line = (boost::wformat(GetLocalizedWString(L"IDS_DIAL_TEXT_P2")) % number % chargeNote).str();
        return line + (boost::wformat(L"\r\n%1% %2%\r\n\r\n%3%\r\n\r\n") % GetLocalizedWString(L"IDS_ENTER_SESSION_NO_TEXT") %
                       sessionNumber % GetLocalizedWString(L"IDS_CALL_IN_NUMBERS_TEXT"))
                          .str();
    } catch (const std::exception& e) {
        rdhelper::LogException(kContext, e);
        return {};
    }
}

} // namespace rdgui
