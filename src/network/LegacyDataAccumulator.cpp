#include "network/LegacyDataAccumulator.h"

#include "core/BCommand.h"
#include "core/BCommandStreamReader.h"
#include "core/CStreamData.h"
#include "core/Logging.h"
#include "network/RDSessionInformation.h"
#include "network/SessionControl.h"

#include <boost/format.hpp>

#include <algorithm>
#include <utility>

namespace rdnetwork {

namespace {
// The stream buffers of the class parsers take the sender's deflate level; inflating ignores it.
constexpr uint32_t kAccumulatorLevelSelector = 2;
} // namespace

LegacyDataAccumulator::LegacyDataAccumulator(RDSessionInformation& session)
    : DataAccumulator(session),
      m_LogLimiter([&session] { return L"LegacyDataAccumulator[" + std::to_wstring(session.RemoteSessionID) + L"]"; })
{
}

LegacyDataAccumulator::~LegacyDataAccumulator() { m_Session.PartialCommandBytes.fetch_sub(m_PartialBytes); }

LegacyDataAccumulator::ClassParser& LegacyDataAccumulator::ParserOf(uint32_t sendClass)
{
    if (sendClass < m_ParserOfByteClass.size() && m_ParserOfByteClass[sendClass])
        return *m_ParserOfByteClass[sendClass];
    std::lock_guard held(m_ParsersLock);
    ClassParser& parser = m_Parsers[sendClass];
    if (!parser.Reader) {
        const uint32_t mode = (sendClass & kCompressedClassBit) != 0 ? rdhelper::CStreamData::ModeInflate
                                                                     : rdhelper::CStreamData::ModePlain;
        parser.Reader = std::make_shared<rdhelper::BCommandStreamReader>(
            std::make_shared<rdhelper::CStreamData>(mode, kAccumulatorLevelSelector));
    }
    if (sendClass < m_ParserOfByteClass.size())
        m_ParserOfByteClass[sendClass] = &parser;
    return parser;
}

// Only this AddData changed the parser, so the sum needs its new share alone: `partial`, what the
// reader said as the last call left it.
void LegacyDataAccumulator::BoundPartialCommand(ClassParser& parser, uint32_t sendClass, uint64_t partial)
{
    m_Session.PartialCommandBytes.fetch_add(partial - parser.PartialBytes);
    m_PartialBytes = m_PartialBytes - parser.PartialBytes + partial;
    parser.PartialBytes = partial;
    if (m_Session.PartialCommandsPastLoginBound()) {
        // A partner nobody proved yet has no use for large commands: the login's are small.
        parser.Reader->Reset();
        parser.Reader->GetStream()->ReleaseSpareRoom();
        m_Session.PartialCommandBytes.fetch_sub(partial);
        m_PartialBytes -= partial;
        parser.PartialBytes = 0;
        if (!m_Session.PartialCommandsEnding.exchange(true)) {
            RD_LOG(rdhelper::LogLevel::Critical,
                   boost::wformat(L"LegacyDataAccumulator[%1%]::AddData(): partial commands past %2% bytes before "
                                  L"the login succeeded, ending the session") %
                       m_Session.RemoteSessionID % RDSessionInformation::kMaxPartialBytesBeforeLogin);
            if (m_Session.SessionControlMember)
                m_Session.SessionControlMember->EndSession(SessionControl::kReasonReceiver);
        }
        return;
    }
    if (m_PartialBytes > kMaxPartialBytes) {
        RD_LOG_LIMITED(m_LogLimiter, L"AddData(): partial commands", rdhelper::LogLevel::Error,
                       boost::wformat(L"LegacyDataAccumulator[%1%]::AddData(): partial commands hold %2% bytes "
                                      L"(limit %3%), class %4% with %5% bytes reset") %
                           m_Session.RemoteSessionID % m_PartialBytes % kMaxPartialBytes % sendClass % partial);
        parser.Reader->Reset();
        m_Session.PartialCommandBytes.fetch_sub(partial);
        m_PartialBytes -= partial;
        parser.PartialBytes = 0;
        // A burst grew the buffer; the emptied one gives the room back.
        parser.Reader->GetStream()->ReleaseSpareRoom();
    }
}

bool LegacyDataAccumulator::AddData(const uint8_t* data, uint32_t length, bool encrypted, uint32_t sendClass)
{
    ++m_AddDataCalls;
    ClassParser& parser = ParserOf(sendClass);
    // The receiver's bytes are its packet's; decryption needs a copy it may change.
    m_Scratch.assign(data, data + length);
    // Without a key there is nothing to decrypt with, and the bytes must not pass as plain.
    if (encrypted && !m_Session.DecryptWithSessionKey(m_Scratch.data(), length, 0)) {
        ++m_Dropped;
        RD_LOG_LIMITED(m_LogLimiter, L"AddData(): no session key", rdhelper::LogLevel::Error,
                       boost::wformat(L"LegacyDataAccumulator[%1%]::AddData(): no session key, %2% bytes dropped") %
                           m_Session.RemoteSessionID % length);
        return false;
    }
    if (sendClass < m_BytesByByteClass.size())
        m_BytesByByteClass[sendClass] += length;
    else
        m_BytesByClass[sendClass] += length;
    if (m_Observer)
        m_Observer(sendClass, m_Scratch.data(), length);

    uint32_t at = 0;
    if (m_GreetingLength < kGreetingSize) {
        at = CollectGreeting(m_Scratch.data(), length);
        if (m_GreetingLength < kGreetingSize)
            return true;
        DeliverGreeting();
    }
    if (at == length)
        return true;
    // A refused chunk has reset the parser and been logged; the next commands start afresh.
    rdhelper::BCommandStreamReader& reader = *parser.Reader;
    // One command object for the packet, each command out of the reader taking its place; a
    // nested call (a command handler feeding this accumulator) must not take the outer one's.
    rdhelper::BCommand nestedCommand;
    rdhelper::BCommand& command = m_Delivering ? nestedCommand : m_Command;
    struct Delivering {
        bool& flag;
        const bool was;
        ~Delivering() { flag = was; }
    } delivering{m_Delivering, m_Delivering};
    m_Delivering = true;
    bool drained = false;
    uint64_t partial = 0;
    const uint64_t callsBefore = m_AddDataCalls;
    if (reader.AppendAndGetNext(m_Scratch.data() + at, length - at, command, &drained, &partial)) {
        ReceiveBCommand(command);
        while (!drained && reader.GetNextCommand(command, &drained, &partial))
            ReceiveBCommand(command);
    }
    // A command handler that fed this accumulator again has changed the readers since.
    if (m_AddDataCalls != callsBefore)
        partial = reader.PartialCommandBytesReleasingRoom();
    // The last command's bytes go now; its array stays for the next packet.
    rdhelper::BCommandStreamReader::EmptyKeepingRoom(command);
    BoundPartialCommand(parser, sendClass, partial);
    return true;
}

uint32_t LegacyDataAccumulator::CollectGreeting(const uint8_t* data, uint32_t length)
{
    const uint32_t taken = std::min(length, kGreetingSize - m_GreetingLength);
    std::copy_n(data, taken, m_Greeting.begin() + m_GreetingLength);
    m_GreetingLength += taken;
    return taken;
}

void LegacyDataAccumulator::DeliverGreeting()
{
    rdhelper::BCommand greeting(kGreetingType, rdhelper::BCommand::ClassSession);
    greeting.SetParamU32(rdhelper::BCommand::ParamSessionId, m_Session.RDSessionID);
    greeting.SetParam(kGreetingParamBytes, m_Greeting.data(), int32_t(kGreetingSize));
    greeting.SetParamString(kGreetingParamRouterText, m_Session.RouterText);
    ReceiveBCommand(greeting);
}

void LegacyDataAccumulator::ReceiveBCommand(rdhelper::BCommand& command)
{
    // Stamped as it arrives: a command held until the session is handed over is stamped before
    // the partner's information (held with it) names the dialled ID, and must name the same
    // participant as the partner's later commands. The partner's own 248 is overwritten: what it
    // sends speaks for the partner alone, never for a participant it names.
    command.SetParticipantId(rdhelper::ParticipantIdentifier::FromClientAndSession(
        static_cast<int32_t>(m_Session.KnownPartnerID()), m_Session.RDSessionID));
    DataAccumulator::ReceiveBCommand(command);
}

uint64_t LegacyDataAccumulator::BytesOfClass(uint32_t sendClass) const
{
    if (sendClass < m_BytesByByteClass.size())
        return m_BytesByByteClass[sendClass];
    const auto at = m_BytesByClass.find(sendClass);
    return at == m_BytesByClass.end() ? 0 : at->second;
}

uint64_t LegacyDataAccumulator::DroppedCount() const
{
    return m_Dropped;
}

} // namespace rdnetwork
