#include "gui/host/CServerGUI.h"

#include "core/ByteArrayTuple.h"
#include "core/RandomInRange.h"
#include "gui/shell/GuiPropertyAnnouncement.h"
#include "ipc/InterProcessBase.h"
#include "session/CSRPPasswordHelper.h"
#include "settings/ISettings.h"
#include "settings/Property.h"
#include "settings/Settings.h"

#include <cwchar>
#include <utility>

namespace rdgui {

namespace {

// The user's domain, loaded in the quick-support editions too, never sent (0x10).
constexpr uint32_t kFixedPasswordFlags = 0x40000000 | rdhelper::PropertyBit::UserDomain | 0x10 |
                                         rdhelper::PropertyBit::OrvatineEditions;
constexpr uint32_t kFixedPasswordType = rdhelper::PropertyType::StorageMarker256 | rdhelper::PropertyType::Text;

wchar_t AlphabetAt(uint32_t first, uint32_t last)
{
    return CServerGUI::kPasswordAlphabet[rdhelper::RandomInRange(first, last)];
}

// `digits` characters from indexes 1-9 and `letters` from 10-33, mixed by random bits.
std::wstring DigitsAndLetters(uint32_t digits, uint32_t letters)
{
    std::wstring text;
    while (digits + letters > 0) {
        const bool digit = letters == 0 || (digits > 0 && rdhelper::RandomInRange(0, 1) == 0);
        text += digit ? AlphabetAt(1, 9) : AlphabetAt(10, 33);
        --(digit ? digits : letters);
    }
    return text;
}

} // namespace

CServerGUI::CServerGUI(std::weak_ptr<rdhelper::ISettings> settings) : m_settings(std::move(settings)) {}

CServerGUI::MeetingRecord CServerGUI::GetMeetingRecord(uint32_t sessionId) const
{
    std::lock_guard lock(m_meetingsLock);
    const auto found = m_meetings.find(sessionId);
    return found != m_meetings.end() ? found->second : MeetingRecord{};
}

void CServerGUI::SetMeetingRecord(uint32_t sessionId, MeetingRecord record)
{
    std::lock_guard lock(m_meetingsLock);
    m_meetings[sessionId] = std::move(record);
}

void CServerGUI::AddFixedPasswordSetting(rdhelper::Settings& settings)
{
    if (!settings.HasProperty(kFixedPassword))
        settings.AddProperty(kFixedPassword, std::wstring(), kFixedPasswordFlags, kFixedPasswordType);
}

std::wstring CServerGUI::GeneratePassword(int32_t strength)
{
    switch (strength) {
    case 1:
        return DigitsAndLetters(3, 3);
    case 4:
        return DigitsAndLetters(4, 4);
    case 2: {
        const uint32_t last = uint32_t(std::wcslen(kPasswordAlphabet)) - 1;
        std::wstring text;
        for (int i = 0; i < 10; ++i)
            text += AlphabetAt(1, last);
        return text;
    }
    default: {
        std::wstring text(1, AlphabetAt(1, 9));
        for (int i = 0; i < 3; ++i)
            text += AlphabetAt(0, 9);
        return text;
    }
    }
}

void CServerGUI::UpdateSessionPassword(bool forceNew)
{
    const std::shared_ptr<rdhelper::ISettings> settings = m_settings.lock();
    if (!settings)
        return;
    const auto storeRecord = [&](const std::wstring& password) {
        const rdhelper::ByteArrayTuple record =
            password.empty() ? rdhelper::ByteArrayTuple()
                             : rdclientbase::CSRPPasswordHelper::StorePassword(password, *settings);
        settings->SetProperty(kSessionPasswordData, record, false, rdhelper::ChangedByLogic);
    };

    const std::wstring fixed = settings->GetString(kFixedPassword);
    if (!fixed.empty()) {
        storeRecord(fixed);
        return;
    }
    const int32_t strength = settings->GetInt(kPasswordStrength);
    std::wstring text = forceNew ? std::wstring() : settings->GetString(kSessionPasswordText);
    if (text.empty() && strength != kNoGeneratedPassword)
        text = GeneratePassword(strength);
    settings->SetProperty(kSessionPasswordText, text, false, rdhelper::ChangedByLogic);
    storeRecord(text);
}

void CServerGUI::OnPasswordStrengthChanged(int32_t strength)
{
    const std::shared_ptr<rdhelper::ISettings> settings = m_settings.lock();
    if (!settings)
        return;
    if (settings->GetInt(kPasswordStrength) != strength) {
        settings->SetProperty(kPasswordStrength, strength, false, rdhelper::ChangedByUser);
        return;
    }
    UpdateSessionPassword(true);
    if (const std::shared_ptr<rdinterprocessbase::InterProcessBase> link = rdshared::InterProcessSharedInstance.Get())
        link->SendValueToService(GuiPropertyAnnouncement::PasswordStrength, strength);
}

} // namespace rdgui
