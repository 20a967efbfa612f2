// Writes the seed corpora of the fuzz targets whose inputs are structured records, each seed
// made by the writers the tests use, so that a short fuzz run starts past the outer checks.
// Run it again when a record's format changes:
//   fuzz_seeds tests/fuzz/corpus                  every target it knows
//   fuzz_seeds tests/fuzz/corpus PackedKeyFuzz    only those named
// Each named target's folder is emptied and written anew.
#include "core/BCommand.h"
#include "core/CCommandType.h"
#include "crypto/CAESEncryption.h"
#include "crypto/CEncryption.h"
#include "crypto/CertificateCreator.h"
#include "crypto/CipherFactory.h"
#include "crypto/CipherStoredData.h"
#include "crypto/CryptoKeyAES.h"
#include "crypto/CryptoKeyMAC.h"
#include "crypto/CryptoKeyPassword.h"
#include "crypto/CryptoKeyRSA.h"
#include "crypto/HashHandle.h"
#include "crypto/SecureNetworkCommands.h"
#include "crypto/SecureNetworkConnection.h"
#include "crypto/StoredBytesAES.h"
#include "gui/buddy/JoinRequestCommands.h"
#include "ipc/Base64.h"
#include "ipc/ControlCenterIPCImplementation.h"
#include "ipc/InterProcessBase.h"
#include "ipc/IpcHandshake.h"
#include "network/CSignedAndCryptedSessionKey.h"
#include "network/InstantSupportCommandHandler.h"
#include "session/ControlCenterImplementationInterface.h"
#include "login/NearbyAccess.h"
#include "session/ParamListWriters.h"
#include "screen/RecordedSessionFile.h"

#include "support/BuddyListFixture.h"
#include "support/ControlPasswordKey.h"
#include "support/FakeCertificateProvider.h"
#include "support/FixedRsaKeys.h"
#include "support/LoopbackSecureNetwork.h"
#include "support/MasterKeyPairs.h"
#include "support/PackedRsaKey.h"
#include "support/ReceivedUdpCommand.h"
#include "support/SessionKeyTestKeys.h"
#include "support/TestCertificates.h"

#include <cryptopp/osrng.h>
#include <cryptopp/rsa.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

namespace {

namespace cmd = rdhelper::SecureNetworkCommands;
using rdhelper::BCommand;
using rdhelper::ByteArrayTuple;
using rdhelper::ByteBuffer;
using Bytes = std::vector<uint8_t>;
using Seeds = std::map<std::string, Bytes>;

Bytes Of(const ByteArrayTuple& bytes) { return Bytes(bytes.data.get(), bytes.data.get() + bytes.length); }
Bytes Of(const ByteBuffer& bytes) { return Bytes(bytes.GetData().get(), bytes.GetData().get() + bytes.GetLength()); }
Bytes Of(const BCommand& command) { return Of(command.Serialize()); }

Bytes Cat(Bytes front, const Bytes& back)
{
    front.insert(front.end(), back.begin(), back.end());
    return front;
}

ByteArrayTuple Tuple(const Bytes& bytes)
{
    auto tuple = ByteArrayTuple::Allocate(static_cast<uint32_t>(bytes.size()));
    std::copy(bytes.begin(), bytes.end(), tuple.data.get());
    return tuple;
}

// A small RSA pair of the library, packed as the program packs its own: the readers run the
// same steps on it as on a 2048-bit key, in a fraction of the time.
ByteBuffer SmallRsaKey(bool withPrivate)
{
    CryptoPP::AutoSeededRandomPool rng;
    CryptoPP::InvertibleRSAFunction key;
    key.GenerateRandomWithKeySize(rng, 256);
    return rdtest::PackRsaKey(key.GetModulus(), key.GetPublicExponent(),
                              withPrivate ? key.GetPrivateExponent() : CryptoPP::Integer::Zero(), true);
}

// The four messages of a genuine handshake, whole and by parameter, under the target's selector
// bytes (kind, then even for whole or 2 * parameter + 1).
Seeds HandshakeSeeds()
{
    constexpr uint8_t kKinds[] = {cmd::ClientHello, cmd::ServerHello, cmd::ClientHandshake, cmd::ServerHandshake};
    rdtest::LoopbackMachines machines;
    std::map<uint8_t, BCommand> seen;
    machines.link->SetTap([&](uint32_t, uint32_t, BCommand& command, bool) {
        seen.emplace(command.GetType(), command);
        return true;
    });
    machines.client->Connect(200);
    machines.link->SetTap(nullptr);
    Seeds seeds;
    for (uint8_t kind = 0; kind < 4; ++kind) {
        const BCommand& message = seen.at(kKinds[kind]);
        seeds["whole-" + std::to_string(kind)] = Cat({kind, 0}, Of(message));
        for (uint8_t param = 1; param <= 3; ++param)
            if (message.HasParam(param))
                seeds["param-" + std::to_string(kind) + "-" + std::to_string(param)] =
                    Cat({kind, uint8_t(2 * param + 1)}, Of(message.GetParam(param)));
    }
    return seeds;
}

// The handshake's steps as the session-key negotiation tunnels them, under the target's side
// byte (even: the responder; odd: an initiator awaiting an answer), and one step a byte too long.
Seeds NegotiationStepSeeds()
{
    rdtest::LoopbackMachines machines;
    std::map<uint8_t, BCommand> seen;
    machines.link->SetTap([&](uint32_t, uint32_t, BCommand& command, bool) {
        seen.emplace(command.GetType(), command);
        return true;
    });
    machines.client->Connect(200);
    machines.link->SetTap(nullptr);
    const Bytes hello = Of(seen.at(cmd::ClientHello));
    return {
        {"client-hello", Cat({0}, hello)},
        {"client-handshake", Cat({0}, Of(seen.at(cmd::ClientHandshake)))},
        {"server-hello-answer", Cat({1}, Of(seen.at(cmd::ServerHello)))},
        {"client-hello-one-byte-more", Cat(Cat({0}, hello), {0})},
    };
}

// An established connection's packet, its sealed body, a payload and the sealed body of an
// answer, under the target's four selector bytes (mode, serial offset, payload type, IDs).
Seeds SecurePacketSeeds()
{
    rdtest::LoopbackMachines machines;
    machines.server->SetDataHandler([](const rdencrypt::SecureNetworkData& data) {
        if (data.ack)
            data.ack->SetResult(data.command.Serialize(), rdrcmd::AckResult_Success);
    });
    const auto outgoing = machines.client->Connect(200);
    auto factory = rdencrypt::CreateCipherFactory(rdencrypt::CipherIdentifierAESGCM);
    const auto open = [&](const BCommand& packet) {
        return Of(factory->CreateCipher(factory->CreateKeyFromRandomData(outgoing->GetKeyMaterial()))
                      ->Decrypt(packet.GetParamByteBuffer(cmd::SecurePacketParam::Body)));
    };
    Seeds seeds;
    machines.link->SetTap([&](uint32_t, uint32_t, BCommand& command, bool isAnswer) {
        if (command.GetType() != cmd::SecurePacket)
            return true;
        if (isAnswer) {
            seeds["answer-body"] = Cat({3, 0, 0, 0}, open(command));
        } else {
            seeds["packet"] = Cat({0, 0, 0, 0}, Of(command));
            seeds["body"] = Cat({1, 0, 0, 0}, open(command));
        }
        return true;
    });
    const BCommand payload(42, 77);
    outgoing->SendSecurePacket(200, cmd::PayloadType_BCommand, payload.Serialize(), machines.client,
                               [](const boost::system::error_code&, const BCommand&) {});
    machines.link->SetTap(nullptr);
    // The next serial, both IDs the receiver's own.
    seeds["payload"] = Cat({2, 3, uint8_t(cmd::PayloadType_BCommand), 0}, Of(payload));
    return seeds;
}

Seeds PackedKeySeeds()
{
    return {
        {"aes", Of(rdencrypt::CryptoKeyAES(false).ExportFullKey())},
        {"aes-wrapping", Of(rdencrypt::CryptoKeyAES(true).ExportFullKey())},
        {"mac", Of(rdencrypt::CryptoKeyMAC(ByteBuffer(Bytes(32, 0x5a).data(), 32)).ExportFullKey())},
        {"rsa-full", Of(SmallRsaKey(true))},
        {"rsa-public", Of(SmallRsaKey(false))},
        {"rsa-not-a-key", Of(rdtest::PackRsaKey(CryptoPP::Integer(3233), CryptoPP::Integer(17),
                                                CryptoPP::Integer(2753 + 1), true))},
    };
}

// The password form of the bytes with one round of derivation: the reader takes the count from
// the header, and every input kept from a seed of the writer's 2048 rounds would pay for them.
Bytes OneRoundPasswordForm(const ByteBuffer& plain)
{
    const auto key = std::make_shared<rdencrypt::CryptoKeyPassword>(L"fuzz password");
    const Bytes salt(16, 0x5a);
    const ByteBuffer derived = key->DeriveKey(ByteBuffer(salt.data(), 16), 16, 1);
    const Bytes header{8, 0, 1, 0, 16, 0, 16, 0};
    return Cat(Cat(header, salt), Of(rdencrypt::CipherPassword(key).EncryptWithKey(plain, derived)));
}

// Keys wrapped under the target's password key (CBC), and a packed public key.
Seeds WrappedKeySeeds()
{
    return {
        {"aes-key-under-password", OneRoundPasswordForm(rdencrypt::CryptoKeyAES(false).ExportFullKey())},
        {"aes-wrapping-key-under-password", OneRoundPasswordForm(rdencrypt::CryptoKeyAES(true).ExportFullKey())},
        {"rsa-pair-under-password", OneRoundPasswordForm(SmallRsaKey(true))},
        {"rsa-public-key", Of(SmallRsaKey(false))},
    };
}

// The certificate provider's answers to the target's machine (ID 100 over fixed key 1): whole
// (selectors 0 and 1) and as the certificate of an issue answer or the CA of a revocation answer.
Seeds CertificateAnswerSeeds()
{
    rdtest::FakeCertificateProvider provider;
    const auto key = rdtest::FixedRsaKey(1);
    BCommand request(cmd::CertificateRequest, BCommand::ClassSecureNetwork);
    request.SetParamByteBuffer(1, rdencrypt::CertificateCreatorMachine(100, {}).Create(true, key).certificate.Serialize(),
                               true);
    BCommand check(cmd::RevocationCheckRequest, BCommand::ClassSecureNetwork);
    check.SetParamByteBuffer(1, rdtest::IssueMachineCertificate(100, {}, key).Serialize(), true);
    const BCommand issued = *provider.Answer(100, request);
    const BCommand valid = *provider.Answer(100, check);
    provider.QueueRevocationResults({2});
    return {
        {"issued", Cat({0}, Of(issued))},
        {"valid", Cat({1}, Of(valid))},
        {"revoked", Cat({1}, Of(*provider.Answer(100, check)))},
        {"issued-certificate", Cat({2}, Of(issued.GetParam(2)))},
        {"valid-ca", Cat({3}, Of(valid.GetParam(3)))},
    };
}

// A 16-bit length, the certificate, then a validity record.
Bytes CertificateInput(const rdencrypt::Certificate& certificate, const ByteBuffer& record)
{
    const Bytes bytes = Of(certificate.Serialize());
    return Cat(Cat({uint8_t(bytes.size()), uint8_t(bytes.size() >> 8)}, bytes), Of(record));
}

Seeds CertificateSeeds()
{
    const auto key = rdtest::FixedRsaKey(1);
    const rdencrypt::Certificate issued = rdtest::IssueMachineCertificate(42, {7}, key);
    const rdencrypt::Certificate selfSigned = rdencrypt::CertificateCreatorMachine(42, {}).Create(true, key).certificate;
    return {
        {"root-ca", CertificateInput(rdtest::BuiltInRoot(true), {})},
        {"root-issued-machine-with-record", CertificateInput(issued, rdtest::IssueValidityRecord(issued))},
        {"self-signed-machine-with-record", CertificateInput(selfSigned, rdtest::IssueValidityRecord(selfSigned))},
    };
}

// Records of [flags, type selector, length, bytes]: flags bit 6 takes the bytes as they are.
Bytes UdpRecord(uint8_t flags, uint8_t type, const Bytes& bytes)
{
    return Cat({uint8_t(flags | 0x40), type, uint8_t(bytes.size())}, bytes);
}

Seeds UdpCommandSeeds()
{
    using rdtest::DataStreamBytes;
    using rdtest::ProtectedBytes;
    const Bytes wrapped = rdtest::V1Frame(rdhelper::CMD_DATA, {1, 2, 3});
    return {
        {"stream-in-order", Cat(Cat(UdpRecord(0x81, 0, DataStreamBytes(5, 1)), UdpRecord(0x81, 0, DataStreamBytes(5, 2))),
                                UdpRecord(0x81, 0, DataStreamBytes(5, 3)))},
        {"stream-out-of-order",
         Cat(Cat(UdpRecord(0x01, 0, DataStreamBytes(5, 2)), UdpRecord(0x01, 0, DataStreamBytes(5, 1))),
             UdpRecord(0x01, 0, DataStreamBytes(6, 1, 1)))},
        {"protected-holds-streams",
         Cat(Cat(UdpRecord(0x01, 1, ProtectedBytes(2, wrapped)), UdpRecord(0x01, 0, DataStreamBytes(5, 1))),
             UdpRecord(0x01, 1, ProtectedBytes(1, wrapped)))},
        {"stream-on-protected-key", Cat(UdpRecord(0x01, 0, DataStreamBytes(0xFFFFFFFF, 1)),
                                        UdpRecord(0x01, 1, ProtectedBytes(1, wrapped)))},
        {"plain-command", UdpRecord(0x01, 2, wrapped)},
        // A stream that jumps ahead and then restarts (flag 4) below the numbers it holds.
        {"stream-restart", Cat(Cat(Cat(UdpRecord(0x08, 0, DataStreamBytes(7, 3)), UdpRecord(0x08, 0, DataStreamBytes(7, 5))),
                                   UdpRecord(0x08, 0, DataStreamBytes(7, 9))),
                               UdpRecord(0x08, 0, DataStreamBytes(7, 8, 4)))},
        // Tolerant delivery, out of order.
        {"tolerant-message", Cat(Cat(UdpRecord(0x0d, 0, DataStreamBytes(9, 10)), UdpRecord(0x0e, 0, DataStreamBytes(9, 12))),
                                 UdpRecord(0x0c, 0, DataStreamBytes(9, 11)))},
    };
}

// A value-type code, then the value parameter as AddParamAny writes it.
Seeds ParamSeeds()
{
    Seeds seeds;
    const auto add = [&](const std::string& name, const rdhelper::PropertyValue& value) {
        BCommand command;
        command.AddParamAny(2, value, 5);
        const uint64_t descriptor = command.GetParamUInt64(5).value;
        const uint32_t code = static_cast<uint32_t>(descriptor >> 32);
        seeds[name] = Cat({uint8_t(code), uint8_t(code >> 8), uint8_t(code >> 16), uint8_t(code >> 24)},
                          Of(command.GetParam(2)));
    };
    add("bool", true);
    add("int", int32_t(-7));
    add("int64", int64_t(1) << 40);
    add("double", 2.5);
    add("text", std::wstring(L"text"));
    add("bytes", Tuple({1, 2, 3}));
    add("int-list", std::vector<int32_t>{1, 2, 3});
    add("text-list", std::vector<std::wstring>{L"a", L"bc"});
    add("bool-list", std::vector<bool>{true, false});
    add("int64-list", std::vector<int64_t>{1, int64_t(1) << 40});
    add("bytes-list", std::vector<ByteArrayTuple>{Tuple({0xaa, 0xbb}), Tuple({})});
    return seeds;
}

// Info commands as partners send them: the full set the receiver reads, and a short one of an
// older partner; each behind the established-ID choice and a lock event.
Seeds InfoCommandSeeds()
{
    BCommand full(7, BCommand::ClassSession);
    full.SetParamU32(0, 777);
    full.SetParamString(5, L"user");
    full.SetParamString(13, L"15.2.1");
    full.SetParamInt32(19, 4096);
    full.SetParamU32(26, 7);
    full.SetParamString(27, L"account");
    full.SetParamString(28, L"Display Name");
    for (const uint8_t flag : {29, 30, 31, 46, 47})
        full.SetParamBool(flag, true);
    full.SetParamInt32(41, 1);
    full.SetParamInt32(42, 2);
    full.SetParamU32(45, 4242);
    full.SetParamString(72, L"16.0");
    full.SetParamU32(75, 1920);
    full.SetParamU32(76, 1080);
    BCommand old(7, BCommand::ClassSession);
    old.SetParamU32(0, 123456789);
    old.SetParamString(5, L"old");
    old.SetParamInt32(19, 1);
    const Bytes lockEvent = {7, 0, 0, 0};
    return {
        {"full-browser-known", Cat(Cat({1}, lockEvent), Of(full))},
        {"full-none-known", Cat(Cat({0}, lockEvent), Of(full))},
        {"old-partner", Cat(Cat({2}, lockEvent), Of(old))},
    };
}

// The interface's session commands, each a record of its type's index, the flags (3: the socket of
// session 1 exists and the command names it), the length and the command.
Seeds SessionHandlersIntakeSeeds()
{
    const auto record = [](uint8_t typeIndex, uint8_t flags, const BCommand& command) {
        const Bytes bytes = Of(command);
        return Cat({typeIndex, flags, static_cast<uint8_t>(bytes.size())}, bytes);
    };
    BCommand meeting(1, BCommand::ClassSessionControl);
    meeting.SetParamU32(252, 11);
    meeting.SetParamBool(14, true);
    BCommand arrived(1, BCommand::ClassSessionControl);
    arrived.SetParamU32(252, 11);
    arrived.SetParamU32(19, 1);
    BCommand handOver(3, BCommand::ClassSessionControl);
    handOver.SetParamU32(252, 12);
    handOver.SetParamU32(1, 987654321);
    handOver.SetParamU32(2, 9);
    handOver.SetParamU32(6, 20000);
    handOver.SetParamBool(8, true);
    handOver.SetParamU32(9, 1);
    handOver.SetParamString(11, L"a");
    handOver.SetParamBool(14, true);
    handOver.SetParamString(16, L"m123-456-789");
    handOver.SetParamU32(22, 1);
    handOver.SetParamBool(21, true);
    BCommand information(12, BCommand::ClassSessionControl);
    information.SetParamUInt64(1, 100);
    information.SetParamUInt64(2, 200);
    information.SetParamString(3, L"udp");
    information.SetParamU32(4, 30000);
    information.SetParamBool(6, true);
    information.SetParamU32(7, 6);
    information.SetParamString(8, L"b");
    information.SetParamBool(11, true);
    BCommand reconnect(16, BCommand::ClassSessionControl);
    reconnect.SetParamBool(1, true);
    reconnect.SetParamUInt64(2, 0x0000000500000001ull);
    const BCommand synchronisation(17, BCommand::ClassSessionControl);
    return {
        {"meeting-then-partner", Cat(record(0, 0, meeting), record(0, 0, arrived))},
        {"hand-over", record(1, 0, handOver)},
        {"information-of-a-session", record(2, 3, information)},
        {"reconnect-then-synchronisation", Cat(record(3, 3, reconnect), record(4, 3, synchronisation))},
    };
}

// The control centre's records: a callback record, the account, a whole message, an incoming
// packet's record and a managed-device command sealed for the target's account (fixed key 3).
Seeds ControlCenterSeeds()
{
    using Rondelmark_ManagedDevice::ControlCenterIPCImplementation;
    using Interface = Rondelmark_ManagedDevice::ControlCenterImplementationInterface;
    BCommand inner(77, 3);
    inner.SetParamU32(1, 5);
    BCommand record;
    record.SetParamU32(1, 1);
    record.SetParamBuffer(2, inner.Serialize());
    record.SetParamU32(3, 9);
    record.SetParamU32(7, 600);
    record.SetParamU32(8, 1);

    Interface::AccountInfo account;
    account.accountLow = 600;
    account.accountHigh = 1;
    account.signatureKey = std::make_shared<rdencrypt::CryptoKeyRSA>(SmallRsaKey(true));
    account.macKey = std::make_shared<rdencrypt::CryptoKeyMAC>(ByteBuffer(Bytes(32, 0x33).data(), 32));

    BCommand message(71, 1);
    message.SetParamU32(1, ControlCenterIPCImplementation::FunctionIncomingPacket);
    message.SetParamBuffer(2, record.Serialize());
    message.SetParamU32(3, 5);

    // The AES key wrapped for the account's key, the command sealed under it; the first byte
    // halves the split.
    const auto aes = std::make_shared<rdencrypt::CryptoKeyAES>(false);
    const Bytes wrappedKey = Of(rdencrypt::CipherRSA(rdtest::FixedRsaKey(3)).Encrypt(aes->ExportFullKey()));
    const Bytes sealed = Of(rdencrypt::CipherAESGCM(aes).Encrypt(ByteBuffer(Of(inner).data(), inner.GetSerializedSize())));
    Bytes managed{4, uint8_t(wrappedKey.size() / 2)};
    managed = Cat(Cat(managed, wrappedKey), sealed);
    return {
        {"callback-record", Cat({0}, Of(record))},
        {"account", Cat({1}, Of(account.Serialize()))},
        {"message", Cat({2}, Of(message))},
        {"incoming-record", Cat({3}, Of(record))},
        {"managed-command", managed},
    };
}

// Session key blobs from sender 1000 to receiver 2000 under the target's fixed keys: this process's
// legacy pairs as both sides of version 1, the fixed pairs of version 3.
Seeds SessionKeySeeds()
{
    using namespace rdnetwork;
    if (!rdhelper::CEncryption::SetPrivateKeys(rdtest::TestExchangePrivateKey, sizeof rdtest::TestExchangePrivateKey,
                                               rdtest::TestSignaturePrivateKey, sizeof rdtest::TestSignaturePrivateKey))
        return {};
    Bytes exchange(rdhelper::CEncryption::PublicKeyBlobSize);
    uint32_t length = uint32_t(exchange.size());
    const auto cipher = std::make_shared<rdhelper::CAESEncryption>();
    cipher->GenerateKeys();
    if (!rdhelper::CEncryption::ExportPublicKey(0, exchange.data(), length) ||
        !cipher->ReadPartnerPublicKey(exchange.data(), length))
        return {};
    const auto v1 = [&](uint32_t receiver) { return Of(CSignedAndCryptedSessionKeyV1::Create(cipher, 1000, receiver)->GetBinaryData()); };
    const auto v3 = [&](uint32_t sender) {
        return Of(CSignedAndCryptedSessionKeyV3::Create(cipher, sender, 2000, rdtest::SessionKeyReceiverKey(),
                                                        rdtest::SessionKeySenderKey())
                      ->GetBinaryData());
    };
    const auto shared = std::make_shared<rdhelper::CAESEncryption>();
    shared->GenerateKeys();
    Bytes v3Short = v3(1000);
    v3Short.pop_back();
    return {
        {"v1", v1(2000)},
        {"v1-other-receiver", v1(2001)},
        {"v2", Of(CSignedAndCryptedSessionKeyV2::Create(cipher, 1000, 2000, shared)->GetBinaryData())},
        {"v3", v3(1000)},
        {"v3-other-sender", v3(1001)},
        {"v3-one-byte-short", v3Short},
        {"unknown-version", {9, 0, 0, 0}},
    };
}

// A mode byte, a byte for the variant, then the command.
Seeds ProviderRegistrationSeeds()
{
    using Handler = rdnetwork::InstantSupportCommandHandler;
    const BCommand data = Handler::RegistrationData(123456789);
    BCommand registration(Handler::kProviderRegistrationType, BCommand::ClassIpcControl);
    registration.SetParamU32(BCommand::ParamRequestId, 9);
    registration.SetParamU32(1, 0);
    registration.SetParamU32(2, Handler::kInstantSupportService);
    registration.SetParamBuffer(4, data.Serialize());
    BCommand unregistration = registration;
    unregistration.SetParamU32(1, 1);

    BCommand metadata;
    metadata.SetParamU32(219, 777);
    metadata.SetParamByteString(221, "verifier");
    metadata.SetParamByteString(222, "salt");
    BCommand request(Handler::kRequestConnectionType, Handler::kCommandClass);
    request.SetParamU32(1, 123456789);
    request.SetParamString(3, L"127.0.0.1:5938");
    request.SetParamBuffer(4, metadata.Serialize());
    request.SetParamU32(5, 3);
    BCommand notification(12, 1);
    notification.SetParamU32(200, 123456789);
    BCommand notify(Handler::kNotificationType, Handler::kCommandClass);
    notify.SetParamBuffer(1, notification.Serialize());
    BCommand refusal(Handler::kRegistrationErrorType, Handler::kCommandClass);
    refusal.SetParamU32(1, 123456789);
    refusal.SetParamU32(2, 4);
    refusal.SetParamString(3, L"expired");
    return {
        {"register", Cat({0, 0}, Of(registration))},
        {"register-failed", Cat({0, 1}, Of(registration))},
        {"unregister", Cat({0, 0}, Of(unregistration))},
        {"request-connection", Cat({1, 1}, Of(request))},
        {"notification", Cat({1, 1}, Of(notify))},
        {"registration-error", Cat({1, 1}, Of(refusal))},
    };
}

// Mode byte, peer byte, then records of a flag byte (0: the command as it is), a length byte and
// a serialised command: the messages each end of the local IPC handshake expects next.
Seeds IpcHandshakeSeeds()
{
    using namespace rdinterprocessbase;
    using rdinterprocessbase::InterProcessBase;
    const auto record = [](const BCommand& command) {
        const Bytes bytes = Of(command);
        return Cat({0, static_cast<uint8_t>(bytes.size())}, bytes);
    };
    BCommand init = MakeIpcControl(IpcControl::InitIPC);
    init.SetParamU32(InitIpcParam::ProcessId, 4321);
    init.SetParamU32(InitIpcParam::ProcessType, InterProcessBase::ProcessTypeGUI);
    init.SetParamU8(InitIpcParam::RunsAsRoot, 0);
    init.SetParamU8(InitIpcParam::Flag13, 0);
    SetIpcVersion(init, InitIpcParam::VersionMajor, InitIpcParam::VersionMinor, InitIpcParam::VersionBuild);
    init.SetParamU32(InitIpcParam::UserId, 1000);
    BCommand challenge = MakeIpcControl(IpcControl::IPCAuth);
    challenge.SetParam(IpcAuthParam::Challenge, "0123456789abcdef", 16);
    const BCommand response = MakeInitIpcResponse(InterProcessBase::ProcessTypeService, 1234, false);
    const BCommand disconnect = MakeDisconnectIpc(3, InterProcessBase::ProcessTypeService, true);
    return {
        // Service end, authenticated, peer UID 1000: the process's InitIPC.
        {"service-init", Cat({2, 0}, record(init))},
        // Service end before authentication: a challenge where the answer belongs.
        {"service-challenge", Cat({0, 0}, record(challenge))},
        // Process link after a genuine answer: the service's response, then its disconnect.
        {"link-response", Cat(Cat({3, 0}, record(response)), record(disconnect))},
        {"link-disconnect", Cat({3, 0}, record(disconnect))},
    };
}

// The partner's nearby-access value: the secret the target's method holds, a prefix of it, and a
// value of the wrong command type.
Seeds NearbyAccessSeeds()
{
    BCommand wrongType(8, 16);
    wrongType.SetParamU32(1, 1);
    wrongType.SetParamString(2, L"shared secret");
    return {
        {"own-secret", Of(rdshared::NearbyAccess(1, L"shared secret").Serialize())},
        {"prefix", Of(rdshared::NearbyAccess(2, L"shared").Serialize())},
        {"wrong-type", Of(wrongType)},
    };
}

// A flag byte (bit 0 remote control, 1 restore token, 2 additional password, 3 permanent password)
// and the partner's authenticate command: a password digest, the right restore-token and
// additional-password digests for the target's challenge, and an encrypted control password.
Seeds LoginServerAuthenticateSeeds()
{
    Bytes challenge(17);
    for (uint32_t i = 0; i < challenge.size(); ++i)
        challenge[i] = uint8_t(i * 7 + 1);
    const auto digest = [&challenge](const std::wstring& password) {
        const rdhelper::HashHandle md5 = rdhelper::CreateMD5();
        rdhelper::HashUpdate(md5, challenge.data(), uint32_t(challenge.size()));
        rdhelper::HashUpdateString(md5, password);
        uint32_t length = 0;
        const auto bytes = rdhelper::HashFinal(md5, length);
        return ByteBuffer(bytes, length, true);
    };
    const auto answer = [](uint8_t id, const ByteBuffer& bytes) {
        BCommand command(5, 4);
        command.SetParamByteBuffer(id, bytes, true);
        return Of(command);
    };
    BCommand control(5, 4);
    control.SetParamString(13, rdtest::EncryptControlPassword("permanent"));
    return {
        {"password-response", Cat({0x09}, answer(1, digest(L"permanent")))},
        {"restore-token", Cat({0x03}, answer(16, digest(L"4321")))},
        {"additional-password", Cat({0x05}, answer(18, digest(L"extra")))},
        {"control-password", Cat({0x08}, Of(control))},
    };
}

// The plain commands behind the metadata trailer's cipher, as the recorder writes them: two
// participants with their names and source flags, none at all, and a text with the marker set.
Seeds RecordingMetadataSeeds()
{
    const auto plain = [](const rdgui::RecordingMetadata& metadata) {
        const std::string cipher = rdhelper::Base64Decode(rdgui::BuildRecordingMetadata(metadata));
        const auto bytes =
            rdhelper::DecryptStoredBytes(reinterpret_cast<const uint8_t*>(cipher.data()), uint32_t(cipher.size()), 0);
        BCommand command;
        const int32_t used = command.TryDeserialize(bytes.get(), int32_t(cipher.size()));
        return Bytes(bytes.get(), bytes.get() + (used > 0 ? used : 0));
    };
    rdgui::RecordingMetadata two;
    two.participants[rdhelper::ParticipantIdentifier(7, 2)] = {L"Anna", 1, 0};
    two.participants[rdhelper::ParticipantIdentifier(7, -1)] = {L"B\u00e9rt", 0, 1};
    rdgui::RecordingMetadata text;
    text.text = L"notes";
    text.marker = 1;
    return {
        {"two-participants", plain(two)},
        {"no-participants", plain(rdgui::RecordingMetadata())},
        {"text-and-marker", plain(text)},
    };
}

// A small list in the writer's form: two groups, a contact signed in on one machine, a computer.
Bytes SmallBuddyList()
{
    rdgui::tGroupRecord friends;
    friends.groupId = 1;
    friends.name = L"Friends";
    friends.expandState = 1;
    rdgui::tGroupRecord work;
    work.groupId = 2;
    work.name = L"Work";
    rdgui::tBuddyRecord anna;
    anna.BuddyId = 10;
    anna.GroupId = 1;
    anna.AccountId = 900;
    anna.BuddyAlias = L"Anna";
    rdgui::tMachineRecord machine;
    machine.BuddyId = 10;
    machine.HalvornId = 300000002;
    machine.BuddySessionId = 77;
    machine.OnlineState = 1;
    rdgui::tBuddyRecord office;
    office.BuddyId = 11;
    office.GroupId = 2;
    office.HalvornId = 300000001;
    office.BuddyAlias = L"Office PC";
    return rdtest::BuddyListWriter().Group(friends).Group(work).Buddy(anna).Machine(machine).Buddy(office).Data();
}

// The list update's input: a flag byte (bit 0 a whole list, bit 1 an upgrade runs), the byte
// that splits the data between its two parameters, then the list.
Seeds UpdateBuddylistSeeds()
{
    const Bytes list = SmallBuddyList();
    rdgui::tGroupRecord group;
    group.groupId = 1;
    group.name = L"A";
    rdgui::tBuddyRecord computer;
    computer.BuddyId = 5;
    computer.GroupId = 1;
    computer.HalvornId = 7;
    computer.BuddyAlias = L"B";
    return {
        {"small-list", Cat({0x01, 0x11}, list)},
        {"truncated-property", Cat({0x01, 0x00}, Bytes(list.begin(), list.end() - 3))},
        {"unknown-record-and-upgrade",
         Cat({0x03, 0x05}, rdtest::BuddyListWriter().Unknown(99, {}).Group(group).Buddy(computer).Data())},
    };
}

// The receiver's input: the command type, a flag byte (bit 0 the account uses group keys, bit 1
// an upgrade runs), then the serialised buddy command.
Seeds BuddyCommandReceiveSeeds()
{
    const auto typed = [](uint8_t type, uint8_t flags, const BCommand& command) {
        return Cat({type, flags}, Of(command));
    };
    BCommand part = *rdtest::BuddyListWriter::ListCommand(6, 4711, SmallBuddyList(), 40);
    part.SetParamBool(74, true);
    rdgui::tGroupRecord keyless;
    keyless.groupId = 3;
    keyless.name = L"New";
    rdgui::tBuddyRecord secret;
    secret.BuddyId = 13;
    secret.GroupId = 3;
    secret.HalvornId = 300000004;
    secret.EncryptedWithGroupKey = true;
    secret.Password = Tuple(Bytes(32, 0x5a));
    const BCommand whole =
        *rdtest::BuddyListWriter::ListCommand(8, 4711, rdtest::BuddyListWriter().Group(keyless).Buddy(secret).Data());
    BCommand removeGroup(14, BCommand::ClassAccount);
    removeGroup.SetParamU32(17, 2);
    BCommand timeout(38, BCommand::ClassAccount);
    timeout.SetParamU32(26, 12);
    BCommand answer(1, BCommand::ClassAccount);
    answer.SetParamU32(1, 5);
    answer.SetParamU32(2, 0);
    // Changes of single items, each naming items of the fixed tree.
    const auto change = [](uint8_t type, std::initializer_list<std::pair<uint8_t, uint32_t>> values) {
        BCommand command(type, BCommand::ClassAccount);
        for (const auto& [id, value] : values)
            command.SetParamU32(id, value);
        return command;
    };
    BCommand addGroup = change(10, {{17, 3}});
    addGroup.SetParamString(10, L"New");
    addGroup.SetParamBool(80, true);
    addGroup.SetParam(89, Bytes(48, 0x11).data(), 48);
    BCommand renameBuddy = change(13, {{18, 11}});
    renameBuddy.SetParamString(9, L"Office");
    BCommand properties = change(25, {{18, 11}, {27, 6}, {28, 2}, {57, 9}});
    properties.SetParamBool(50, true);
    properties.SetParam(35, Bytes(32, 0x5a).data(), 32);
    properties.SetParam(36, Bytes(16, 0x6b).data(), 16);
    properties.SetParamString(33, L"Display");
    properties.SetParamByteString(114, "https://pictures.example/pc");
    BCommand sharing = change(70, {{17, 2}, {65, 1}, {57, 4}});
    sharing.SetParamBool(79, true);
    BCommand groupKey = change(93, {{17, 2}});
    groupKey.SetParam(89, Bytes(48, 0x22).data(), 48);
    return {
        {"remove-buddy", typed(7, 0, change(7, {{18, 10}}))},
        {"computer-state", typed(9, 0, change(9, {{18, 11}, {25, 2}, {40, 0x21}}))},
        {"machine-gone", typed(9, 0, change(9, {{18, 10}, {24, 900}, {7, 300000002}, {26, 77}, {25, 1}}))},
        {"machine-online", typed(9, 0, change(9, {{18, 10}, {24, 900}, {7, 300000005}, {26, 78}, {25, 2}, {45, 3}}))},
        {"add-group-with-key", typed(10, 1, addGroup)},
        {"move-buddy", typed(11, 1, change(11, {{18, 11}, {17, 2}}))},
        {"rename-buddy", typed(13, 0, renameBuddy)},
        {"clear-list", typed(19, 0, change(19, {}))},
        {"change-properties", typed(25, 1, properties)},
        {"machine-state", typed(33, 0, change(33, {{26, 77}, {39, 3}}))},
        {"group-sharing", typed(70, 0, sharing)},
        {"group-shared", typed(86, 0, change(86, {{17, 1}}))},
        {"group-permission", typed(87, 0, change(87, {{17, 1}, {76, 4}}))},
        {"group-key", typed(93, 0, groupKey)},
        {"part-of-list", typed(6, 0, part)},
        {"whole-list-group-keys", typed(8, 1, whole)},
        {"whole-list-upgrade", typed(8, 2, whole)},
        {"remove-group", typed(14, 0, removeGroup)},
        {"message-layer-timeout", typed(38, 0, timeout)},
        {"account-response", typed(1, 0, answer)},
        {"unknown-type", typed(67, 0, BCommand(67, BCommand::ClassAccount))},
        {"silent-type", typed(64, 0, BCommand(64, BCommand::ClassAccount))},
    };
}

// The login response's input: a flag byte (bit 0 the account holds a group-key encryption, bit 1
// an upgrade runs, bit 2 a password is held), then the serialised response.
Seeds LoginResponseSeeds()
{
    BCommand full = *rdtest::BuddyListWriter::ListCommand(4, 4711, SmallBuddyList(), 40);
    full.SetParamString(4, L"anna@example.org");
    full.SetParamU32(202, 1);
    full.SetParamU32(22, 5150);
    full.SetParamString(33, L"Anna");
    full.SetParamString(23, L"anna@example.org");
    full.SetParamU32(38, 0x21);
    rdshared::SetParamVectorOfString(full, 37, {L"300000009"});
    full.SetParamString(83, L"Anna Ltd");
    full.SetParamU32(84, 256);
    full.SetParamU32(95, 77);
    full.SetParamU32(209, 1);
    full.SetParamU32(210, 2);
    full.SetParamByteString(114, "https://example.org/a.png");
    BCommand upgrade = *rdtest::BuddyListWriter::ListCommand(4, 4711, SmallBuddyList());
    upgrade.SetParamU32(202, 0);
    BCommand bare(4, BCommand::ClassAccount);
    bare.SetParamString(4, L"bert@example.org");
    return {
        {"full-group-keys", Cat({0x01}, Of(full))},
        {"continue-upgrade", Cat({0x04}, Of(upgrade))},
        {"upgrade-running", Cat({0x07}, Of(upgrade))},
        {"name-only", Cat({0x00}, Of(bare))},
    };
}

// Join requests of each kind and an answer under the target's three leading bytes: how the
// command arrives (0 bare, 1 in the server's packet, 2 as the answer of a message in it), the
// packet's sender, and the button a person presses afterwards.
Seeds JoinRequestSeeds()
{
    rdgui::JoinRequest meeting;
    meeting.requestId = 31;
    meeting.kind = rdgui::JoinRequest::kKindMeeting;
    meeting.loginName = L"admin";
    meeting.displayName = L"Your Administrator";
    meeting.meetingNumber = 40000001;
    meeting.askerId = 777000222;
    meeting.compatibility = 25;
    meeting.timeoutSeconds = 30;
    meeting.accountId = 4100;
    meeting.pictureUrl = "https://forged.example.org/a.png";
    rdgui::JoinRequest control = meeting;
    control.remoteControlId = 987654321;
    control.connectText = L"connect";
    control.connectNumber = 6061;
    control.secondConnectText = L"second";
    rdgui::JoinRequest video = meeting;
    video.requestId = 32;
    video.kind = rdgui::JoinRequest::kKindVideoChat;
    video.counterInvitation = true;
    rdgui::JoinRequest withdrawal;
    withdrawal.requestId = 31;
    withdrawal.kind = rdgui::JoinRequest::kKindWithdrawal;
    rdgui::JoinRequest elsewhere = meeting;
    elsewhere.receiverAccountId = 4999;
    rdgui::JoinRequest incompatible = meeting;
    incompatible.requestId = 33;
    incompatible.kind = rdgui::JoinRequest::kKindVideoChatRunning;
    incompatible.compatibility = 0;
    const rdgui::JoinAnswer answer{31, rdgui::JoinAnswer::kAccepted, L"{00000000-0000-0000-0000-000000000000}"};
    return {
        {"meeting-from-contact", Cat({1, 0, 0}, Of(meeting.ToCommand()))},
        {"meeting-bare", Cat({0, 0, 0}, Of(meeting.ToCommand()))},
        {"meeting-accepted", Cat({1, 0x11, 0x01}, Of(meeting.ToCommand()))},
        {"remote-control-join", Cat({1, 1, 0}, Of(control.ToCommand()))},
        {"video-chat-counter", Cat({1, 0, 0x80}, Of(video.ToCommand()))},
        {"withdrawal", Cat({1, 0, 0}, Of(withdrawal.ToCommand()))},
        {"other-receiver", Cat({1, 0, 0}, Of(elsewhere.ToCommand()))},
        {"incompatible", Cat({1, 2, 0}, Of(incompatible.ToCommand()))},
        {"answer", Cat({2, 0, 0}, Of(answer.ToCommand()))},
    };
}

const std::map<std::string, std::function<Seeds()>>& Writers()
{
    static const std::map<std::string, std::function<Seeds()>> writers = {
        {"BCommandParamFuzz", ParamSeeds},
        {"BuddyCommandReceiveFuzz", BuddyCommandReceiveSeeds},
        {"CertificateFuzz", CertificateSeeds},
        {"CmdSpecificBehaviorFuzz", UdpCommandSeeds},
        {"ControlCenterIpcFuzz", ControlCenterSeeds},
        {"InfoCommandFuzz", InfoCommandSeeds},
        {"IpcHandshakeFuzz", IpcHandshakeSeeds},
        {"JoinRequestReadersFuzz", JoinRequestSeeds},
        {"LoginResponseFuzz", LoginResponseSeeds},
        {"LoginServerAuthenticateFuzz", LoginServerAuthenticateSeeds},
        {"NearbyAccessFuzz", NearbyAccessSeeds},
        {"PackedKeyFuzz", PackedKeySeeds},
        {"ProviderRegistrationFuzz", ProviderRegistrationSeeds},
        {"RecordingMetadataFuzz", RecordingMetadataSeeds},
        {"RequestEncryption2Fuzz", NegotiationStepSeeds},
        {"SecureHandshakeFuzz", HandshakeSeeds},
        {"SecureNetworkAnswerFuzz", CertificateAnswerSeeds},
        {"SecurePacketFuzz", SecurePacketSeeds},
        {"SessionHandlersIntakeFuzz", SessionHandlersIntakeSeeds},
        {"SignedAndCryptedSessionKeyFuzz", SessionKeySeeds},
        {"UpdateBuddylistFuzz", UpdateBuddylistSeeds},
        {"WrappedKeyImportFuzz", WrappedKeySeeds},
    };
    return writers;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: fuzz_seeds <corpus folder> [target...]\n");
        return 2;
    }
    const std::filesystem::path root = argv[1];
    std::vector<std::string> targets(argv + 2, argv + argc);
    if (targets.empty())
        for (const auto& [name, writer] : Writers())
            targets.push_back(name);
    for (const std::string& name : targets) {
        const auto writer = Writers().find(name);
        if (writer == Writers().end()) {
            std::fprintf(stderr, "fuzz_seeds: no seeds for %s\n", name.c_str());
            return 2;
        }
        const std::filesystem::path folder = root / name;
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        const Seeds seeds = writer->second();
        for (const auto& [file, bytes] : seeds) {
            std::ofstream out(folder / file, std::ios::binary);
            out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        }
        std::printf("%s: %zu seeds\n", name.c_str(), seeds.size());
    }
    return 0;
}
