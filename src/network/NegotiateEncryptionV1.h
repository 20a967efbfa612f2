// The first version of the session-key negotiation: the initiator makes a fresh AES-256 key and
// IV per direction, encrypts both to the partner's legacy RSA key, signs them with its own and
// sends them in one request with an encrypted confirmation text; the responder verifies, installs
// the keys the other way round and confirms, or tells the partner that it failed. Partner keys
// come from the record when the set-up brought them, else from the master.
#pragma once

#include "network/EncryptionNegotiationBase.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace rdhelper {
class Settings;
}

namespace rdnetwork {

struct GetPublicKeyResponse;
struct GetSignatureKeyResponse;

// The request's payload, 532 bytes little-endian.
struct RequestEncryptionStruct {
    static constexpr uint32_t kSize = 532;
    // Shorter requests are refused; longer ones are read up to kSize.
    static constexpr uint32_t kMinLength = 529;
    static constexpr uint32_t kCryptedKeyOffset = 12;
    static constexpr uint32_t kCryptedKeySize = 512;
    static constexpr uint32_t kConfirmationOffset = 524;
    static constexpr uint32_t kConfirmationSize = 8;

    static constexpr uint32_t kModeRsaAes = 1;
    static constexpr uint32_t kBitKeylen = 256;
    static constexpr uint32_t kMinCryptedKeylen = 128;
    static constexpr uint32_t kMaxCryptedKeylen = 512;

    // The plaintext in CryptedKey before it is encrypted: the initiator's outgoing key unit, then
    // its incoming one, each 48 bytes followed by zeros.
    static constexpr uint32_t kKeyMaterialSize = 152;
    static constexpr uint32_t kOutgoingUnitOffset = 0;
    static constexpr uint32_t kIncomingUnitOffset = 76;
    static constexpr uint32_t kKeyUnitSize = 48;

    uint32_t EncryptionMode = 0;
    uint32_t BitKeylen = 0;
    uint32_t CryptedKeylen = 0;
    std::array<uint8_t, kCryptedKeySize> CryptedKey{};
    std::array<uint8_t, kConfirmationSize> KeyConfirmation{};

    std::array<uint8_t, kSize> ToBytes() const;
    // The first kSize bytes; a shorter payload leaves the rest zero.
    static RequestEncryptionStruct FromBytes(const uint8_t* data, std::size_t length);
    bool operator==(const RequestEncryptionStruct&) const = default;
};

class NegotiateEncryptionV1 : public NegotiateEncryptionBase {
public:
    // The machine setting that holds the confirmation text: four printable ASCII characters, sent
    // with a terminating zero. Both partners must hold the same.
    static constexpr const wchar_t* kConfirmationTextSetting = L"SessionKeyConfirmationText";
    static constexpr const char* kDefaultConfirmationText = "RDMK";
    static constexpr uint32_t kConfirmationTextSize = 5;
    using ConfirmationText = std::array<uint8_t, kConfirmationTextSize>;

    // The key-unit length: the initiator's cipher key size, the unit the responder imports.
    static constexpr uint32_t kInitiatorKeyUnitLength = 32;
    static constexpr uint32_t kResponderKeyUnitLength = 48;

    // Where the partner's keys come from when the record has none: the master by default.
    struct MasterKeySource {
        std::function<void(uint32_t partnerID, std::function<void(const GetPublicKeyResponse&)>)> requestPublicKey;
        std::function<void(uint32_t partnerID, std::function<void(const GetSignatureKeyResponse&)>)>
            requestSignatureKey;
    };
    // Empty members restore the master.
    static void SetMasterKeySourceForTesting(MasterKeySource source);

    static void RegisterProperties(rdhelper::Settings& settings);
    // The setting's text when it is four printable ASCII characters, else the default.
    static ConfirmationText GetConfirmationText();
    static ConfirmationText ToConfirmationText(const std::wstring& text);

    NegotiateEncryptionV1(const std::shared_ptr<RDSessionInformation>& session, uint32_t role, Finished finished);
    ~NegotiateEncryptionV1() override;

    void RequestEncryption() override;
    bool ReceivedEncryptCommand(const rdhelper::CCommand& command) override;
    bool CmdConfirmEncryption() override;

    const RequestEncryptionStruct& GetRequest() const { return m_Request; }

private:
    void RequestEncryptionHasKey(bool hasKey);
    void HandleGetPublicKeyResponse(const GetPublicKeyResponse& response);
    void CmdRequestEncryptionV1(const rdhelper::CCommand& command);
    bool ParseRequestEncryptionStruct(const rdhelper::CCommand& command);
    void HandleGetSignatureKeyResponse(const GetSignatureKeyResponse& response);
    void CmdRequestEncryptionInternal(const uint8_t* key, uint32_t keyLength);
    void SendEncryptionRequestFailed();
    // Runs the step on the transport session's strand with this object, when both still exist.
    template <class Response>
    std::function<void(const Response&)> OnStrand(void (NegotiateEncryptionV1::*step)(const Response&));

    RequestEncryptionStruct m_Request;
    uint32_t m_KeyUnitLength = 0;
    bool m_RequestSent = false;
    // The responder handles the partner's first request only.
    bool m_RequestReceived = false;
    bool m_RepeatLogged = false;
};

} // namespace rdnetwork
