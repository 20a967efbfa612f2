// The buddy commands of the keep-alive channel: decrypted, put back together when the server
// network split them, answered to waiting requests, handled here or forwarded to the processes of
// the user session that owns this client ID.
#include "network/CProcessCommandHandlerKeepAliveClient.h"

#include "core/BCommand.h"
#include "core/CCommand.h"
#include "core/CCommandType.h"
#include "core/CLogging.h"
#include "core/CStreamData.h"
#include "core/ClientIdForServer.h"
#include "core/LittleEndian.h"
#include "core/Logging.h"
#include "core/TextConversion.h"
#include "core/TextHelpers.h"
#include "crypto/BlockChecksum.h"
#include "crypto/CEncryption.h"
#include "crypto/SessionKey.h"
#include "network/CInterProcessNetwork.h"
#include "network/CSendCommandToMaster.h"
#include "network/NetworkSingletons.h"
#include "session/CTimedCallback.h"

#include <boost/format.hpp>

#include <algorithm>
#include <exception>
#include <memory>
#include <vector>

namespace rdnetwork {

using rdhelper::BCommand;
using rdhelper::LogLevel::Critical;
using rdhelper::LogLevel::Error;
using rdhelper::LogLevel::Info;

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kChecksumSize = 4;
// Registry kind of the callbacks that wait for an answer from the server network.
constexpr uint32_t kAnswerCallbackKind = 1;

constexpr uint8_t kTypeAccountLog = 31;
constexpr uint8_t kTypeIgnored = 50;
constexpr uint8_t kParamSubCommand = 7;
constexpr uint32_t kSubCommandLogRequest = 11;
constexpr uint32_t kSubCommandLogAnswer = 12;
constexpr uint32_t kSubCommandSwallowed = 13;
constexpr uint8_t kParamLogValue = 3;
constexpr uint8_t kParamOwnId = 3;
constexpr uint8_t kParamReturnedValue = 6;
constexpr uint8_t kParamLogReserved = 4;
constexpr uint8_t kParamLogFile = 19;
constexpr uint8_t kParamLogError = 8;
constexpr uint32_t kLogCompressionLevel = 2;

// A partner's command that the account servers deliver (type 58): its bytes (parameter 3) come
// sealed with this client's public key when the marker (parameter 6) says so.
constexpr uint8_t kTypePartnerPacket = 58;
constexpr uint8_t kParamPartnerPayload = 3;
constexpr uint8_t kParamPartnerMarker = 6;
constexpr uint8_t kMarkerSealed = 0x31;
constexpr uint8_t kMarkerPlain = 0x2E;

// Buddy data may carry account and chat contents: a dropped piece shows no more than its first
// bytes (type, count and the first parameter's header), and nothing of what was decrypted.
constexpr uint32_t kPlainDumpLength = 16;

bool AlsoForMonitoring(uint8_t type)
{
    static constexpr uint8_t kTypes[] = {1, 8, 9, 14, 19, 20, 21, 22, 33};
    return std::find(std::begin(kTypes), std::end(kTypes), type) != std::end(kTypes);
}

uint32_t CurrentClientId() { return static_cast<uint32_t>(rdhelper::GetClientIdForServer(nullptr, L"")); }

// Reads `bytes` into `command`; an exception is logged under the context and gives false.
bool ReadCommand(BCommand& command, const Bytes& bytes, const boost::wformat& context)
{
    try {
        command.Deserialize(bytes.data(), int32_t(bytes.size()));
        return true;
    } catch (const std::exception& e) {
        if (rdhelper::GetLogLevel() <= Error)
            rdhelper::LogException(context, e);
        return false;
    }
}

// As ReadCommand, for the pending bytes of a split command, which every later piece reads again
// with all before it: a read that fails must not copy the parameters it passes, or a sender of
// 16 MiB has the bytes held so far copied over again per piece (some 4 GiB in all). The parameters
// are looked at in place first; only a command that reads completely is copied out.
bool ReadPending(BCommand& command, const std::shared_ptr<Bytes>& bytes, const boost::wformat& context)
{
    try {
        BCommand inPlace;
        inPlace.DeserializeShared({uint32_t(bytes->size()), std::shared_ptr<uint8_t[]>(bytes, bytes->data())});
    } catch (const std::exception& e) {
        if (rdhelper::GetLogLevel() <= Error)
            rdhelper::LogException(context, e);
        return false;
    }
    command.TryDeserialize(bytes->data(), int32_t(bytes->size()));
    return true;
}

// Opens a sealed partner packet in place with this client's own key, so that the processes get
// the partner's command as it was made. False when it cannot be opened: the packet is then
// nobody's to read.
bool UnsealPartnerPacket(BCommand& packet)
{
    const auto marker = packet.GetParamU8(kParamPartnerMarker);
    if (marker.length == 0 || marker.value != kMarkerSealed)
        return true;
    const rdhelper::ByteArrayTuple sealed = packet.GetParam(kParamPartnerPayload);
    if (sealed.length == 0 || sealed.length % rdhelper::CEncryption::RsaBlockSize != 0)
        return false;
    Bytes plain(sealed.data.get(), sealed.data.get() + sealed.length);
    uint32_t length = sealed.length;
    if (!rdhelper::CEncryption::RSADecrypt(plain.data(), length))
        return false;
    packet.SetParam(kParamPartnerPayload, plain.data(), int32_t(length));
    packet.SetParamU8(kParamPartnerMarker, kMarkerPlain);
    return true;
}

} // namespace

void CProcessCommandHandlerKeepAliveClient::ProcessBuddyCommand(const CCommand& command, int session)
{
    const uint32_t received = command.GetLength();
    Bytes payload(command.GetData(), command.GetData() + received);
    const bool encrypted = command.GetType() == rdhelper::CMD_BUDDY_ENCRYPTED;
    uint32_t fullPiece = kPlainFullPiece;

    if (encrypted && received % rdhelper::CEncryption::RsaBlockSize == 0) {
        fullPiece = kRsaFullPiece;
        uint32_t length = received;
        if (!rdhelper::CEncryption::RSADecrypt(payload.data(), length)) {
            RD_LOG(Critical, boost::wformat(L"CProcessCommandHandlerKeepAliveClient[%1%]::ReceivedCmdBuddy(): decrypt "
                                            L"CMD_BUDDY_ENCRYPTED failed!") %
                                 InstanceId());
            return;
        }
        payload.resize(length);
    } else if (encrypted) {
        fullPiece = kSessionKeyFullPiece;
        const std::shared_ptr<const SessionKeyBytes> key = SessionKeyInstance.Get();
        if (!key) {
            RD_LOG(Critical, boost::wformat(L"CProcessCommandHandlerKeepAliveClient[%1%]::ReceivedCmdBuddy(): "
                                            L"s_BuddySessionKey is NULL") %
                                 InstanceId());
            return;
        }
        if (received < kChecksumSize || (received - kChecksumSize) % rdhelper::SessionKeyBlockSize != 0) {
            RD_LOG(Critical, boost::wformat(L"CProcessCommandHandlerKeepAliveClient[%1%]::ReceivedCmdBuddy(): "
                                            L"CMD_BUDDY_ENCRYPTED of %2% bytes is no checksum and whole cipher blocks") %
                                 InstanceId() % received);
            return;
        }
        const uint32_t checksum = rdhelper::ReadLittleEndian<uint32_t>(payload.data());
        payload.erase(payload.begin(), payload.begin() + kChecksumSize);
        rdhelper::DecryptWithSessionKey(payload.data(), uint32_t(payload.size()), *key);
        const uint32_t dataChecksum = rdhelper::ComputeBlockChecksum(payload.data(), uint32_t(payload.size()));
        if (dataChecksum != checksum) {
            RD_LOG(Critical, boost::wformat(L"CProcessCommandHandlerKeepAliveClient[%1%]::ReceivedCmdBuddy(): decrypt "
                                            L"checksum error, dataChecksum = %2%, checksum = %3%") %
                                 InstanceId() % dataChecksum % checksum);
            return;
        }
    }

    BCommand buddy;
    // A piece that reads as a command by itself; otherwise it starts the pending data when it is
    // a full piece, else it is dropped.
    const auto readAlone = [&] {
        if (ReadCommand(buddy, payload,
                        boost::wformat(L"CProcessCommandHandlerKeepAliveClient[%1%]::ReceivedCmdBuddy() "
                                       L"bcmd.Deserialize2(): ") %
                            InstanceId()))
            return true;
        if (received >= fullPiece) {
            m_PendingBuddyData = std::make_shared<Bytes>(payload);
            m_PendingBuddyLength = uint32_t(payload.size());
            return false;
        }
        if (rdhelper::GetLogLevel() <= Error) {
            const uint32_t shown = encrypted ? 0 : std::min<uint32_t>(uint32_t(payload.size()), kPlainDumpLength);
            rdhelper::Log(boost::wformat(L"CProcessCommandHandlerKeepAliveClient[%1%]::ReceivedCmdBuddy() "
                                         L"bcmd.Deserialize2(): Discarding command! First 1024 Bytes:\r\n%2%") %
                              InstanceId() % rdhelper::HexDump(payload.data(), shown),
                          Error);
        }
        return false;
    };

    if (m_PendingBuddyLength == 0) {
        if (!readAlone())
            return;
    } else {
        if (uint64_t(m_PendingBuddyLength) + payload.size() > kMaxPendingBuddyData) {
            RD_LOG(Critical, boost::wformat(L"CProcessCommandHandlerKeepAliveClient[%1%]::ReceivedCmdBuddy(): split "
                                            L"command of %2% bytes and more goes beyond %3% bytes. Discarding "
                                            L"command") %
                                 InstanceId() % (uint64_t(m_PendingBuddyLength) + payload.size()) %
                                 kMaxPendingBuddyData);
            m_PendingBuddyData.reset();
            m_PendingBuddyLength = 0;
            return;
        }
        RD_LOG(Info, boost::wformat(L"CProcessCommandHandlerKeepAliveClient[%1%]::ReceivedCmdBuddy(): Deserialize "
                                    L"BCommand split into several CCommands") %
                         InstanceId());
        // Nobody else holds the pending bytes: the piece is appended in place.
        Bytes& joined = *m_PendingBuddyData;
        joined.resize(m_PendingBuddyLength);
        joined.insert(joined.end(), payload.begin(), payload.end());
        if (ReadPending(buddy, m_PendingBuddyData,
                        boost::wformat(L"CProcessCommandHandlerKeepAliveClient[%1%]::ReceivedCmdBuddy(): "
                                       L"bcmd.Deserialize1():  ") %
                            InstanceId())) {
            m_PendingBuddyData.reset();
            m_PendingBuddyLength = 0;
        } else if (received < fullPiece) {
            m_PendingBuddyData.reset();
            m_PendingBuddyLength = 0;
            RD_LOG(Critical, boost::wformat(L"CProcessCommandHandlerKeepAliveClient[%1%]::ReceivedCmdBuddy(): "
                                            L"Deserialize failed and orginalDatalen < maxPacketLengthPerCCommand. "
                                            L"Discarding command") %
                                 InstanceId());
            // What came before was no command; this piece may still be one.
            if (!readAlone())
                return;
        } else {
            m_PendingBuddyLength = uint32_t(joined.size());
            return;
        }
    }

    RD_LOG(Info, boost::wformat(L"CProcessCommandHandlerKeepAliveClient[%1%]::ReceivedCmdBuddy(): %2%") % InstanceId() %
                     buddy.ToString());

    const auto requestId = buddy.GetParamU32(BCommand::ParamRequestId);
    if (requestId.length != 0 && requestId.value != 0) {
        if (const auto waiting = rdclientbase::CTimedCallback::Global().Take(kAnswerCallbackKind, requestId.value)) {
            if (auto* answer = dynamic_cast<rdclientbase::CBCommandCallback*>(waiting.get()))
                answer->Answer(buddy);
            return;
        }
    }

    switch (buddy.GetType()) {
    case kTypeAccountLog:
        // The log file goes to the master only on a request that came encrypted to this client.
        if (!encrypted && buddy.GetParamU32(kParamSubCommand).length != 0 &&
            buddy.GetParamU32(kParamSubCommand).value == kSubCommandLogRequest) {
            RD_LOG(Error, boost::wformat(L"CProcessCommandHandlerKeepAliveClient[%1%]::ReceivedCmdBuddy(): log file "
                                         L"request not encrypted, ignored") %
                              InstanceId());
            return;
        }
        if (HandleLogfileRequest(buddy))
            return;
        break;
    case kTypeIgnored:
        return;
    case kTypePingRouter:
        CmdPingRouter(buddy);
        return;
    case kTypePartnerPacket:
        if (!UnsealPartnerPacket(buddy)) {
            RD_LOG(Error, boost::wformat(L"CProcessCommandHandlerKeepAliveClient[%1%]::ReceivedCmdBuddy(): sealed "
                                         L"packet of client %2% cannot be opened with this client's key, dropped") %
                              InstanceId() % buddy.GetParamU32(1).value);
            return;
        }
        break;
    default:
        break;
    }

    buddy.SetParamU8(BCommand::ParamCommandClass, BCommand::ClassAccount);
    if (session == CInterProcessNetwork::kAllSessions)
        return;
    const std::shared_ptr<CInterProcessNetwork> processes = InterProcessNetworkInstance.Get();
    if (!processes)
        return;
    processes->SendBCommand(buddy, kProcessTypeGUI, session, false);
    if (AlsoForMonitoring(buddy.GetType()))
        processes->SendBCommand(buddy, kProcessTypeMonitoring, session, true);
}

bool CProcessCommandHandlerKeepAliveClient::HandleLogfileRequest(const BCommand& command)
{
    const auto subCommand = command.GetParamU32(kParamSubCommand);
    if (command.GetType() != kTypeAccountLog || subCommand.length == 0)
        return false;
    if (subCommand.value == kSubCommandSwallowed)
        return true;
    if (subCommand.value != kSubCommandLogRequest)
        return false;

    const uint32_t ownId = CurrentClientId();
    BCommand answer(kTypeAccountLog, BCommand::ClassAccount);
    answer.SetParamU32(kParamSubCommand, kSubCommandLogAnswer);
    answer.SetParamU32(kParamOwnId, ownId);
    answer.SetParamU32(kParamReturnedValue, command.GetParamU32(kParamLogValue).value);
    answer.SetParamU32(kParamLogReserved, 0);
    try {
        // At most what this side would take of a split command.
        rdhelper::CStreamData log(rdhelper::CStreamData::ModeDeflate, kLogCompressionLevel, kMaxPendingBuddyData);
        log.ReadDataFromFile(rdhelper::CLogging::Instance().GetLogFilePath());
        Bytes compressed(log.GetLength());
        log.Read(compressed.data(), uint32_t(compressed.size()));
        answer.SetParam(kParamLogFile, compressed.data(), int32_t(compressed.size()));
    } catch (const std::exception& e) {
        answer.SetParamString(kParamLogError, L"failed: " + rdhelper::Utf8ToWString(e.what()));
    }
    CSendCommandToMaster::SendBCommandToMaster(answer, ownId);
    return true;
}

} // namespace rdnetwork
