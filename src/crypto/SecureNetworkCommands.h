// The commands of the secure channel (class 15): their type numbers, the payload types of a secure
// packet and the parameter ids of each message. Shared by the connection, the front and the tests.
#pragma once

#include <cstdint>

namespace rdhelper::SecureNetworkCommands {

enum CommandType : uint8_t {
    ClientHello = 1,
    ServerHello = 2,
    SignedServerHello = 3,
    ClientHandshake = 4,
    SignedClientHandshake = 5,
    ClientSwitch = 6,
    ServerHandshake = 7,
    SignedServerHandshake = 8,
    ServerSwitch = 9,
    SecureNetworkError = 10,
    SecurePacket = 11,
    SecurePacketBody = 12,
    CertificateRequest = 13,
    CertificateAnswer = 14,
    RevocationCheckRequest = 15,
    RevocationCheckAnswer = 16,
    CertificateRecord = 18,
    CertificateForMachineRequest = 19,
    CertificateForMachineAnswer = 20,
    // A payload that is only acknowledged, never delivered.
    AnswerOnly = 21,
};

enum PayloadType : uint32_t {
    PayloadType_BCommand = 2,
    PayloadType_None = 3,
};

namespace ClientHelloParam {
constexpr uint8_t ReceiverID = 1;
constexpr uint8_t SenderID = 2;
constexpr uint8_t Certificate = 3;
constexpr uint8_t Random = 4;
constexpr uint8_t Ciphers = 5;
constexpr uint8_t Hashes = 6;
constexpr uint8_t Version = 7;
constexpr uint8_t RevocationCheckResult = 8;
constexpr uint8_t ConnectionNumber = 9;
constexpr uint8_t SignedFields = 10;
constexpr uint8_t Signature = 11;
constexpr uint8_t ReachableIDs = 12;
} // namespace ClientHelloParam

namespace ServerHelloParam {
constexpr uint8_t ClientID = 1;
constexpr uint8_t SenderID = 2;
constexpr uint8_t EncryptedMessage = 3;
constexpr uint8_t EncryptedKey = 4;
constexpr uint8_t Cipher = 5;
constexpr uint8_t ClientConnectionNumber = 6;
constexpr uint8_t ServerConnectionNumber = 7;
} // namespace ServerHelloParam

namespace SignedServerHelloParam {
constexpr uint8_t ClientID = 1;
constexpr uint8_t SenderID = 2;
constexpr uint8_t Certificate = 3;
constexpr uint8_t Cipher = 4;
constexpr uint8_t Hash = 5;
constexpr uint8_t Random = 6;
constexpr uint8_t Version = 7;
constexpr uint8_t RevocationCheckResult = 8;
constexpr uint8_t SignedFields = 9;
constexpr uint8_t Signature = 10;
constexpr uint8_t ReachableIDs = 11;
} // namespace SignedServerHelloParam

namespace ClientHandshakeParam {
constexpr uint8_t ServerConnectionNumber = 1;
constexpr uint8_t SwitchCommand = 2;
constexpr uint8_t EncryptedMessage = 3;
constexpr uint8_t EncryptedKey = 4;
} // namespace ClientHandshakeParam

namespace SignedClientHandshakeParam {
constexpr uint8_t TranscriptDigest = 1;
constexpr uint8_t Secret = 2;
constexpr uint8_t SignedFields = 3;
constexpr uint8_t Signature = 4;
} // namespace SignedClientHandshakeParam

namespace ServerHandshakeParam {
constexpr uint8_t ClientConnectionNumber = 1;
constexpr uint8_t EncryptedMessage = 2;
constexpr uint8_t EncryptedKey = 3;
constexpr uint8_t SwitchCommand = 4;
} // namespace ServerHandshakeParam

namespace SignedServerHandshakeParam {
constexpr uint8_t TranscriptDigest = 1;
constexpr uint8_t SignedFields = 2;
constexpr uint8_t Signature = 3;
} // namespace SignedServerHandshakeParam

// Both switch commands carry the sender's receive serial base.
namespace SwitchParam {
constexpr uint8_t SerialBase = 1;
} // namespace SwitchParam

namespace ErrorParam {
constexpr uint8_t ResetFlag = 1;
constexpr uint8_t ErrorCode = 2;
} // namespace ErrorParam

namespace SecurePacketParam {
constexpr uint8_t SenderID = 1;
constexpr uint8_t ConnectionNumber = 2;
constexpr uint8_t Body = 3;
} // namespace SecurePacketParam

namespace SecurePacketBodyParam {
constexpr uint8_t SenderID = 1;
constexpr uint8_t DestinationID = 2;
constexpr uint8_t Serial = 3;
constexpr uint8_t PayloadType = 4;
constexpr uint8_t Payload = 5;
} // namespace SecurePacketBodyParam

} // namespace rdhelper::SecureNetworkCommands
