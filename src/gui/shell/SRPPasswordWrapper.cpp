#include "gui/shell/SRPPasswordWrapper.h"

#include "ipc/Base64.h"
#include "session/CSRPPasswordHelper.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"

#include <algorithm>

namespace rdgui {

void SRPPasswordWrapper::storeSRPPassword(const std::optional<std::wstring>& password, const std::wstring& key)
{
    if (password && *password == kStoredPasswordText)
        return;
    const auto settings = rdshared::UserSettingsInstance.Get();
    if (!settings)
        return;
    const rdhelper::ByteArrayTuple record =
        password ? rdclientbase::CSRPPasswordHelper::StorePassword(*password, *settings) : rdhelper::ByteArrayTuple();
    settings->SetValue(key, record, false, rdhelper::ChangedByUser);
}

rdhelper::ByteArrayTuple SRPPasswordWrapper::serializedPasswordVerifier(const std::string& verifier,
                                                                         const std::string& salt)
{
    const auto bytes = [](const std::string& text) {
        const std::string decoded = rdhelper::Base64Decode(text);
        rdhelper::ByteArrayTuple tuple = rdhelper::ByteArrayTuple::Allocate(static_cast<uint32_t>(decoded.size()));
        std::copy(decoded.begin(), decoded.end(), tuple.data.get());
        return tuple;
    };
    const rdclientbase::SRPVerifierRecord record{bytes(verifier), bytes(salt)};
    if (!rdclientbase::CSRPPasswordHelper::IsVerifierValid(record))
        return {};
    return rdclientbase::CSRPPasswordHelper::SerializeVerifier(record);
}

} // namespace rdgui
