#include "ui/preferences/OptionsPassword.h"

#include "core/Logging.h"
#include "core/TextConversion.h"
#include "gui/shell/SRPPasswordWrapper.h"
#include "ipc/Base64.h"
#include "session/CSRPPasswordHelper.h"
#include "settings/RDUserDefaults.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"

#include <cryptopp/misc.h>

namespace rdgui {

namespace {

std::wstring Stored() { return rdhelper::RDUserDefaults::rdUserDefaults()->stringForKey(OptionsPassword::kDefaultsKey).value_or(L""); }

bool IsVerifierForm(const std::wstring& text) { return text.rfind(OptionsPassword::kVerifierPrefix, 0) == 0; }

rdhelper::ByteArrayTuple RecordOf(const std::wstring& text)
{
    const std::string decoded =
        rdhelper::Base64Decode(rdhelper::WStringToUtf8(text.substr(std::wstring(OptionsPassword::kVerifierPrefix).size())));
    rdhelper::ByteArrayTuple record = rdhelper::ByteArrayTuple::Allocate(static_cast<uint32_t>(decoded.size()));
    std::copy(decoded.begin(), decoded.end(), record.data.get());
    return record;
}

bool EqualTexts(const std::wstring& one, const std::wstring& other)
{
    return one.size() == other.size() &&
           CryptoPP::VerifyBufsEqual(reinterpret_cast<const CryptoPP::byte*>(one.data()),
                                     reinterpret_cast<const CryptoPP::byte*>(other.data()), one.size() * sizeof(wchar_t));
}

} // namespace

bool OptionsPassword::IsSet() { return !Stored().empty(); }

void OptionsPassword::Store(const std::wstring& password)
{
    std::wstring value;
    if (!password.empty()) {
        const auto settings = rdshared::UserSettingsInstance.Get();
        if (!settings)
            return;
        const rdhelper::ByteArrayTuple record = rdclientbase::CSRPPasswordHelper::StorePassword(password, *settings);
        if (record.empty()) {
            RD_LOG(rdhelper::LogLevel::Error, L"OptionsPassword: no verifier could be made; the password is unchanged");
            return;
        }
        value = kVerifierPrefix + rdhelper::Utf8ToWString(rdhelper::Base64Encode(record.data.get(), record.length));
    }
    rdhelper::RDUserDefaults::rdUserDefaults()->setObject(value, kDefaultsKey);
}

bool OptionsPassword::Verify(const std::wstring& password)
{
    const std::wstring stored = Stored();
    if (stored.empty())
        return true;
    if (!IsVerifierForm(stored))
        return EqualTexts(password, stored);
    return SRPPasswordWrapper::verifySRPPassword(password, RecordOf(stored));
}

bool OptionsPassword::MigrateStoredText()
{
    const std::wstring stored = Stored();
    if (stored.empty() || IsVerifierForm(stored))
        return false;
    Store(stored);
    const bool migrated = IsVerifierForm(Stored());
    if (migrated)
        RD_LOG(rdhelper::LogLevel::Info, L"OptionsPassword: the stored options password is now kept as its verifier");
    return migrated;
}

} // namespace rdgui
