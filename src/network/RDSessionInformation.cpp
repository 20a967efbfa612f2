#include "network/RDSessionInformation.h"

#include "core/Guid.h"
#include "crypto/CAESEncryption.h"
#include "network/BandwidthTest.h"
#include "network/CCommandReceiver.h"
#include "network/CCommandSender.h"
#include "network/CarrierControl.h"
#include "network/DataCmdSender.h"
#include "network/IPCHandler.h"
#include "network/MeetingCommandReceiver.h"
#include "network/PacketTracer.h"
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

bool RDSessionInformation::DecryptWithSessionKey(uint8_t* data, uint32_t length, uint32_t position)
{
    const auto key = SessionKey;
    return key && key->Crypt2(data, length, position);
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

void RDSessionInfoInitializer::CreateMembers(RDSessionInformation& session)
{
    Fill(session.CCommandSenderMember, session);
    Fill(session.LegacyDataCmdSenderMember, session);
    Fill(session.StreamedDataCmdSenderMember, session);
    session.ExchangeCurrentDataCmdSender(session.LegacyDataCmdSenderMember.get());
    Fill(session.MeetingAuthenticationSenderMember, session);
    Fill(session.MeetingCommandSenderMember, session);
    Fill(session.RSCommandSenderMember, session);
    Fill(session.RDCommandSenderMember, session);
    Fill(session.CCommandReceiverMember, session);
    Fill(session.LegacyDataCmdReceiverMember, session);
    Fill(session.MeetingAuthenticationReceiverMember, session);
    if (!session.MeetingCommandReceiverMember)
        session.MeetingCommandReceiverMember =
            std::make_unique<MeetingCommandReceiver>(session.RDSessionID, std::weak_ptr<IMeetingParticipantManager>());
    Fill(session.RSCommandReceiverMember, session);
    Fill(session.RDCommandReceiverMember, session);
    Fill(session.AskConfirmationWatcherMember, session);
    Fill(session.BandwidthTestMember, session);
    Fill(session.CarrierControlMember, session);
    Fill(session.LocalConnectionGuardMember, session);
    Fill(session.SessionControlMember, session);
    Fill(session.DirectionControlMember, session);
    Fill(session.IPCHandlerMember, session);
    Fill(session.MeetingAuthenticationMember, session);
    Fill(session.MeetingInfoMember, session);
    Fill(session.MeetingRouterAuthenticationMember, session);
    Fill(session.PseudoRoutableCmdHandlerMember, session);
    Fill(session.ConsoleHandlerMember, session);
    Fill(session.StreamManagerMember, session);
    Fill(session.ParticipantManagerMember, session);
    if (!session.PacketTracerInstance)
        session.PacketTracerInstance = std::make_shared<PacketTracerImpl>();
}

namespace {
template <typename Visit>
void ForEachMember(RDSessionInformation& s, Visit visit)
{
    RDSessionInformationMember* const members[] = {
        s.CCommandSenderMember.get(),          s.LegacyDataCmdSenderMember.get(),
        s.StreamedDataCmdSenderMember.get(),   s.MeetingAuthenticationSenderMember.get(),
        s.MeetingCommandSenderMember.get(),    s.RSCommandSenderMember.get(),
        s.RDCommandSenderMember.get(),         s.CCommandReceiverMember.get(),
        s.LegacyDataCmdReceiverMember.get(),   s.MeetingAuthenticationReceiverMember.get(),
        s.MeetingCommandReceiverMember.get(),  s.RSCommandReceiverMember.get(),
        s.RDCommandReceiverMember.get(),       s.AskConfirmationWatcherMember.get(),
        s.BandwidthTestMember.get(),           s.CarrierControlMember.get(),
        s.LocalConnectionGuardMember.get(),    s.SessionControlMember.get(),
        s.DirectionControlMember.get(),        s.IPCHandlerMember.get(),
        s.MeetingAuthenticationMember.get(),   s.MeetingInfoMember.get(),
        s.MeetingRouterAuthenticationMember.get(), s.ParticipantManagerMember.get(),
        s.PseudoRoutableCmdHandlerMember.get(), s.SessionStatisticsMember.get(),
        s.StreamManagerMember.get(),           s.ConsoleHandlerMember.get()};
    for (RDSessionInformationMember* member : members)
        if (member)
            visit(*member);
}
} // namespace

void RDSessionInfoInitializer::InitializeMembers(RDSessionInformation& session)
{
    ForEachMember(session, [](RDSessionInformationMember& member) { member.Initialize(); });
}

void RDSessionInfoInitializer::ShutdownMembers(RDSessionInformation& session)
{
    ForEachMember(session, [](RDSessionInformationMember& member) { member.Shutdown(); });
}

void RDSessionInfoInitializerLinux::CreateMembers(RDSessionInformation& session)
{
    session.SessionControlMember = std::make_unique<SessionControlLinux>(session);
    session.SessionStatisticsMember = std::make_unique<SessionStatisticsLinux>(session);
    RDSessionInfoInitializer::CreateMembers(session);
}

} // namespace rdnetwork
