/*
 * Moves files over a private stream of a session, as environment settings direct. A registry holds
 * at most one feature per session; starting it registers a stream, and once that is ready a source
 * and a sink are installed and the work begins. The sending side offers one file at a time,
 * repeats the announcement from a timer until the partner asks, and goes on when the transfer has
 * ended. The receiving side answers an announcement with a request and a thread that writes the
 * file. Offer state, stream ID, timer and threads are guarded by m_lock, and callbacks hold the
 * feature weakly.
 */
#include "gui/testfeature/PrivateStreamTestFeature.h"

#include "core/BCommand.h"
#include "core/LogRepeatLimiter.h"
#include "core/Logging.h"
#include "core/RecurringTimer.h"
#include "data/DataReceiver.h"
#include "data/DataSender.h"
#include "data/DataTransceiverInstancePrivateStream.h"
#include "data/DataTransceiverPackets.h"
#include "data/DataTransceiverSessionOptions.h"
#include "data/DataTransceiverStatusHandler.h"
#include "data/DataTransceiverTransferStatus.h"
#include "data/DataTransmissionSink.h"
#include "data/DataTransmissionSource.h"
#include "data/FileTableStream.h"
#include "data/ParticipantOptionsClipboard.h"
#include "data/TransmissionControl.h"
#include "data/Transmitter.h"
#include "platform/Paths.h"
#include "session/CParticipantManager.h"
#include "session/CPseudoSocket.h"
#include "session/ParticipantDestination.h"

#include <boost/format.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <system_error>
#include <utility>

namespace rdgui::testfeature {

using rdhelper::BCommand;
namespace LogLevel = rdhelper::LogLevel;
using rdhelper::ParticipantIdentifier;
namespace dt = rddatatransceiver;

namespace {

// The number must fill the whole text: from_chars has to stop exactly at the end, so "12x", " 5"
// and "-1" give nothing, as do an empty text and a value above the maximum. Digits too many for 64
// bits make from_chars report an error, so a value does not wrap.
std::optional<uint64_t> WholeNumber(const char* text, uint64_t maximum)
{
    if (!text || !*text)
        return std::nullopt;
    uint64_t value = 0;
    const char* end = text + std::strlen(text);
    const auto [at, error] = std::from_chars(text, end, value);
    if (error != std::errc() || at != end || value > maximum)
        return std::nullopt;
    return value;
}

std::vector<std::filesystem::path> PathList(const char* text)
{
    std::vector<std::filesystem::path> paths;
    if (!text)
        return paths;
    const std::string list(text);
    std::size_t from = 0;
    // For the last piece find returns npos, which min turns into the size; from then becomes size
    // + 1 and the loop ends. Empty pieces are dropped, so "/a::/b" gives two paths, and /b is
    // transmission 2, because a file's number is its place in this list counted from 1.
    while (from <= list.size()) {
        const std::size_t to = std::min(list.find(':', from), list.size());
        if (to > from)
            paths.emplace_back(list.substr(from, to - from));
        from = to + 1;
    }
    return paths;
}

// Never destroyed: sessions may still end while the process's statics go.
struct Registry {
    std::mutex lock;
    std::map<uint32_t, std::shared_ptr<PrivateStreamTestFeature>> features;
};

Registry& Features()
{
    // A local static is initialised once even when several threads arrive here together, so all of
    // them share one registry.
    static Registry* registry = new Registry;
    return *registry;
}

// A bare packet carries a transmission number and nothing of the private-stream tables: the
// serving side's announcement that the transmission is ready.
bool IsAnnouncement(const BCommand& command)
{
    for (const uint8_t param : {dt::chunkparam::Index, dt::chunkparam::Data, dt::chunkparam::AckMarker,
                                dt::chunkparam::FinRequest, dt::chunkparam::FinSession, dt::chunkparam::AppendedItems})
        if (command.HasParam(param))
            return false;
    return true;
}

// Answers the partner's request of a transmission with the file the feature serves as it.
class FileSource : public dt::DataTransmissionSource {
public:
    FileSource(std::shared_ptr<dt::DataTransceiverBaseParticipantOptions> options,
               std::weak_ptr<PrivateStreamTestFeature> feature)
        : DataTransmissionSource(std::move(options), 1), m_feature(std::move(feature))
    {
    }

    void SourceRequestData(dt::TransmissionID id, uint32_t format, uint32_t index) override
    {
        const auto sender = FindSender(id);
        const auto feature = m_feature.lock();
        if (!sender || !feature)
            return;
        // Told before the file is looked up, so Tick stops repeating the announcement whichever
        // way the request is answered.
        feature->TransmissionRequested(id);
        const std::filesystem::path* path = feature->FileOf(id);
        const auto transmitter = sender->MakeTransmitter();
        sender->SetTransmitter(id, transmitter);
        // A number without a file still gets a transmitter, so that the absence of data is
        // signalled and the request is not simply passed over.
        if (!path) {
            transmitter->SignalNoData();
            return;
        }
        // The table has one entry, under the same kIndex that StartReception asks for. Changing
        // the index on one side only would make the request miss the file.
        transmitter->SetTransmissionData(std::make_shared<dt::FileTableStream>(dt::FileTableStream::Table{{kIndexOfFile, *path}}));
        transmitter->Transmit(format, int32_t(index), 0);
    }

private:
    static constexpr uint32_t kIndexOfFile = PrivateStreamTestFeature::kIndex;
    const std::weak_ptr<PrivateStreamTestFeature> m_feature;
};

// Logs the end of every transmission this side sent, once, and tells the feature.
class SendEndLog : public dt::DataTransceiverStatusHandler {
public:
    static constexpr int32_t kKind = 4;

    SendEndLog(uint32_t sessionId, std::weak_ptr<PrivateStreamTestFeature> feature)
        : DataTransceiverStatusHandler(kKind, nullptr), m_sessionId(sessionId), m_feature(std::move(feature))
    {
    }

    bool EndTransfer(uint32_t transferID, uint32_t completionCode) override
    {
        // The direction is read before the base class ends the transfer, so the test below does
        // not depend on the record outliving that call. Receptions, and transfers the base class
        // did not end, are neither logged here nor told to the feature.
        const auto transfer = GetTransfer(transferID);
        const bool sending = transfer && transfer->GetDirection() == dt::DataSender::kDirectionSending;
        const bool ended = DataTransceiverStatusHandler::EndTransfer(transferID, completionCode);
        if (!ended || !sending)
            return ended;
        RD_LOG(LogLevel::Info, boost::wformat(L"PrivateStreamTestFeature[%1%]: sent transmission %2% ended: code %3%") %
                                   m_sessionId % transferID % completionCode);
        if (const auto feature = m_feature.lock())
            feature->SentTransmissionEnded(transferID);
        return true;
    }

protected:
    std::wstring GetProgressText() const override { return L"Transferring data: %1% percent are done."; }
    std::wstring GetCancelText() const override { return L"Cancel the transfer."; }
    bool DecideLogDriver(const std::shared_ptr<dt::DataTransceiverTransferStatus>&, int32_t) override { return false; }

private:
    const uint32_t m_sessionId;
    const std::weak_ptr<PrivateStreamTestFeature> m_feature;
};

} // namespace

// Wakes the readers' pauses when the feature goes.
struct PrivateStreamTestFeature::ReaderStop {
    // Shared with the reader threads by its own pointer, so they can wait on it without holding
    // the feature. A reader that held the last reference to the feature would run the destructor
    // and have to join itself.
    std::mutex lock;
    std::condition_variable changed;
    bool stopped = false;
};

class PrivateStreamTestFeature::Instance : public dt::DataTransceiverInstancePrivateStream {
public:
    // The 64-bit feature set is handed to the base class as its low and its high 32 bits, in that
    // order. Start registers the stream with the whole value, so both take it from the same
    // constant.
    Instance(std::shared_ptr<dt::DataTransceiverBaseParticipantOptions> options,
             std::weak_ptr<PrivateStreamTestFeature> feature)
        : DataTransceiverInstancePrivateStream(kLogType, int32_t(kStreamType), uint32_t(kRequiredFeatures),
                                               uint32_t(kRequiredFeatures >> 32), std::move(options)),
          m_feature(std::move(feature))
    {
    }
    void ReceivedPacket(const std::shared_ptr<BCommand>& command) override { ReceivedStreamPacket(command); }
    void StreamReady() override
    {
        // Source and sink are set before the feature is told, because its StreamReady may at once
        // offer a file or start a reception, and both fetch these objects from the instance.
        SetSource(std::make_shared<FileSource>(GetOptions(), m_feature));
        SetSink(std::make_shared<dt::DataTransmissionSink>(GetOptions(), 1));
        if (const auto feature = m_feature.lock())
            feature->StreamReady();
    }

private:
    const std::weak_ptr<PrivateStreamTestFeature> m_feature;
};

PrivateStreamTestSettings PrivateStreamTestSettings::FromEnvironment()
{
    PrivateStreamTestSettings settings;
    // Through the environment's lock: tests change the environment while other threads run.
    const auto value = [](const char* name) { return rdplatform::EnvironmentValue(name); };
    // Only the exact text "1" switches the feature on; "true" or "01" leaves it off. In the
    // settings below, a number that does not parse leaves the default in place.
    settings.enabled = value(kEnableVariable) == "1";
    if (const auto send = WholeNumber(value(kSendVariable).c_str(), UINT32_MAX))
        settings.sendTransmission = uint32_t(*send);
    settings.sendFiles = PathList(value(kSendFileVariable).c_str());
    if (std::string folder = value(kReceiveVariable); !folder.empty())
        settings.receiveFolder = std::move(folder);
    if (const auto rate = WholeNumber(value(kReceiveRateVariable).c_str(), UINT64_MAX))
        settings.receiveBytesPerSecond = *rate;
    // Accepts 1 ms up to kProductWait, so the variable can shorten the wait but not lengthen it
    // beyond that. Zero and larger values leave the default.
    if (const auto wait = WholeNumber(value(kWaitVariable).c_str(), uint64_t(kProductWait.count())); wait && *wait > 0)
        settings.wait = std::chrono::milliseconds(*wait);
    return settings;
}

// The answer is fixed at the first call, whereas TryStart reads the environment afresh for each
// session.
bool ClassicSessionsOnStreams()
{
    // The network side asks often; the environment stays as the program was started with it.
    static const bool onStreams = PrivateStreamTestSettings::FromEnvironment().enabled;
    return onStreams;
}

// Starts nothing unless the feature is enabled, the session ID is not 0, and the own and the
// partner's identifiers are both known and differ. A partner passed in takes precedence over the
// one the participant manager names. Further calls for a session that already has a feature return
// without effect.
void PrivateStreamTestFeature::TryStart(uint32_t sessionId,
                                        const std::shared_ptr<rdshared::CParticipantManager>& participants,
                                        const std::shared_ptr<rdshared::CPseudoSocket>& socket,
                                        const ParticipantIdentifier& given)
{
    PrivateStreamTestSettings settings = PrivateStreamTestSettings::FromEnvironment();
    if (!settings.enabled || !participants || !socket || sessionId == 0)
        return;
    const ParticipantIdentifier own = participants->GetMyParticipantIdentifier();
    if (own == ParticipantIdentifier())
        return;
    const ParticipantIdentifier partner = given != ParticipantIdentifier() ? given : participants->GetPartnerIdentifier();
    if (partner == ParticipantIdentifier() || partner == own)
        return;
    std::shared_ptr<PrivateStreamTestFeature> feature;
    {
        Registry& registry = Features();
        // The look-up and the insertion share one lock, so two threads starting the same session
        // make one feature between them.
        std::lock_guard lock(registry.lock);
        if (registry.features.count(sessionId))
            return;
        feature = std::make_shared<PrivateStreamTestFeature>(sessionId, partner, participants, socket, settings);
        registry.features.emplace(sessionId, feature);
    }
    // The control's wait is one for the process, as the environment is.
    dt::TransmissionControl::SetWaitTimeout(uint32_t(settings.wait.count()));
    RD_LOG(LogLevel::Info, boost::wformat(L"PrivateStreamTestFeature[%1%]: started for %2%, the transmission wait "
                                          L"is %3% ms") %
                               sessionId % rdclientbase::ParticipantIdentifierText(partner) %
                               dt::TransmissionControl::GetWaitTimeout());
    // Runs after the registry's lock is released, so that whatever the registration calls back can
    // use Find, and after the wait is set, so the first transfer already runs with it.
    feature->Start();
}

// True means the feature has taken the packet; false leaves it to the caller. Taken are chunk
// packets of the session class without an instance parameter, sent by the feature's own partner
// and claimed by Holds. The tests on the packet itself come first, so the registry is locked only
// for packets that could fit.
bool PrivateStreamTestFeature::Receive(uint32_t sessionId, const std::shared_ptr<BCommand>& command)
{
    if (!command || command->GetType() != kTypeChunks ||
        command->GetParamU8(BCommand::ParamCommandClass).value != BCommand::ClassSession ||
        command->GetParam(kParamInstance).length != 0)
        return false;
    const auto feature = Find(sessionId);
    if (!feature || command->GetParticipantId() != feature->m_partner || !feature->Holds(*command))
        return false;
    feature->Received(command);
    return true;
}

bool PrivateStreamTestFeature::Holds(const BCommand& command) const
{
    // The session's own private streams (the clipboard's) speak the same packets: the feature takes
    // only its announcements and the packets of the transmissions it runs.
    if (IsAnnouncement(command))
        return true;
    const auto transmission = command.GetParamU32(kParamTransmission);
    const auto instance = GetInstance();
    if (!transmission.length || !instance)
        return false;
    const auto source = instance->GetSource();
    const auto sink = instance->GetSink();
    // Either direction counts: the packet may belong to a file being received or to one this side
    // sends. A number that neither the sink nor the source knows goes back to the caller.
    return (sink && sink->HasReceiver(transmission.value)) || (source && source->HasSender(transmission.value));
}

void PrivateStreamTestFeature::Forget(uint32_t sessionId)
{
    // Declared before the lock guard and therefore destroyed after it. The feature's destructor
    // joins threads, and doing so under the registry's lock would hold up Find for the other
    // sessions.
    std::shared_ptr<PrivateStreamTestFeature> gone;
    Registry& registry = Features();
    std::lock_guard lock(registry.lock);
    if (const auto found = registry.features.find(sessionId); found != registry.features.end()) {
        gone = std::move(found->second);
        registry.features.erase(found);
    }
}

std::shared_ptr<PrivateStreamTestFeature> PrivateStreamTestFeature::Find(uint32_t sessionId)
{
    Registry& registry = Features();
    std::lock_guard lock(registry.lock);
    const auto found = registry.features.find(sessionId);
    // The caller gets its own shared reference, so the feature stays alive through the call even
    // if Forget removes it from the registry meanwhile.
    return found == registry.features.end() ? nullptr : found->second;
}

// Registers and sends nothing: weak_from_this gives an empty pointer until a shared pointer owns
// the object, so that work waits for Start.
PrivateStreamTestFeature::PrivateStreamTestFeature(uint32_t sessionId, const ParticipantIdentifier& partner,
                                                   const std::shared_ptr<rdshared::CParticipantManager>& participants,
                                                   const std::shared_ptr<rdshared::CPseudoSocket>& socket,
                                                   PrivateStreamTestSettings settings)
    : m_sessionId(sessionId), m_partner(partner), m_participants(participants), m_socket(socket),
      m_settings(std::move(settings)),
      m_logLimiter(std::make_unique<rdhelper::LogRepeatLimiter>(
          [sessionId] { return (boost::wformat(L"PrivateStreamTestFeature[%1%]") % sessionId).str(); })),
      m_readerStop(std::make_shared<ReaderStop>())
{
}

// By now the weak pointers handed to callbacks have expired, so neither the timer nor the
// transfers can reach the feature any more. The members are moved out under the lock and ended
// without it, in an order that matters: the timer first, then whatever the readers may be waiting
// for, and last the readers.
PrivateStreamTestFeature::~PrivateStreamTestFeature()
{
    std::shared_ptr<rdhelper::RecurringTimer> timer;
    std::shared_ptr<Instance> instance;
    std::vector<std::thread> readers;
    {
        std::lock_guard lock(m_lock);
        timer = std::move(m_timer);
        instance = std::move(m_instance);
        readers.swap(m_readers);
    }
    if (timer)
        timer->Stop();
    {
        // The flag is set under the mutex the readers wait with. Otherwise a reader that has just
        // tested it and is about to sleep could miss the notification and pause until its full
        // time is up.
        std::lock_guard lock(m_readerStop->lock);
        m_readerStop->stopped = true;
    }
    m_readerStop->changed.notify_all();
    // The ends wake the readers, which then write nothing.
    if (instance) {
        if (const auto source = instance->GetSource())
            source->AbortAll();
        if (const auto sink = instance->GetSink())
            sink->AbortAll();
    }
    // The stop flag wakes only readers that pause for the rate; one blocked in Read needs the
    // sink's abort. Both have to come before the joins, which would otherwise wait for the
    // transfer.
    for (std::thread& reader : readers)
        if (reader.joinable())
            reader.join();
}

uint32_t PrivateStreamTestFeature::StreamId() const
{
    std::lock_guard lock(m_lock);
    return m_streamId;
}

std::shared_ptr<PrivateStreamTestFeature::Instance> PrivateStreamTestFeature::GetInstance() const
{
    std::lock_guard lock(m_lock);
    return m_instance;
}

const std::filesystem::path* PrivateStreamTestFeature::FileOf(uint32_t transmission) const
{
    // Transmissions count from 1, as 0 stands for none: with two files, 1 and 2 give entries 0 and
    // 1, while 3 gives null. The pointer leads into the feature's own settings, so it must not be
    // kept longer than the feature.
    if (transmission == 0 || transmission > m_settings.sendFiles.size())
        return nullptr;
    return &m_settings.sendFiles[transmission - 1];
}

void PrivateStreamTestFeature::Start()
{
    // The status handler, the instance and the registration callback get a weak pointer. The
    // feature itself owns the first two through its members, so a strong one would form a cycle
    // and the destructor would not run.
    const std::weak_ptr<PrivateStreamTestFeature> weak = weak_from_this();
    // The partner's version is this program's own: the channel keeps the fixed package size and
    // window, which both sides then agree on without telling each other the size.
    m_sessionOptions = std::make_shared<dt::DataTransceiverSessionOptions>(0);
    m_sessionOptions->SetSocket(m_socket.lock());
    m_options = std::make_shared<dt::ParticipantOptionsClipboard>(m_sessionOptions);
    m_options->SetParticipantId(m_partner);
    m_options->SetAnnouncedValue(1);
    m_options->SetStatusHandler(std::make_shared<SendEndLog>(m_sessionId, weak));
    {
        // The instance is in place before the registration goes out, since the answer arrives in
        // OnRegistered, which fetches it.
        std::lock_guard lock(m_lock);
        m_instance = std::make_shared<Instance>(m_options, weak);
    }

    // The instance's own registration needs the session's connection parameters, which the
    // feature is not given: it registers with the same values and hands the answer on.
    const auto participants = m_participants.lock();
    if (!participants)
        return;
    participants->RegisterNewStream(
        kStreamType,
        [weak](const BCommand& answer, rdclientbase::ECallbackResult result) {
            if (const auto self = weak.lock())
                self->OnRegistered(answer, result);
        },
        kPriority, false, kValue105, false, true, kRequiredFeatures, m_partner);
}

void PrivateStreamTestFeature::OnRegistered(const BCommand& answer, uint32_t result)
{
    if (result != rdclientbase::CallbackAnswered) {
        RD_LOG(LogLevel::Warning, boost::wformat(L"PrivateStreamTestFeature[%1%]: the stream's registration "
                                                 L"ended with result %2%") %
                                      m_sessionId % result);
        return;
    }
    const auto id = answer.GetParamU32(3);
    if (id.length == 0 || id.value == 0) {
        RD_LOG(LogLevel::Warning,
               boost::wformat(L"PrivateStreamTestFeature[%1%]: the registration's answer holds no stream ID") %
                   m_sessionId);
        return;
    }
    {
        // Stored before the instance is told of the registration: should the stream become ready
        // within that call, the first announcement already needs the ID, and Announce sends
        // nothing while it is 0.
        std::lock_guard lock(m_lock);
        m_streamId = id.value;
    }
    RD_LOG(LogLevel::Info, boost::wformat(L"PrivateStreamTestFeature[%1%]: registered stream %2% of type %3%") %
                               m_sessionId % id.value % kStreamType);
    if (const auto instance = GetInstance())
        instance->OnStreamRegistered(answer, rdclientbase::ECallbackResult(result));
    // Tests whether a number was configured, not its value. This is a single announcement on its
    // own: no sender is made for it and the timer does not repeat it.
    if (m_settings.sendTransmission)
        SendChunks(*m_settings.sendTransmission);
}

void PrivateStreamTestFeature::StreamReady()
{
    uint32_t pending = 0;
    {
        std::lock_guard lock(m_lock);
        m_streamReady = true;
        // Announcements that came too early left their highest number in m_pending. Taking it over
        // into m_requested under the same lock that sets m_streamReady keeps an announcement
        // arriving on another thread from asking for it again.
        if (m_pending > m_requested)
            pending = m_requested = m_pending;
    }
    if (pending)
        StartReception(pending);
    if (m_settings.sendFiles.empty())
        return;
    const std::weak_ptr<PrivateStreamTestFeature> weak = weak_from_this();
    auto timer = rdhelper::RecurringTimer::Create(
        [weak] {
            if (const auto self = weak.lock())
                self->Tick();
        },
        kAnnounceInterval, true);
    // Without a timer not even the first file is offered, as nothing would repeat its announcement
    // or move on to the next one. Receiving is not affected.
    if (timer->IsStopped()) {
        RD_LOG(LogLevel::Warning,
               boost::wformat(L"PrivateStreamTestFeature[%1%]: no timer for the announcements") % m_sessionId);
        return;
    }
    {
        std::lock_guard lock(m_lock);
        m_timer = timer;
    }
    // The first offer is made at once and does not depend on when the timer first fires.
    Tick();
}

void PrivateStreamTestFeature::Tick()
{
    uint32_t offer = 0;
    uint32_t announce = 0;
    bool gaveUp = false;
    {
        // The decision is taken under the lock and carried out after it, because Offer and
        // Announce lock m_lock themselves.
        std::lock_guard lock(m_lock);
        // With nothing offered yet, or the last offer ended, the next file is due: for two files
        // m_offered goes from 0 to 1 to 2 and then stays. An offer not yet asked for is announced
        // again. One that was asked for and still runs needs nothing.
        if (m_offered == 0 || m_offeredEnded) {
            if (m_offered < m_settings.sendFiles.size())
                offer = m_offered + 1;
        } else if (!m_offeredRequested) {
            if (m_announcements < kMaxAnnouncements) {
                ++m_announcements;
                announce = m_offered;
            } else if (m_announcements == kMaxAnnouncements) {
                // Counting one past the maximum makes the warning appear once. Were the maximum 3,
                // Offer would send the first announcement, two ticks the others, the next tick
                // would warn, and later ones would do nothing until the offer ends.
                ++m_announcements;
                gaveUp = true;
            }
        }
    }
    if (offer)
        Offer(offer);
    else if (announce)
        Announce(announce);
    else if (gaveUp)
        RD_LOG(LogLevel::Warning, boost::wformat(L"PrivateStreamTestFeature[%1%]: transmission %2% was announced %3% "
                                                 L"times and never asked for") %
                                      m_sessionId % m_offered % kMaxAnnouncements);
}

void PrivateStreamTestFeature::Offer(uint32_t transmission)
{
    const auto instance = GetInstance();
    const auto source = instance ? instance->GetSource() : nullptr;
    const std::filesystem::path* path = FileOf(transmission);
    if (!source || !path)
        return;
    std::error_code error;
    // The overload with an error code does not throw; a file whose size cannot be read is offered
    // with size 0.
    const std::uintmax_t found = std::filesystem::file_size(*path, error);
    const uint64_t size = error ? 0 : uint64_t(found);
    const auto sender = std::make_shared<dt::DataSender>(transmission, m_options, 1, dt::TransmissionControl::kModePrivateStream);
    // The size is passed as two 32-bit halves, low first: 5 GiB, 0x140000000, becomes 0x40000000
    // and 1.
    sender->SenderStartTransfer(transmission, uint32_t(size), uint32_t(size >> 32), 0);
    {
        // Recorded before the sender is added and announced, because the partner's request may
        // come on another thread and TransmissionRequested compares it with m_offered. The count
        // starts at 1 for the announcement that ends this function.
        std::lock_guard lock(m_lock);
        m_offered = transmission;
        m_offeredRequested = false;
        m_offeredEnded = false;
        m_announcements = 1;
    }
    if (!source->AddSender(transmission, sender)) {
        RD_LOG(LogLevel::Warning, boost::wformat(L"PrivateStreamTestFeature[%1%]: the source took no sender of "
                                                 L"transmission %2%") %
                                      m_sessionId % transmission);
        return;
    }
    RD_LOG(LogLevel::Info, boost::wformat(L"PrivateStreamTestFeature[%1%]: offers transmission %2%, %3% bytes of %4%") %
                               m_sessionId % transmission % size % path->wstring());
    Announce(transmission);
}

// Returns false and sends nothing while the stream has no ID or the socket is gone or disabled.
// Tick ignores the result, so such an attempt still counts towards the maximum. The packet must
// stay bare: with any parameter that IsAnnouncement tests for, the receiving side would no longer
// take it as an announcement.
bool PrivateStreamTestFeature::Announce(uint32_t transmission)
{
    const uint32_t stream = StreamId();
    const auto socket = m_socket.lock();
    if (stream == 0 || !socket || !socket->IsEnabled())
        return false;
    BCommand packet(kTypeChunks, BCommand::ClassSession);
    packet.SetParamU32(BCommand::ParamStreamId, stream);
    packet.SetParamU32(kParamTransmission, transmission);
    return socket->Send(packet, rdshared::CPseudoSocket::SendClassSession, 1, {}, 0);
}

bool PrivateStreamTestFeature::SendChunks(uint32_t transmission)
{
    const bool sent = Announce(transmission);
    RD_LOG(sent ? LogLevel::Info : LogLevel::Warning,
           boost::wformat(L"PrivateStreamTestFeature[%1%]: chunks of transmission %2% on stream %3% %4%") %
               m_sessionId % transmission % StreamId() % (sent ? L"sent" : L"refused by the socket"));
    return sent;
}

void PrivateStreamTestFeature::TransmissionRequested(uint32_t transmission)
{
    std::lock_guard lock(m_lock);
    // Only the current offer counts: a late request for transmission 1 must not silence the
    // announcements of 2.
    if (transmission == m_offered)
        m_offeredRequested = true;
}

// How the transfer ended makes no difference here: a failed or cancelled one also lets the next
// Tick go on to the following file, and it is not offered again.
void PrivateStreamTestFeature::SentTransmissionEnded(uint32_t transmission)
{
    std::lock_guard lock(m_lock);
    if (transmission == m_offered)
        m_offeredEnded = true;
}

void PrivateStreamTestFeature::Received(const std::shared_ptr<BCommand>& command)
{
    if (!IsAnnouncement(*command)) {
        if (const auto instance = GetInstance())
            instance->ReceivedPacket(command);
        return;
    }
    const auto stream = command->GetParamU32(BCommand::ParamStreamId);
    const auto transmission = command->GetParamU32(kParamTransmission);
    if (stream.length == 0 || transmission.length == 0) {
        // The partner decides how often such packets come, so the message goes through the
        // limiter.
        RD_LOG_LIMITED(*m_logLimiter, L"PrivateStreamTestFeature malformed chunks", LogLevel::Warning,
                       boost::wformat(L"PrivateStreamTestFeature[%1%]: chunks without stream or transmission "
                                      L"dropped") %
                           m_sessionId);
        return;
    }
    RD_LOG_LIMITED(*m_logLimiter, L"PrivateStreamTestFeature chunks", LogLevel::Info,
                   boost::wformat(L"PrivateStreamTestFeature[%1%]: chunks of transmission %2% on stream %3% "
                                  L"from %4%") %
                       m_sessionId % transmission.value % stream.value %
                       rdclientbase::ParticipantIdentifierText(command->GetParticipantId()));
    Announced(transmission.value);
}

void PrivateStreamTestFeature::Announced(uint32_t transmission)
{
    if (m_settings.receiveFolder.empty() || transmission == 0)
        return;
    {
        std::lock_guard lock(m_lock);
        // Each transmission is asked for once: a repeated announcement restarts nothing.
        if (transmission <= m_requested)
            return;
        if (!m_streamReady) {
            m_pending = std::max(m_pending, transmission);
            return;
        }
        // Marked under the lock, before the reception starts, so that two announcements handled at
        // the same time cannot both start one.
        m_requested = transmission;
    }
    StartReception(transmission);
}

void PrivateStreamTestFeature::StartReception(uint32_t transmission)
{
    const auto instance = GetInstance();
    const auto sink = instance ? instance->GetSink() : nullptr;
    if (!sink)
        return;
    const auto receiver =
        std::make_shared<dt::DataReceiver>(transmission, m_options, 1, dt::TransmissionControl::kModePrivateStream);
    receiver->ReceiverStartTransfer(transmission, 0, 0, 0);
    // The sink has to know the receiver before the request is sent, because Holds claims the
    // answering packets only for numbers the sink or the source knows.
    sink->AddReceiver(transmission, receiver);
    RD_LOG(LogLevel::Info, boost::wformat(L"PrivateStreamTestFeature[%1%]: asks for transmission %2%") % m_sessionId %
                               transmission);
    if (!receiver->ReceiverRequestData(transmission, kFormat, kIndex))
        RD_LOG(LogLevel::Warning, boost::wformat(L"PrivateStreamTestFeature[%1%]: the request of transmission %2% "
                                                 L"was not sent") %
                                      m_sessionId % transmission);

    // The reader keeps nothing of the feature: the feature's end waits for it.
    const std::filesystem::path target = m_settings.receiveFolder / ("transmission-" + std::to_string(transmission));
    std::thread reader([sessionId = m_sessionId, transmission, receiver, weakSink = std::weak_ptr(sink), target,
                        rate = m_settings.receiveBytesPerSecond, stop = m_readerStop] {
        // The data goes to a name such as transmission-3.part and gets its final name only when
        // complete. Opening empties a partial file left from before, refuses a symbolic link in
        // its place and, for a new file, grants access to the owner alone.
        const std::filesystem::path partial = target.string() + ".part";
        const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
        bool written = fd >= 0;
        uint64_t bytes = 0;
        const auto begin = std::chrono::steady_clock::now();
        dt::CompletionCode code = dt::CompletionCode::Aborted;
        // The loop is left only when Read returns something other than data, whether the transfer
        // completed, was aborted or timed out. Write errors and the feature's stop therefore go
        // back to Read, so the code logged below is the one the transfer ended with.
        for (;;) {
            dt::ReceivingBuffer::ReadResult result = receiver->Read();
            if (result.status != dt::ReceivingBuffer::ReadResult::Data) {
                code = result.status == dt::ReceivingBuffer::ReadResult::TimedOut ? dt::CompletionCode::TimedOut
                                                                                   : result.code;
                break;
            }
            if (bytes == 0 && result.data.length != 0)
                RD_LOG(LogLevel::Info, boost::wformat(L"PrivateStreamTestFeature[%1%]: the first package of "
                                                      L"transmission %2% came") %
                                           sessionId % transmission);
            // write may take less than it was given: if 600 of 1000 bytes go out, the next pass
            // writes the other 400 from offset 600. An interrupted call is repeated; any other
            // failure, or a result of 0, gives the file up.
            for (uint32_t done = 0; written && done < result.data.length;) {
                const ssize_t put = ::write(fd, result.data.begin() + done, result.data.length - done);
                if (put < 0 && errno == EINTR)
                    continue;
                if (put <= 0)
                    written = false;
                else
                    done += uint32_t(put);
            }
            bytes += result.data.length;
            if (!written) {
                // Nowhere to put the data: the partner hears that the reception ended.
                if (const auto sink = weakSink.lock())
                    sink->AbortReception(transmission);
                else
                    receiver->Abort(transmission);
                continue;
            }
            if (rate != 0) {
                // The pace is measured from the start of the reception, not per package: at a rate
                // of 1000, 5000 received bytes are due 5,000,000 microseconds after begin, and the
                // next read waits until then. If that moment has passed, the wait returns at once,
                // so a slow stretch is caught up.
                const auto due = begin + std::chrono::microseconds(bytes * 1000000 / rate);
                std::unique_lock lock(stop->lock);
                if (stop->changed.wait_until(lock, due, [&] { return stop->stopped; }))
                    continue; // the feature goes: the next read ends
            }
        }
        // Some file systems report a failed write only on close, so an error here also counts as
        // not written.
        if (fd >= 0 && ::close(fd) != 0)
            written = false;
        // The rename is tried only after every byte was written and the transfer completed, so a
        // failed reception leaves an existing file of the final name as it was. In all other
        // cases, a failed rename included, the partial file is removed.
        const bool kept = written && code == dt::CompletionCode::Complete &&
                          ::rename(partial.c_str(), target.c_str()) == 0;
        if (!kept)
            ::unlink(partial.c_str());
        if (kept)
            RD_LOG(LogLevel::Info, boost::wformat(L"PrivateStreamTestFeature[%1%]: received transmission %2% ended: "
                                                  L"code %3%, %4% bytes written to %5%") %
                                       sessionId % transmission % uint32_t(code) % bytes % target.wstring());
        else
            RD_LOG(LogLevel::Info, boost::wformat(L"PrivateStreamTestFeature[%1%]: received transmission %2% ended: "
                                                  L"code %3%, %4% bytes came and none were kept%5%") %
                                       sessionId % transmission % uint32_t(code) % bytes %
                                       (written ? L"" : L" (the file could not be written)"));
    });
    std::lock_guard lock(m_lock);
    // Kept for the destructor to join, because destroying a std::thread that is still joinable
    // terminates the program. Readers that have finished stay in the list until then.
    m_readers.push_back(std::move(reader));
}

} // namespace rdgui::testfeature
