#include "network/RDSessionInformation.h"

#include "core/Guid.h"
#include "crypto/CAESEncryption.h"
#include "network/BandwidthTest.h"
#include "network/CCommandReceiver.h"
#include "network/CCommandSender.h"
#include "network/CarrierControl.h"
#include "network/ConnectionGuard.h"
#include "network/DataCmdSender.h"
#include "network/IPCHandler.h"
#include "network/MeetingAuthenticationReceiver.h"
#include "network/MeetingAuthenticationSender.h"
#include "network/MeetingCommandReceiver.h"
#include "network/PacketTracer.h"
#include "network/RDCommandReceiver.h"
#include "network/RDCommandSender.h"
#include "network/RSCommandReceiver.h"
#include "network/RSCommandSender.h"
#include "network/SessionControl.h"
#include "network/SessionMembers.h"
#include "session/CInteractionDefaults.h"
#include "session/MeetingAccessControl.h"

#include <cstring>
#include <ctime>

namespace rdnetwork {

// tSessionMode

std::array<uint8_t, tSessionMode::kSize> tSessionMode::ToBytes() const
{
    std::array<uint8_t, kSize> bytes{};
    const auto put = [&bytes](std::size_t offset, uint32_t value) {
        for (int i = 0; i < 4; ++i)
            bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
    };
    put(0, Word0);
    put(4, BandwidthLimit);
    put(8, Word8);
    put(12, ActionID);
    bytes[16] = Byte16;
    bytes[17] = Byte17;
    bytes[18] = Bytes18[0];
    bytes[19] = Bytes18[1];
    put(20, Word20);
    put(24, Word24);
    return bytes;
}

tSessionMode tSessionMode::FromBytes(const uint8_t* data, std::size_t length)
{
    std::array<uint8_t, kSize> bytes{};
    std::memcpy(bytes.data(), data, std::min(length, kSize));
    const auto get = [&bytes](std::size_t offset) {
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i)
            value |= static_cast<uint32_t>(bytes[offset + i]) << (8 * i);
        return value;
    };
    tSessionMode mode;
    mode.Word0 = get(0);
    mode.BandwidthLimit = get(4);
    mode.Word8 = get(8);
    mode.ActionID = get(12);
    mode.Byte16 = bytes[16];
    mode.Byte17 = bytes[17];
    mode.Bytes18 = {bytes[18], bytes[19]};
    mode.Word20 = get(20);
    mode.Word24 = get(24);
    return mode;
}

SessionMeetingBlock::SessionMeetingBlock() : Identifier(std::wstring(rdhelper::MeetingIdentifier::NewMeetingText)) {}
SessionMeetingBlock::~SessionMeetingBlock() = default;

// RDSessionInformation

RDSessionInformation::RDSessionInformation()
    : CreationTime(static_cast<int64_t>(std::time(nullptr))), SessionGuid(rdhelper::CreateGuidString(rdhelper::GuidBraced))
{
}

RDSessionInformation::~RDSessionInformation()
{
    // Never keep the transport alive while members go; then members in reverse order.
    RemoteSession.reset();
    PacketTracerInstance.reset();
    ConsoleHandlerMember.reset();
    StreamManagerMember.reset();
    SessionStatisticsMember.reset();
    PseudoRoutableCmdHandlerMember.reset();
    ParticipantManagerMember.reset();
    MeetingRouterAuthenticationMember.reset();
    MeetingInfoMember.reset();
    MeetingAuthenticationMember.reset();
    IPCHandlerMember.reset();
    DirectionControlMember.reset();
    SessionControlMember.reset();
    LocalConnectionGuardMember.reset();
    CarrierControlMember.reset();
    BandwidthTestMember.reset();
    AskConfirmationWatcherMember.reset();
    RDCommandReceiverMember.reset();
    RSCommandReceiverMember.reset();
    MeetingCommandReceiverMember.reset();
    MeetingAuthenticationReceiverMember.reset();
    LegacyDataCmdReceiverMember.reset();
    CCommandReceiverMember.reset();
    RDCommandSenderMember.reset();
    RSCommandSenderMember.reset();
    MeetingCommandSenderMember.reset();
    MeetingAuthenticationSenderMember.reset();
    StreamedDataCmdSenderMember.reset();
    LegacyDataCmdSenderMember.reset();
    CCommandSenderMember.reset();
}

bool RDSessionInformation::IsEncryptionReady() const
{
    const uint32_t status = EncryptionStatus.load();
    return status == 1 || status == 2;
}

bool RDSessionInformation::EncryptWithSessionKey(uint8_t* data, uint32_t length, uint32_t position)
{
    const auto key = SessionKey;
    return key && key->Crypt(data, length, position);
}

// The receiver decrypts on the session's transport thread, where the negotiation also replaces
// the key: nothing can free it meanwhile, and a copy of the pointer would cost two atomic
// operations per packet.
bool RDSessionInformation::DecryptWithSessionKey(uint8_t* data, uint32_t length, uint32_t position)
{
    rdhelper::CAESEncryption* const key = SessionKey.get();
    return key && key->Crypt2(data, length, position);
}

RDSessionInformationMember* RDSessionInformation::GetMember(int number) const
{
    RDSessionInformationMember* const members[] = {
        CCommandSenderMember.get(),          LegacyDataCmdSenderMember.get(),
        StreamedDataCmdSenderMember.get(),   MeetingAuthenticationSenderMember.get(),
        MeetingCommandSenderMember.get(),    RSCommandSenderMember.get(),
        RDCommandSenderMember.get(),         CCommandReceiverMember.get(),
        LegacyDataCmdReceiverMember.get(),   MeetingAuthenticationReceiverMember.get(),
        MeetingCommandReceiverMember.get(),  RSCommandReceiverMember.get(),
        RDCommandReceiverMember.get(),       AskConfirmationWatcherMember.get(),
        BandwidthTestMember.get(),           CarrierControlMember.get(),
        LocalConnectionGuardMember.get(),    SessionControlMember.get(),
        DirectionControlMember.get(),        IPCHandlerMember.get(),
        MeetingAuthenticationMember.get(),   MeetingInfoMember.get(),
        MeetingRouterAuthenticationMember.get(), ParticipantManagerMember.get(),
        PseudoRoutableCmdHandlerMember.get(), SessionStatisticsMember.get(),
        StreamManagerMember.get(),           ConsoleHandlerMember.get()};
    static_assert(std::size(members) == RDSessionInfoInitializer::kMemberCount);
    return number >= 1 && number <= RDSessionInfoInitializer::kMemberCount ? members[number - 1] : nullptr;
}

// RDSessionInfoInitializer

namespace {
template <typename Member>
void Fill(std::unique_ptr<Member>& slot, RDSessionInformation& session)
{
    if (!slot)
        slot = std::make_unique<Member>(session);
}
} // namespace

void RDSessionInfoInitializer::CreateMember(RDSessionInformation& s, int number)
{
    switch (number) {
    case 1: Fill(s.CCommandSenderMember, s); break;
    case 2: Fill(s.LegacyDataCmdSenderMember, s); break;
    case 3: Fill(s.StreamedDataCmdSenderMember, s); break;
    case 4: Fill(s.MeetingAuthenticationSenderMember, s); break;
    case 5: Fill(s.MeetingCommandSenderMember, s); break;
    case 6: Fill(s.RSCommandSenderMember, s); break;
    case 7: Fill(s.RDCommandSenderMember, s); break;
    case 8: Fill(s.CCommandReceiverMember, s); break;
    case 9: Fill(s.LegacyDataCmdReceiverMember, s); break;
    case 10: Fill(s.MeetingAuthenticationReceiverMember, s); break;
    case 11: Fill(s.MeetingCommandReceiverMember, s); break;
    case 12: Fill(s.RSCommandReceiverMember, s); break;
    case 13: Fill(s.RDCommandReceiverMember, s); break;
    case 14: Fill(s.AskConfirmationWatcherMember, s); break;
    case 15: Fill(s.BandwidthTestMember, s); break;
    case 16: Fill(s.CarrierControlMember, s); break;
    case 17: Fill(s.LocalConnectionGuardMember, s); break;
    case 18: Fill(s.SessionControlMember, s); break;
    case 19: Fill(s.DirectionControlMember, s); break;
    case 20: Fill(s.IPCHandlerMember, s); break;
    case 21: Fill(s.MeetingAuthenticationMember, s); break;
    case 22: Fill(s.MeetingInfoMember, s); break;
    case 23: Fill(s.MeetingRouterAuthenticationMember, s); break;
    case 24: Fill(s.ParticipantManagerMember, s); break;
    case 25: Fill(s.PseudoRoutableCmdHandlerMember, s); break;
    case 26:
        if (!s.SessionStatisticsMember)
            s.SessionStatisticsMember = std::make_unique<SessionStatisticsLinux>(s);
        break;
    case 27: Fill(s.StreamManagerMember, s); break;
    case 28: Fill(s.ConsoleHandlerMember, s); break;
    default: break;
    }
}

void RDSessionInfoInitializer::CreateMembers(RDSessionInformation& session)
{
    for (const int number : kCreationOrder) {
        CreateMember(session, number);
        if (number == 3)
            session.ExchangeCurrentDataCmdSender(session.LegacyDataCmdSenderMember.get());
    }
    if (!session.PacketTracerInstance)
        session.PacketTracerInstance = std::make_shared<PacketTracerImpl>();
}

// A slot may be empty only on a record made without this platform's initialiser (tests).
void RDSessionInfoInitializer::InitializeMembers(RDSessionInformation& session)
{
    for (int number = 1; number <= kMemberCount; ++number)
        if (RDSessionInformationMember* member = session.GetMember(number))
            member->Initialize();
}

void RDSessionInfoInitializer::ShutdownMembers(RDSessionInformation& session)
{
    for (int number = 1; number <= kMemberCount; ++number)
        if (RDSessionInformationMember* member = session.GetMember(number))
            member->Shutdown();
}

void RDSessionInfoInitializerLinux::CreateMembers(RDSessionInformation& session)
{
    session.SessionControlMember = std::make_unique<SessionControlLinux>(session);
    session.SessionStatisticsMember = std::make_unique<SessionStatisticsLinux>(session);
    RDSessionInfoInitializer::CreateMembers(session);
}

} // namespace rdnetwork
