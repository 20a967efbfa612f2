/*
 * Plays a recording by feeding its stored commands to an ordinary client session, so that the
 * session's own code draws the picture. Open checks the file and reads its header, Start makes the
 * session and launches the playback thread, and Play on that thread reads block after block, waits
 * for each record's time and hands the command to the client. Stop and that thread meet in the
 * event m_stop, which WaitUntil checks between its short waits. The thread owns a reference to the
 * player, so the player outlives a caller that lets go of it.
 */
#include "gui/client/SessionPlayer.h"

#include "core/BCommand.h"
#include "core/Logging.h"
#include "core/TextConversion.h"
#include "core/ThreadHelpers.h"
#include "gui/client/CClient.h"
#include "gui/client/SessionManagerClient.h"
#include "platform/MonotonicClock.h"
#include "screen/RecordedSessionFile.h"
#include "screen/RecordedSessionReader.h"
#include "session/CConnectParam.h"
#include "session/CPseudoSocket.h"
#include "session/HelperFuncs.h"

#include <boost/format.hpp>

#include <atomic>
#include <chrono>

namespace rdgui {

namespace fs = std::filesystem;
namespace LogLevel = rdhelper::LogLevel;

namespace sessionplayer {

// Commands of a played session reach no partner and no service: there is neither.
class PlayerSocket : public rdshared::CPseudoSocket {
public:
    static std::shared_ptr<PlayerSocket> Make() { return std::shared_ptr<PlayerSocket>(new PlayerSocket()); }
    // Reports success although nothing is sent, and drops the reply callback uncalled, so code
    // that waits for a reply through this socket gets none.
    bool Send(rdhelper::BCommand&, uint32_t, uint32_t, ReplyCallback, uint32_t) override { return true; }
    void SendControl(uint32_t, uint64_t) override {}
    void SendControlText(uint32_t, const std::wstring&) override {}
    void SetSessionOption(uint8_t) override {}
};

// Each Start that gets as far as making a session takes the next number, even if it then fails:
// 0x7f000000, 0x7f000001 and so on.
std::atomic<uint32_t> nextSessionId{SessionPlayer::kFirstSessionId};

// Cuts to tenths and does not round: 12345 ms gives 12 and 345 / 100 = 3, so "12.3"; 1999 ms gives
// "1.9".
std::string Seconds(uint32_t milliseconds)
{
    return (boost::format("%1%.%2%") % (milliseconds / 1000) % (milliseconds % 1000 / 100)).str();
}

} // namespace sessionplayer

SessionPlayer::SessionPlayer(fs::path file) : m_file(std::move(file)) {}

// A std::thread that is still joinable when destroyed ends the program, so the thread is joined or
// detached here.
SessionPlayer::~SessionPlayer() { Stop(); }

std::shared_ptr<SessionPlayer> SessionPlayer::Open(const fs::path& file, std::string& problem)
{
    // The constructor is private, so std::make_shared could not reach it. The shared pointer is
    // needed because Start calls shared_from_this.
    std::shared_ptr<SessionPlayer> player(new SessionPlayer(file));
    std::error_code error;
    // The overload with an error code does not throw: a missing path and a directory both come out
    // as false.
    if (!fs::is_regular_file(file, error)) {
        problem = "the recording " + file.string() + " is no file that can be read.";
        return {};
    }
    player->m_in.open(file, std::ios::binary);
    if (!player->m_in) {
        problem = "the recording " + file.string() + " cannot be opened.";
        return {};
    }
    // The reader draws on m_in for the whole playback. m_in is declared before m_reader, so it is
    // destroyed after it.
    player->m_reader = std::make_unique<RecordedSessionReader>(player->m_in);
    if (!player->m_reader->ReadHeader()) {
        problem = file.string() + " is not a recorded session, so it cannot be played.";
        return {};
    }
    const auto& values = player->m_reader->HeaderValues();
    // A header without this value is no error; the partner text then stays empty.
    if (const auto partner = values.find(rds::kKeyServerID); partner != values.end())
        player->m_partner = partner->second;
    return player;
}

bool SessionPlayer::Start(const std::shared_ptr<SessionManagerClient>& manager, Report report)
{
    // The thread stays joinable after the playback has ended, so a second Start is refused until
    // Stop has joined it.
    if (!manager || !m_reader || m_thread.joinable())
        return false;
    // Must be stored before the thread starts, which reads it without a lock and calls it on the
    // playback thread.
    m_report = std::move(report);
    const uint32_t sessionId = sessionplayer::nextSessionId.fetch_add(1);
    auto params = rdshared::CConnectParam::CreateForOutgoing(m_partner, rdshared::CConnectParam::ModeSessionPlayer,
                                                             manager);
    params->PartnerText = m_partner;
    params->SessionID = sessionId;
    const auto socket = sessionplayer::PlayerSocket::Make();
    socket->SetPartnerIDText(m_partner);
    const std::shared_ptr<CClient> client = manager->CreateClient(socket, params, false);
    // The player's window shows one remote desktop, made before the first command reaches it.
    if (!client || !client->EnsureRemoteDesktop(rdshared::CConnectParam::ModeSessionPlayer))
        return false;
    // A session starts in its waiting room, which a live one leaves when the partner's display
    // parameters arrive; a played one never does by itself, so its window would show no screen.
    client->SetContentMode(0);
    RD_LOG(LogLevel::Info, boost::wformat(L"SessionPlayer: playing %1% as session %2%") %
                               rdclientbase::HelperFuncs::LogField(rdhelper::Utf8ToWString(m_file.string()), 512) %
                               sessionId);
    // The client is captured weakly and locked once: if it is gone by then, Play returns without a
    // report; otherwise Play holds it until it returns.
    m_thread = std::thread([self = shared_from_this(), weak = std::weak_ptr<CClient>(client)] {
        rdhelper::SetThreadName(L"SessionPlayer");
        self->Play(weak.lock());
    });
    return true;
}

void SessionPlayer::Stop()
{
    // The event is set before the join, or the join would last until the recording had been played
    // out.
    m_stop.Set(rdhelper::CEvent::Signalled, true);
    if (m_thread.joinable()) {
        // The playback thread itself gets here when it drops the last reference to the player; a
        // thread cannot join itself, so it is detached.
        if (m_thread.get_id() == std::this_thread::get_id())
            m_thread.detach();
        else
            m_thread.join();
    }
}

// The due time counts from the start of the playback, not from the previous record, so delays do
// not add up: a record of 5000 ms is due at startMs + 5000, and one already late is played at
// once.
bool SessionPlayer::WaitUntil(uint64_t startMs, uint32_t recordMs)
{
    for (;;) {
        const uint64_t now = rdplatform::MonotonicClock::NowMilliseconds();
        // Checked before the due time, so that a stop also ends a run of records that are all due
        // already.
        if (m_stop.Get() == rdhelper::CEvent::Signalled)
            return false;
        if (now >= startMs + recordMs)
            return true;
        // The wait wakes at least every 100 ms, so that a test's manual clock is followed.
        const auto left = std::min<uint64_t>(startMs + recordMs - now, 100);
        if (m_stop.Wait(std::chrono::milliseconds(left)) == rdhelper::CEvent::Signalled)
            return false;
        // The condition is TimedOut and not Signalled, because a stop that arrives just after the
        // wait must still be seen by the next check.
        m_stop.ClearIf(rdhelper::CEvent::TimedOut);
    }
}

void SessionPlayer::Play(const std::shared_ptr<CClient>& client)
{
    if (!client)
        return;
    const uint64_t start = rdplatform::MonotonicClock::NowMilliseconds();
    uint32_t played = 0;
    uint32_t last = 0;
    RecordedSessionReader::Block block;
    bool damaged = false;
    while (!damaged && m_reader->ReadBlock(block)) {
        for (const auto& record : block.records) {
            auto command = std::make_shared<rdhelper::BCommand>();
            // The command has to use up exactly the bytes its record claims; fewer, more or a
            // failed parse all count as damage. The break leaves only the inner loop, and the flag
            // then ends the outer one.
            if (command->TryDeserialize(block.Command(record), int32_t(record.length)) != int32_t(record.length)) {
                damaged = true;
                break;
            }
            // A stop ends the playback without a report.
            if (!WaitUntil(start, record.time))
                return;
            // Asked after the wait, since the session can end while the thread sleeps.
            if (!client->IsRunning()) {
                // Ended before the file did: said, not left silent.
                RD_LOG(LogLevel::Info, boost::wformat(L"SessionPlayer: %1% commands played, the session ended") %
                                           played);
                if (m_report)
                    m_report("the playback of " + m_file.string() + " stopped after " + sessionplayer::Seconds(last) +
                             " seconds: the session ended.");
                return;
            }
            last = record.time;
            client->Received_RDCommand(command);
            ++played;
        }
    }
    // ReadBlock returns false at the end of the file as well as on an error; Failed tells the two
    // apart.
    damaged = damaged || m_reader->Failed();
    RD_LOG(LogLevel::Info, boost::wformat(L"SessionPlayer: %1% commands played, %2%") % played %
                               (damaged ? L"the file is damaged" : L"to the end"));
    if (!m_report)
        return;
    if (damaged)
        m_report("the recording " + m_file.string() + " is damaged: its playback stopped after " +
                 sessionplayer::Seconds(last) + " seconds.");
    else
        m_report("the recording " + m_file.string() + " has been played to its end (" + sessionplayer::Seconds(last) +
                 " seconds).");
}

} // namespace rdgui
