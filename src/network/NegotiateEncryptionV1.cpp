#include "network/NegotiateEncryptionV1.h"

#include "core/CCommand.h"
#include "core/LittleEndian.h"
#include "core/Logging.h"
#include "core/TextConversion.h"
#include "crypto/CAESEncryption.h"
#include "ipc/CStrand.h"
#include "network/CMasterConnectorAsio.h"
#include "network/NetworkSingletons.h"
#include "network/RDSessionInformation.h"
#include "settings/Settings.h"
#include "transport/RemoteSession.h"

#include <boost/format.hpp>
#include <cryptopp/cryptlib.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <utility>

namespace rdnetwork {

namespace {

constexpr const wchar_t* kClass = L"NegotiateEncryptionV1";
// Machine-wide and stored, like the other values both partners must agree on.
constexpr uint32_t kConfirmationTextFlags = 0x40000001;

std::mutex g_KeySourceLock;
NegotiateEncryptionV1::MasterKeySource& KeySource()
{
    static NegotiateEncryptionV1::MasterKeySource source;
    return source;
}

void AskForPublicKey(uint32_t partnerID, std::function<void(const GetPublicKeyResponse&)> completion)
{
    std::unique_lock held(g_KeySourceLock);
    const auto fake = KeySource().requestPublicKey;
    held.unlock();
    if (fake)
        fake(partnerID, std::move(completion));
    else
        CMasterConnectorAsio::RequestPublicKey(std::move(completion), partnerID);
}

void AskForSignatureKey(uint32_t partnerID, std::function<void(const GetSignatureKeyResponse&)> completion)
{
    std::unique_lock held(g_KeySourceLock);
    const auto fake = KeySource().requestSignatureKey;
    held.unlock();
    if (fake)
        fake(partnerID, std::move(completion));
    else
        CMasterConnectorAsio::RequestSignatureKey(std::move(completion), partnerID);
}

} // namespace

std::array<uint8_t, RequestEncryptionStruct::kSize> RequestEncryptionStruct::ToBytes() const
{
    std::array<uint8_t, kSize> bytes{};
    rdhelper::WriteLittleEndian<uint32_t>(bytes.data(), EncryptionMode);
    rdhelper::WriteLittleEndian<uint32_t>(bytes.data() + 4, BitKeylen);
    rdhelper::WriteLittleEndian<uint32_t>(bytes.data() + 8, CryptedKeylen);
    std::copy(CryptedKey.begin(), CryptedKey.end(), bytes.begin() + kCryptedKeyOffset);
    std::copy(KeyConfirmation.begin(), KeyConfirmation.end(), bytes.begin() + kConfirmationOffset);
    return bytes;
}

RequestEncryptionStruct RequestEncryptionStruct::FromBytes(const uint8_t* data, std::size_t length)
{
    std::array<uint8_t, kSize> bytes{};
    if (data != nullptr)
        std::copy(data, data + std::min<std::size_t>(length, kSize), bytes.begin());
    RequestEncryptionStruct request;
    request.EncryptionMode = rdhelper::ReadLittleEndian<uint32_t>(bytes.data());
    request.BitKeylen = rdhelper::ReadLittleEndian<uint32_t>(bytes.data() + 4);
    request.CryptedKeylen = rdhelper::ReadLittleEndian<uint32_t>(bytes.data() + 8);
    std::copy_n(bytes.begin() + kCryptedKeyOffset, kCryptedKeySize, request.CryptedKey.begin());
    std::copy_n(bytes.begin() + kConfirmationOffset, kConfirmationSize, request.KeyConfirmation.begin());
    return request;
}

void NegotiateEncryptionV1::SetMasterKeySourceForTesting(MasterKeySource source)
{
    std::lock_guard held(g_KeySourceLock);
    KeySource() = std::move(source);
}

void NegotiateEncryptionV1::RegisterProperties(rdhelper::Settings& settings)
{
    if (!settings.HasProperty(kConfirmationTextSetting))
        settings.AddProperty(kConfirmationTextSetting, rdhelper::Utf8ToWString(kDefaultConfirmationText),
                             kConfirmationTextFlags, rdhelper::PropertyType::Text);
}

NegotiateEncryptionV1::ConfirmationText NegotiateEncryptionV1::ToConfirmationText(const std::wstring& text)
{
    const bool usable = text.size() == kConfirmationTextSize - 1 &&
                        std::all_of(text.begin(), text.end(), [](wchar_t c) { return c > 0x20 && c < 0x7F; });
    ConfirmationText bytes{};
    for (uint32_t i = 0; i + 1 < kConfirmationTextSize; ++i)
        bytes[i] = usable ? uint8_t(text[i]) : uint8_t(kDefaultConfirmationText[i]);
    return bytes;
}

NegotiateEncryptionV1::ConfirmationText NegotiateEncryptionV1::GetConfirmationText()
{
    const auto settings = MachineSettingsInstance.Get();
    return ToConfirmationText(settings && settings->HasProperty(kConfirmationTextSetting)
                                  ? settings->GetString(kConfirmationTextSetting)
                                  : std::wstring());
}

NegotiateEncryptionV1::NegotiateEncryptionV1(const std::shared_ptr<RDSessionInformation>& session, uint32_t role,
                                             Finished finished)
    : NegotiateEncryptionBase(session, role, std::move(finished))
{
}

NegotiateEncryptionV1::~NegotiateEncryptionV1() = default;

template <class Response>
std::function<void(const Response&)> NegotiateEncryptionV1::OnStrand(
    void (NegotiateEncryptionV1::*step)(const Response&))
{
    return [weakSelf = weak_from_this(), record = m_WeakSession.lock(), step](const Response& response) {
        const auto transport = record ? record->RemoteSession.lock() : nullptr;
        if (!transport)
            return;
        transport->GetStrand().Post([weakSelf, record, step, response] {
            if (const auto self = weakSelf.lock())
                (static_cast<NegotiateEncryptionV1*>(self.get())->*step)(response);
        });
    };
}

void NegotiateEncryptionV1::RequestEncryption()
{
    if (!m_Session.RemoteSession.lock()) {
        ReportResult(false);
        return;
    }
    const auto cipher = std::make_shared<rdhelper::CAESEncryption>();
    m_Session.SessionKey = cipher;
    m_Request.EncryptionMode = RequestEncryptionStruct::kModeRsaAes;
    m_KeyUnitLength = cipher->GetKeySize();
    m_Request.BitKeylen = m_KeyUnitLength * 8;
    RD_LOG(rdhelper::LogLevel::Info, boost::wformat(L"Creating %1% Bit AES session key") % m_Request.BitKeylen);
    try {
        cipher->GenerateKeys();
        uint32_t room = RequestEncryptionStruct::kIncomingUnitOffset;
        if (!cipher->GetKey(m_Request.CryptedKey.data() + RequestEncryptionStruct::kOutgoingUnitOffset, room)) {
            RD_LOG(rdhelper::LogLevel::Error, LogPrefix(kClass, L"RequestEncryption") + L"ExportEncryptionKey failed!");
            ReportResult(false);
            return;
        }
        room = RequestEncryptionStruct::kCryptedKeySize - RequestEncryptionStruct::kIncomingUnitOffset;
        if (!cipher->GetKey2(m_Request.CryptedKey.data() + RequestEncryptionStruct::kIncomingUnitOffset, room)) {
            RD_LOG(rdhelper::LogLevel::Error, LogPrefix(kClass, L"RequestEncryption") + L"ExportDecryptionKey failed!");
            ReportResult(false);
            return;
        }
        const ConfirmationText text = GetConfirmationText();
        m_Request.KeyConfirmation.fill(0);
        std::copy(text.begin(), text.end(), m_Request.KeyConfirmation.begin());
        cipher->Crypt(m_Request.KeyConfirmation.data(), kConfirmationTextSize, 0);

        const rdhelper::ByteArrayTuple& route = m_Session.RouteBuffer;
        if (route.length != 0 && route.data) {
            RequestEncryptionHasKey(cipher->ReadPartnerPublicKey(route.data.get(), route.length));
            return;
        }
        AskForPublicKey(m_Session.PartnerID, OnStrand(&NegotiateEncryptionV1::HandleGetPublicKeyResponse));
    } catch (const CryptoPP::Exception& e) {
        RD_LOG(rdhelper::LogLevel::Error, LogPrefix(kClass, L"RequestEncryption") + L"Caught CryptoPP exception: " +
                                              rdhelper::Utf8ToWString(e.what()));
        ReportResult(false);
    }
}

void NegotiateEncryptionV1::HandleGetPublicKeyResponse(const GetPublicKeyResponse& response)
{
    const auto transport = m_Session.RemoteSession.lock();
    if (!transport || transport->IsEnded())
        return;
    const auto cipher = m_Session.SessionKey;
    if (response.result == GetPublicKeyResponse::kOK && cipher && response.keyData.data)
        RequestEncryptionHasKey(cipher->ReadPartnerPublicKey(response.keyData.data.get(), response.keyData.length));
    else
        RequestEncryptionHasKey(false);
}

void NegotiateEncryptionV1::RequestEncryptionHasKey(bool hasKey)
{
    if (!hasKey) {
        RD_LOG(rdhelper::LogLevel::Error,
               LogPrefix(kClass, L"RequestEncryptionHasKey") + L"partners public key not available");
        ReportResult(false);
        return;
    }
    RD_LOG(rdhelper::LogLevel::Info, L"Encrypting and signing session key with RSA");
    uint32_t length = RequestEncryptionStruct::kKeyMaterialSize;
    const auto cipher = m_Session.SessionKey;
    if (!cipher || cipher->EncryptAndSign(m_Request.CryptedKey.data(), length, RequestEncryptionStruct::kCryptedKeySize) !=
                       rdhelper::CEncryption::EnvelopeEncrypted) {
        RD_LOG(rdhelper::LogLevel::Error,
               LogPrefix(kClass, L"RequestEncryptionHasKey") + L"RequestEncryption: EncryptAndSign failed!");
        ReportResult(false);
        return;
    }
    m_Request.CryptedKeylen = length;
    const auto bytes = m_Request.ToBytes();
    m_RequestSent = true;
    SendNegotiationCommand(rdhelper::CCommand(kCmdRequestEncryption, bytes.data(), uint32_t(bytes.size())));
    RD_LOG(rdhelper::LogLevel::Info, L"Sending encrypted session key");
}

bool NegotiateEncryptionV1::ReceivedEncryptCommand(const rdhelper::CCommand& command)
{
    if (command.GetType() != kCmdRequestEncryption)
        return NegotiateEncryptionBase::ReceivedEncryptCommand(command);
    CmdRequestEncryptionV1(command);
    return true;
}

void NegotiateEncryptionV1::CmdRequestEncryptionV1(const rdhelper::CCommand& command)
{
    const uint32_t status = m_Session.EncryptionStatus.load();
    if (status != kStatusNoKey) {
        RD_LOG(rdhelper::LogLevel::Error,
               boost::wformat(L"NegotiateEncryptionV1[%1%]:CmdRequestEncryptionV1(): invalid encryption status %2%") %
                   m_Session.RemoteSessionID % status);
        return;
    }
    // The status stays 0 while the partner's key is fetched: without this a partner that repeats
    // its request would have the master asked once for every copy.
    if (m_RequestReceived) {
        if (!std::exchange(m_RepeatLogged, true))
            RD_LOG(rdhelper::LogLevel::Error,
                   boost::wformat(L"NegotiateEncryptionV1[%1%]:CmdRequestEncryptionV1(): request already received, "
                                  L"further copies ignored") %
                       m_Session.RemoteSessionID);
        return;
    }
    m_RequestReceived = true;
    if (!ParseRequestEncryptionStruct(command))
        SendEncryptionRequestFailed();
}

bool NegotiateEncryptionV1::ParseRequestEncryptionStruct(const rdhelper::CCommand& command)
{
    if (!m_Session.RemoteSession.lock())
        return false;
    const std::wstring prefix = LogPrefix(kClass, L"ParseRequestEncryptionStruct");
    const uint32_t length = command.GetLength();
    if (length < RequestEncryptionStruct::kMinLength) {
        RD_LOG(rdhelper::LogLevel::Error, boost::wformat(L"%1%invalid CCommand length = %2%") % prefix % length);
        return false;
    }
    if (length > RequestEncryptionStruct::kSize)
        RD_LOG(rdhelper::LogLevel::Warning, boost::wformat(L"%1%unexpected length %2%") % prefix % length);
    m_Request = RequestEncryptionStruct::FromBytes(command.GetData(), length);
    if (m_Request.EncryptionMode != RequestEncryptionStruct::kModeRsaAes) {
        RD_LOG(rdhelper::LogLevel::Error,
               boost::wformat(L"%1%unknown encryption mode %2%") % prefix % m_Request.EncryptionMode);
        return false;
    }
    if (m_Request.BitKeylen != RequestEncryptionStruct::kBitKeylen) {
        RD_LOG(rdhelper::LogLevel::Error, boost::wformat(L"%1%invalid BitKeylen=%2%") % prefix % m_Request.BitKeylen);
        return false;
    }
    m_KeyUnitLength = kResponderKeyUnitLength;
    RD_LOG(rdhelper::LogLevel::Info,
           boost::wformat(L"%1%Received encrypted and signed AES %2%Bit session key") % prefix % m_Request.BitKeylen);
    m_Session.SessionKey = std::make_shared<rdhelper::CAESEncryption>();
    if (m_Request.CryptedKeylen < RequestEncryptionStruct::kMinCryptedKeylen ||
        m_Request.CryptedKeylen > RequestEncryptionStruct::kMaxCryptedKeylen) {
        RD_LOG(rdhelper::LogLevel::Error,
               boost::wformat(L"%1%invalid CryptedKeylen=%2%") % prefix % m_Request.CryptedKeylen);
        return false;
    }
    const rdhelper::ByteArrayTuple& request = m_Session.RequestBuffer;
    if (request.length != 0 && request.data) {
        CmdRequestEncryptionInternal(request.data.get(), request.length);
        return true;
    }
    AskForSignatureKey(m_Session.PartnerID, OnStrand(&NegotiateEncryptionV1::HandleGetSignatureKeyResponse));
    return true;
}

void NegotiateEncryptionV1::HandleGetSignatureKeyResponse(const GetSignatureKeyResponse& response)
{
    if (response.result != GetSignatureKeyResponse::kOK || !response.keyData.data) {
        SendEncryptionRequestFailed();
        return;
    }
    CmdRequestEncryptionInternal(response.keyData.data.get(), response.keyData.length);
}

void NegotiateEncryptionV1::CmdRequestEncryptionInternal(const uint8_t* key, uint32_t keyLength)
{
    const auto cipher = m_Session.SessionKey;
    const std::wstring prefix = LogPrefix(kClass, L"CmdRequestEncryptionInternal");
    const auto fail = [&](const wchar_t* text) {
        RD_LOG(rdhelper::LogLevel::Error, prefix + text);
        SendEncryptionRequestFailed();
    };
    if (!cipher) {
        fail(L"no session key");
        return;
    }
    try {
        if (!cipher->ReadPartnerSignatureKey(key, keyLength))
            return fail(L"SetPartnerSignatureKey failed!");
        uint32_t plainLength = m_Request.CryptedKeylen;
        if (cipher->DecryptAndVerifySign(m_Request.CryptedKey.data(), plainLength, true) !=
            rdhelper::CEncryption::EnvelopeDecrypted)
            return fail(L"DecryptAndVerifySign failed!");
        if (!cipher->SetKey2(m_Request.CryptedKey.data() + RequestEncryptionStruct::kOutgoingUnitOffset,
                             m_KeyUnitLength))
            return fail(L"ImportDecryptionKey failed!");
        if (!cipher->Crypt2(m_Request.KeyConfirmation.data(), kConfirmationTextSize, 0))
            return fail(L"Decrypt failed!");
        const ConfirmationText text = GetConfirmationText();
        if (std::strncmp(reinterpret_cast<const char*>(m_Request.KeyConfirmation.data()),
                         reinterpret_cast<const char*>(text.data()), kConfirmationTextSize) != 0)
            return fail(L"session key not successfully decrypted!");
        if (!cipher->SetKey(m_Request.CryptedKey.data() + RequestEncryptionStruct::kIncomingUnitOffset,
                            m_KeyUnitLength))
            return fail(L"ImportEncryptionKey failed!");
    } catch (const CryptoPP::Exception& e) {
        rdhelper::LogException(
            boost::wformat(L"NegotiateEncryptionV1[%1%]::CmdRequestEncryption: CryptoPP ") % m_Session.RemoteSessionID, e);
        SendEncryptionRequestFailed();
        return;
    }
    RD_LOG(rdhelper::LogLevel::Info, L"Session key successfully decrypted, signature check ok");
    SendNegotiationCommand(rdhelper::CCommand(kCmdConfirmEncryption));
    m_Session.EncryptionStatus = kStatusKeyInPlace;
    ReportResult(true);
}

void NegotiateEncryptionV1::SendEncryptionRequestFailed()
{
    SendNegotiationCommand(rdhelper::CCommand(kCmdEncryptionRequestFailed));
    ReportResult(false);
}

bool NegotiateEncryptionV1::CmdConfirmEncryption()
{
    // A confirmation of a key the partner was never sent would mark the session ready with no
    // key, or with one the partner does not hold.
    if (m_Role == kRoleInitiator && !m_RequestSent) {
        RD_LOG(rdhelper::LogLevel::Error,
               LogPrefix(kClass, L"CmdConfirmEncryption") + L"confirmation before the session key was sent");
        ReportResult(false);
        return false;
    }
    if (!NegotiateEncryptionBase::CmdConfirmEncryption())
        return false;
    m_Session.EncryptionStatus = kStatusKeyInPlace;
    ReportResult(true);
    return true;
}

} // namespace rdnetwork
