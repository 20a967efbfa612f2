#include "gui/shell/SRPPasswordWrapper.h"

#include "core/CException.h"
#include "crypto/SRP.h"
#include "ipc/Base64.h"
#include "session/CSRPPasswordHelper.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"

#include <cryptopp/misc.h>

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

std::optional<rdclientbase::SRPVerifierRecord> SRPPasswordWrapper::readVerifierRecord(const rdhelper::ByteArrayTuple& record)
{
    if (record.empty())
        return std::nullopt;
    try {
        rdclientbase::SRPVerifierRecord parts = rdclientbase::CSRPPasswordHelper::DeserializeVerifier(record);
        if (!rdclientbase::CSRPPasswordHelper::IsVerifierValid(parts))
            return std::nullopt;
        return parts;
    } catch (const rdhelper::CSerializationException&) {
        return std::nullopt;
    }
}

bool SRPPasswordWrapper::verifySRPPassword(const std::wstring& password, const rdhelper::ByteArrayTuple& record)
{
    const auto settings = rdshared::UserSettingsInstance.Get();
    const auto parts = readVerifierRecord(record);
    if (!settings || !parts || password.empty())
        return false;
    const std::wstring identifier = rdclientbase::CSRPPasswordHelper::GetMyIdentifier(*settings);
    const rdhelper::ByteBuffer computed = rdencrypt::SRP::CreatePasswordVerifier(
        rdhelper::ByteBuffer(parts->salt.data.get(), parts->salt.length), identifier, password);
    const rdhelper::ByteArrayTuple mine = computed.GetTuple();
    // Equal lengths are no secret: the verifier's length is the group's.
    return mine.length == parts->verifier.length &&
           CryptoPP::VerifyBufsEqual(mine.data.get(), parts->verifier.data.get(), mine.length);
}

} // namespace rdgui
