/*
 * Takes uploaded avatars, publishes them and reports each result to the uploading client through a
 * secure channel carried in router commands. The upload endpoint only queues a job; the worker
 * thread runs Published and SendResult. The reader thread puts router pieces together, hands
 * channel records to m_front and completes the callbacks in m_waiting when acknowledgements
 * arrive. m_lock guards the queue, the stop flag and the waiting callbacks, while m_sendLock keeps
 * commands whole on the one socket. Callbacks and jobs run with m_lock released, because they may
 * take it again.
 */
#include "support/FakeAvatarService.h"

#include "core/BCommand.h"
#include "core/CCommand.h"
#include "core/CCommandType.h"
#include "core/CRCmdAck.h"
#include "core/RCmdErrorCategory.h"
#include "core/RouterCmd.h"
#include "crypto/SecureNetworkCommands.h"
#include "support/CommandReading.h"
#include "support/FakeRouter.h"
#include "support/FakeRouterPeer.h"
#include "support/FixedRsaKeys.h"
#include "support/LoopbackSecureNetwork.h"
#include "support/RawLoopback.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <stdexcept>

namespace rdtest {

namespace {

// Bounds each wait for router data, and with it how long the destructor waits for the reader to
// notice m_stop.
constexpr auto kAvatarReadSlice = std::chrono::milliseconds(200);
constexpr auto kAvatarConnectLimit = std::chrono::seconds(20);
// The upload token's account and session.
constexpr uint8_t kTokenAccount = 2;
constexpr uint8_t kTokenSession = 3;
// Of the result: success, job, address; of the confirmation: success (8-bit), job.
constexpr uint8_t kResultSuccess = 1;
constexpr uint8_t kResultJob = 4;
constexpr uint8_t kResultUrl = 5;
constexpr uint8_t kConfirmationSuccess = 1;
constexpr uint8_t kConfirmationJob = 2;

std::optional<rdhelper::BCommand> AvatarParsed(const std::string& bytes)
{
    rdhelper::BCommand command;
    // The parser takes a signed 32-bit length, so larger input is refused before the cast could
    // turn it negative.
    if (bytes.empty() || bytes.size() > std::size_t(std::numeric_limits<int32_t>::max()) ||
        command.TryDeserialize(reinterpret_cast<const uint8_t*>(bytes.data()), int32_t(bytes.size())) == 0)
        return std::nullopt;
    return command;
}

// "WxH" of a baseline or progressive JPEG's frame header, "?" without one.
std::string JpegSize(const std::string& bytes)
{
    // Starts behind the two-byte start-of-image marker. The bound keeps the furthest byte read, at
    // + 8, inside the data.
    for (std::size_t at = 2; at + 9 < bytes.size();) {
        if (uint8_t(bytes[at]) != 0xff)
            return "?";
        const uint8_t marker = uint8_t(bytes[at + 1]);
        const std::size_t length = std::size_t(uint8_t(bytes[at + 2])) << 8 | uint8_t(bytes[at + 3]);
        if (marker == 0xc0 || marker == 0xc1 || marker == 0xc2) {
            // After the marker and length comes one byte of sample precision, then height before
            // width, both big-endian. Height bytes 01 E0 and width bytes 02 80 give "640x480".
            const unsigned height = unsigned(uint8_t(bytes[at + 5])) << 8 | uint8_t(bytes[at + 6]);
            const unsigned width = unsigned(uint8_t(bytes[at + 7])) << 8 | uint8_t(bytes[at + 8]);
            return std::to_string(width) + "x" + std::to_string(height);
        }
        // A segment's length counts its own two bytes but not the two of the marker. A segment at
        // 2 with length 16 is followed by one at 20.
        at += 2 + length;
    }
    return "?";
}

} // namespace

FakeAvatarService::FakeAvatarService(uint16_t routerPort, UploaderOf uploaders, Note note)
    : m_uploaders(std::move(uploaders)), m_note(std::move(note)), m_link(std::make_shared<LoopbackLink>(true)),
      m_endpoint([this](const std::string& tokenData) {
          // m_uploaders is declared before m_endpoint, so it is already constructed when the
          // endpoint first asks for a key.
          const std::optional<Uploader> uploader = UploaderOfToken(tokenData);
          return uploader ? uploader->key : std::string();
      })
{
    m_front = LoopbackSecureNetwork::Create(m_link, kID, {}, FixedRsaKey(2));
    m_front->DropDelayedCalls();
    m_front->SetRecording(false);
    // Nothing is sent to the service over the channel but answers.
    m_front->SetDataHandler([](const rdencrypt::SecureNetworkData& data) {
        if (data.ack)
            data.ack->SetResult({}, rdrcmd::AckResult_NotHandled);
    });
    // Records that the front sends to a machine beyond the loopback link leave through the router.
    // A missing answer is turned into a no-route error, so the secure channel sees an ordinary
    // failure. The callback may be empty when the sender wants no answer.
    m_link->SetOutside([this](uint32_t, uint32_t to, const rdhelper::BCommand& command,
                              rdencrypt::SecureNetwork::ResponseCallback callback) {
        SendRouterCommand(to, command, [callback](bool answered, const rdhelper::BCommand& answer) {
            if (!callback)
                return;
            if (answered)
                callback({}, answer);
            else
                callback(rdrcmd::MakeErrorCode(rdrcmd::Error_NoRoute), {});
        });
    });
    m_endpoint.Observe([this](const FakePictureUploadEndpoint::Upload& upload) {
        // After the upload's answer, on the service's own thread.
        std::lock_guard held(m_lock);
        // The upload is captured by value, since the job runs after the observer has returned and
        // its reference may no longer hold.
        m_jobs.push_back([this, upload] { Published(upload); });
        m_jobsChanged.notify_all();
    });
    m_host.Observe([this](const std::string& path) { m_note("picture request " + path); });

    const auto deadline = std::chrono::steady_clock::now() + kAvatarConnectLimit;
    for (;;) {
        try {
            m_socket = std::make_unique<RawSocket>(RawSocket::Connect(routerPort));
            // The router may not be listening yet, so a refused connection is retried every 100 ms
            // until the limit has passed.
            break;
        } catch (const std::runtime_error&) {
            if (std::chrono::steady_clock::now() > deadline)
                throw std::runtime_error("the avatar service cannot reach the router on port " +
                                         std::to_string(routerPort));
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    Send(FakeRouterPeer::Identify(kID));
    // The next command shows the router the link is no session's.
    Send(rdhelper::CCommand(rdhelper::CMD_KEEPALIVEBEEP));
    // The threads start last, when the socket and the front exist. A throw further up therefore
    // leaves no running thread behind.
    m_reader = std::thread([this] { ReadRouter(); });
    m_worker = std::thread([this] { Work(); });
}

FakeAvatarService::~FakeAvatarService()
{
    {
        std::lock_guard held(m_lock);
        m_stop = true;
        // Wakes the worker if it is waiting for a job. The reader needs no signal, as it looks at
        // m_stop between reads.
        m_jobsChanged.notify_all();
    }
    m_worker.join();
    m_reader.join();
    // Closed only after both joins, so neither thread is still using the front.
    m_front->Close();
    // What still waits is answered by no one now.
    std::map<uint32_t, std::function<void(bool, const rdhelper::BCommand&)>> waiting;
    {
        std::lock_guard held(m_lock);
        // The callbacks are moved out under the lock and destroyed, uncalled, after it is
        // released.
        waiting.swap(m_waiting);
    }
}

void FakeAvatarService::ObserveSecrets(Secrets secrets)
{
    std::lock_guard held(m_lock);
    m_secrets = std::move(secrets);
}

void FakeAvatarService::SetSilent(bool silent)
{
    std::lock_guard held(m_lock);
    m_silent = silent;
}

// Called for the endpoint's key lookup and again by the worker in Published. It does not take
// m_lock, so the m_uploaders function must cope with being called from either side. It only reads
// the account and session from the token and does not check a signature.
std::optional<FakeAvatarService::Uploader> FakeAvatarService::UploaderOfToken(const std::string& tokenData) const
{
    const std::optional<rdhelper::BCommand> token = AvatarParsed(tokenData);
    if (!token)
        return std::nullopt;
    return m_uploaders(token->GetParamU32(kTokenAccount).value, token->GetParamU32(kTokenSession).value);
}

void FakeAvatarService::Work()
{
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock held(m_lock);
            m_jobsChanged.wait(held, [this] { return m_stop || !m_jobs.empty(); });
            // Stopping is tested before the queue, so jobs still waiting at shutdown are dropped;
            // only the one already running is finished.
            if (m_stop)
                return;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        // Runs outside the lock, because Published locks m_lock itself and new uploads must be
        // able to queue meanwhile.
        job();
    }
}

void FakeAvatarService::Published(const FakePictureUploadEndpoint::Upload& upload)
{
    const std::optional<Uploader> uploader = UploaderOfToken(upload.tokenData);
    // A client ID of 0 counts as no session: there is nobody to tell, so the picture is not
    // published either.
    if (!uploader || uploader->client == 0) {
        m_note("avatar upload job=" + upload.jobId + " of no session");
        return;
    }
    const std::string path = std::string(kPicturePath) + upload.jobId + ".jpg";
    // The picture is in place before the result goes out, so a client that fetches the address at
    // once finds it. Job "a1" is published under "/avatars/a1.jpg".
    m_host.SetPicture(path, upload.image);
    bool silent = false;
    {
        std::lock_guard held(m_lock);
        // Read once, so the log line and the decision to send agree even if a test calls SetSilent
        // in between.
        silent = m_silent;
    }
    m_note("avatar upload job=" + upload.jobId + " bytes=" + std::to_string(upload.image.size()) + " size=" +
           JpegSize(upload.image) + " type=" + upload.mimeType + (silent ? " silent" : " published"));
    if (m_secrets)
        m_secrets(upload, uploader->key);
    if (!silent)
        SendResult(uploader->client, upload.jobId, m_host.Url(path));
}

// Prefers an established connection that already reaches the client and opens a new one only if
// there is none. Either way the shared lambda sends the packet and logs the outcome, so failures
// appear as notes and not as exceptions.
void FakeAvatarService::SendResult(uint32_t client, const std::string& jobId, const std::string& url)
{
    rdhelper::BCommand result(kTypeResult, kClass);
    result.SetParamU32(kResultSuccess, 1);
    result.SetParamByteString(kResultJob, jobId);
    result.SetParamByteString(kResultUrl, url);
    // Held weakly because the lambda may wait inside a connection; it must not keep the front
    // alive from there.
    const std::weak_ptr<LoopbackSecureNetwork> weakFront = m_front;
    const auto send = [this, weakFront, client, jobId, payload = result.Serialize()](
                          const std::shared_ptr<rdencrypt::SecureNetworkConnection>& connection) {
        const auto front = weakFront.lock();
        if (!front)
            return;
        // A new connection reaches this point through RunWhenReady, which passes no success flag,
        // so the state decides whether a packet can be sent.
        if (connection->GetState() != rdencrypt::SecureNetworkConnection::StateEstablished) {
            m_note("avatar result job=" + jobId + " no secure connection");
            return;
        }
        const bool queued = connection->SendSecurePacket(
            client, rdhelper::SecureNetworkCommands::PayloadType_BCommand, payload, front,
            [this, jobId](const boost::system::error_code& error, const rdhelper::BCommand& answer) {
                // The answer must be of this class and of the confirmation type; an error or any
                // other record is logged as missing. A confirmation that reports failure still
                // counts as one and is logged with its success value.
                if (error || answer.GetType() != kTypeConfirmation ||
                    answer.GetParamU8(rdhelper::BCommand::ParamCommandClass).value != kClass) {
                    m_note("avatar confirmation job=" + jobId + " missing");
                    return;
                }
                m_note("avatar confirmation job=" + answer.GetParamByteString(kConfirmationJob).value +
                       " success=" + std::to_string(answer.GetParamU8(kConfirmationSuccess).value));
            });
        m_note("avatar result job=" + jobId + (queued ? " sent" : " not sent"));
    };
    for (const auto& connection : m_front->Connections()) {
        const std::vector<uint32_t> reachable = connection->GetReachableIDs();
        // The binary search needs the reachable IDs in ascending order.
        if (connection->GetState() == rdencrypt::SecureNetworkConnection::StateEstablished &&
            std::binary_search(reachable.begin(), reachable.end(), client)) {
            send(connection);
            return;
        }
    }
    const auto connection = m_front->Connect(client);
    // The callback shares ownership of the connection, so it still exists when the callback runs.
    connection->RunWhenReady([connection, send] { send(connection); });
}

// Splits the record into router commands and registers done under their command ID; Received calls
// it on the reader thread when the acknowledgement comes. If there is nothing to send, done is
// called at once on the caller's thread.
void FakeAvatarService::SendRouterCommand(uint32_t to, const rdhelper::BCommand& record,
                                          std::function<void(bool, const rdhelper::BCommand&)> done)
{
    std::vector<rdhelper::CCommand> chunks =
        rdhelper::RouterCmd::MakeCCommandsFromBCommand(record, to, kID, {}, std::chrono::milliseconds(0));
    if (chunks.empty()) {
        done(false, {});
        return;
    }
    // The last piece asks for the answer.
    std::vector<uint8_t> last(chunks.back().GetData(), chunks.back().GetData() + chunks.back().GetLength());
    // The header lies at the start of the piece's bytes, so it is changed in a copy and the piece
    // is rebuilt from that. With the flag on the last piece alone, a record of three pieces asks
    // for one acknowledgement, not three.
    rdhelper::RouterCmdHeader header = rdhelper::RouterCmdHeader::Read(last.data());
    header.flags |= rdhelper::RouterCmdHeader::Flag_AnswerRequested;
    header.Write(last.data());
    chunks.back() = rdhelper::CCommand(rdhelper::CMD_ROUTERCMD, last.data(), uint32_t(last.size()));
    {
        std::lock_guard held(m_lock);
        // Registered before the first piece is sent; otherwise a fast acknowledgement could reach
        // the reader while nothing is waiting for it, and would be ignored.
        m_waiting[header.commandId] = std::move(done);
    }
    for (const rdhelper::CCommand& chunk : chunks)
        Send(chunk);
}

void FakeAvatarService::Send(const rdhelper::CCommand& command)
{
    // The worker and the reader both write to the socket, and the lock keeps their bytes from
    // mixing. It covers one command only, so pieces of two records may alternate.
    std::lock_guard held(m_sendLock);
    SendCommand(*m_socket, command);
}

void FakeAvatarService::ReadRouter()
{
    // Both live across the loop, since a command may arrive over several reads and a record over
    // several commands. Only this thread uses them, so they need no lock.
    rdasiolib::CommandStreamParser parser;
    rdhelper::RouterCmd pieces;
    for (;;) {
        {
            std::lock_guard held(m_lock);
            if (m_stop)
                return;
        }
        const std::optional<rdhelper::CCommand> command =
            ReadCommand(*m_socket, parser, std::chrono::steady_clock::now() + kAvatarReadSlice);
        if (command && command->GetType() == rdhelper::CMD_ROUTERCMD)
            Received(*command, pieces);
    }
}

// Tells two kinds of record apart once their pieces are complete: the router's acknowledgements,
// which finish a command sent earlier, and channel records from a client, which go to the front
// and are acknowledged in turn.
void FakeAvatarService::Received(const rdhelper::CCommand& piece, rdhelper::RouterCmd& pieces)
{
    // A shorter piece cannot hold the header that is read next.
    if (piece.GetLength() < rdhelper::RouterCmdHeader::kSize)
        return;
    const rdhelper::RouterCmdHeader header = rdhelper::RouterCmdHeader::Read(piece.GetData());
    rdhelper::BCommand record;
    try {
        // Until the last piece has arrived there is no record and the call ends here. Malformed
        // pieces are dropped by the catch, as an exception leaving the thread function would end
        // the process.
        if (!pieces.AddCCommand(piece) || !pieces.DeserializeBCmd(record))
            return;
    } catch (const std::exception&) {
        return;
    }
    if (record.GetType() == FakeRouter::kRouterAckType &&
        record.GetParamU8(rdhelper::BCommand::ParamCommandClass).value == FakeRouter::kRouterControlClass) {
        std::function<void(bool, const rdhelper::BCommand&)> done;
        {
            std::lock_guard held(m_lock);
            const auto found = m_waiting.find(record.GetParamU32(1).value);
            if (found == m_waiting.end())
                return;
            // Taken out under the lock but called after it, because done may send another command,
            // which locks m_lock again. A second acknowledgement with the same ID finds nothing
            // and is ignored.
            done = std::move(found->second);
            m_waiting.erase(found);
        }
        rdhelper::BCommand answer;
        // An acknowledgement carries the command ID in parameter 1, the result in 3 and an
        // optional payload in 4. Success without a payload still counts as answered, with an empty
        // command; a payload that cannot be parsed counts as unanswered.
        const bool answered = record.GetParamU32(3).value == uint32_t(rdrcmd::AckResult_Success);
        const rdhelper::ByteArrayTuple payload = record.GetParam(4);
        if (answered && payload.length != 0 &&
            answer.TryDeserialize(payload.data.get(), int32_t(payload.length)) == 0) {
            done(false, {});
            return;
        }
        done(answered, answer);
        return;
    }
    // A record of the channel that the client sent: the front answers it in the acknowledgement.
    std::optional<rdhelper::CRCmdAck::TContent> answered;
    {
        // The acknowledgement object writes the front's reply into the local variable. The inner
        // block gives up this function's hold on the object before the reply is read.
        auto ack = rdhelper::CRCmdAck::Create([&answered](rdhelper::CRCmdAck::TContent& content) { answered = content; });
        m_front->ReceiveCommand(record, header.senderId, ack);
    }
    if (!(header.flags & rdhelper::RouterCmdHeader::Flag_AnswerRequested))
        return;
    rdhelper::BCommand ack(FakeRouter::kRouterAckType, FakeRouter::kRouterControlClass);
    ack.SetParamU32(1, header.commandId);
    ack.SetParamU32(2, kID);
    // No reply from the front counts as failure, and any result other than success goes back as
    // not handled, without a payload.
    const bool success = answered && answered->result == rdrcmd::AckResult_Success;
    ack.SetParamU32(3, success ? rdrcmd::AckResult_Success : rdrcmd::AckResult_NotHandled);
    if (success && answered->payloadLength != 0)
        ack.SetParamBuffer(4, rdhelper::ByteArrayTuple(answered->payloadLength, answered->payload));
    // Goes back to the sender under the command ID it used, so that it can match the answer to its
    // own request.
    for (const rdhelper::CCommand& chunk :
         rdhelper::RouterCmd::MakeCCommandsFromBCommand(ack, header.senderId, kID, {}, std::chrono::milliseconds(0)))
        Send(chunk);
}

} // namespace rdtest
