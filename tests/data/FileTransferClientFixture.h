// A file-transfer client thread against a scripted server in the same process: the client runs
// on side A of the pseudo-socket pair with a recording window, and the test plays the server on
// side B, sending its commands and reading what the client sent, in order.
#pragma once

#include "core/BCommand.h"
#include "data/DataTransceiverSessionOptions.h"
#include "data/FileTransferClientThread.h"
#include "data/FileTransferCommands.h"
#include "data/ParticipantOptionsClassicalFileTransfer.h"
#include "session/CConnectParam.h"
#include "session/CPseudoSocket.h"
#include "support/Eventually.h"
#include "support/PseudoSocketPair.h"

#include <boost/signals2/connection.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ftclienttest {

using rddatatransceiver::IClassicalFileTransferStatusHandlerClient;
using rddatatransceiver::MessageType;

// Every call of the window as one line ("TransferEnded 1"); the questions answer what the test set.
class RecordingWindow : public IClassicalFileTransferStatusHandlerClient {
public:
    // The text comes last, so CallsOf can look for the two numbers and the start of a message
    // whatever follows it.
    void AddLog(const std::wstring& text, MessageType kind, int32_t detail) override
    {
        Record(L"AddLog " + std::to_wstring(int(kind)) + L" " + std::to_wstring(detail) + L" " + text);
    }
    void SetRemoteBusy(bool busy) override { Record(L"SetRemoteBusy " + std::to_wstring(busy)); }
    // Enumerations are recorded as their numbers, so a test waits for "SessionEnded 1".
    void SessionEnded(StopReason reason) override { Record(L"SessionEnded " + std::to_wstring(int(reason))); }
    void DownloadStarted() override { Record(L"DownloadStarted"); }
    void UploadStarted() override { Record(L"UploadStarted"); }
    void TransferEnded(StateWhenEnded direction) override
    {
        Record(L"TransferEnded " + std::to_wstring(int(direction)));
    }
    // The folder stands between the sizes and the bytes moved and keeps its closing slash, as in
    // "UpdateProgress 2 big.bin 10 10 /tmp/target/docs/sub/ 110".
    void UpdateProgress(uint32_t fileNumber, const std::wstring& name, uint64_t firstSize, uint64_t secondSize,
                        const std::wstring& folder, uint64_t bytesMoved) override
    {
        Record(L"UpdateProgress " + std::to_wstring(fileNumber) + L" " + name + L" " + std::to_wstring(firstSize) +
               L" " + std::to_wstring(secondSize) + L" " + folder + L" " + std::to_wstring(bytesMoved));
    }
    // The quotes make an empty folder visible: the roots' empty listing reads "DirectoryReceived 0
    // ''". The drive types are not recorded.
    void DirectoryReceived(Records records, uint32_t count, const std::wstring& folder, DriveTypes) override
    {
        std::wstring line = L"DirectoryReceived " + std::to_wstring(count) + L" '" + folder + L"'";
        for (const auto& record : *records)
            line += L" " + rdclientbase::CFileManager::GetFindDataName(record);
        Record(line);
    }
    void UpdateTotals(uint32_t files, uint64_t bytes) override
    {
        Record(L"UpdateTotals " + std::to_wstring(files) + L" " + std::to_wstring(bytes));
    }
    void NewFolderResult(const std::wstring& path, uint32_t error) override
    {
        Record(L"NewFolderResult " + path + L" " + std::to_wstring(error));
    }
    void RenameFinished() override { Record(L"RenameFinished"); }
    void DeleteStarted() override { Record(L"DeleteStarted"); }
    void DeleteFinished() override { Record(L"DeleteFinished"); }
    void ItemDeleted(const std::wstring& path, uint32_t error) override
    {
        Record(L"ItemDeleted " + path + L" " + std::to_wstring(error));
    }
    // The partner's size comes before the local one: an offer of 3000 bytes for a local file of
    // 1000 reads "AskFileExists a.bin 3000 1000". The question returns at once with the preset
    // answer, so that must be set before the offer is sent.
    uint32_t AskFileExists(const std::wstring& name, uint64_t partnerSize, uint64_t localSize, const std::wstring&,
                           const std::wstring&, const std::wstring&, const std::wstring&) override
    {
        Record(L"AskFileExists " + name + L" " + std::to_wstring(partnerSize) + L" " + std::to_wstring(localSize));
        return fileExistsAnswer.load();
    }
    uint32_t AskLocalFileError(LocalFileError kind, const std::wstring& name, const std::wstring&, int32_t,
                               bool) override
    {
        Record(L"AskLocalFileError " + std::to_wstring(int(kind)) + L" " + name);
        return localErrorAnswer.load();
    }
    uint32_t AskRemoteError(const std::wstring& path, const std::wstring&, uint32_t code, uint32_t) override
    {
        Record(L"AskRemoteError " + path + L" " + std::to_wstring(code));
        return remoteErrorAnswer.load();
    }
    void RemoteRootEmpty() override { Record(L"RemoteRootEmpty"); }

    // Returns a copy made under the lock, so the searches below can walk it while the client goes
    // on recording.
    std::vector<std::wstring> Calls() const
    {
        std::lock_guard lock(m_lock);
        return m_calls;
    }
    // The calls that begin with the text.
    std::vector<std::wstring> CallsOf(const std::wstring& prefix) const
    {
        // Searching backwards from position 0 matches only at the start of a line. The results
        // keep the order of the calls, and their number tells how often something was reported.
        std::vector<std::wstring> found;
        for (const auto& call : Calls())
            if (call.rfind(prefix, 0) == 0)
                found.push_back(call);
        return found;
    }
    // Compares the whole line: "UpdateTotals 2 1" does not match a recorded "UpdateTotals 2 10".
    bool Has(const std::wstring& call) const
    {
        const auto calls = Calls();
        return std::find(calls.begin(), calls.end(), call) != calls.end();
    }
    // Lines are never removed, so one recorded before this call satisfies it at once. To wait for
    // a repeated event, count with CallsOf instead.
    bool EventuallyHas(const std::wstring& call) const
    {
        return rdtest::Eventually([&] { return Has(call); });
    }

    // Atomic because the test sets them while the client may be asking. By default an existing
    // file or a local error skips that file, while an error of the partner skips all.
    std::atomic<uint32_t> fileExistsAnswer{rddatatransceiver::ResumeType_Skip};
    std::atomic<uint32_t> localErrorAnswer{rddatatransceiver::ResumeType_Skip};
    std::atomic<uint32_t> remoteErrorAnswer{rddatatransceiver::ResumeType_SkipAll};

private:
    void Record(std::wstring call)
    {
        std::lock_guard lock(m_lock);
        m_calls.push_back(std::move(call));
    }

    // Mutable so that the const readers can lock it.
    mutable std::mutex m_lock;
    std::vector<std::wstring> m_calls;
};

// The scripted server: what the client sent, in order, and commands in the server's envelope.
class ScriptedServer {
public:
    // The handler works on the Inbox alone and never on this object, so it needs nothing else of
    // the server to be alive when a command arrives.
    explicit ScriptedServer(rdtest::PseudoSocketPair& pair) : m_pair(pair), m_inbox(std::make_shared<Inbox>())
    {
        m_connection = pair[rdtest::PseudoSocketPair::B].socket->ConnectReceiveHandler(
            [inbox = m_inbox.get()](const std::shared_ptr<rdhelper::BCommand>& command) {
                std::lock_guard lock(inbox->lock);
                // Added and announced under the same lock that Next waits with, so a waiting test
                // cannot miss the command.
                inbox->received.push_back(command);
                inbox->changed.notify_all();
                return true;
            },
            m_inbox);
    }
    // Disconnects first, while the inbox still exists, so no later command is delivered to it.
    ~ScriptedServer() { m_connection.disconnect(); }

    // The server's envelope, in the legacy form that needs no registered stream of its own.
    static rdhelper::BCommand Make(uint8_t type)
    {
        // The stream selector and the marker go into every command built here; the caller then
        // adds the parameters of its type.
        rdhelper::BCommand command(type, rdhelper::BCommand::ClassSession);
        command.SetParamU32(rdhelper::BCommand::ParamStreamSelector, rddatatransceiver::kLegacyStreamSelector);
        command.SetParamU32(rddatatransceiver::FTParam::Marker, rddatatransceiver::kProtocolMarker);
        return command;
    }
    // Takes a copy, so the caller may go on using its command. A refused send fails the test but
    // returns only from this helper, so the test itself runs on.
    void Send(rdhelper::BCommand command)
    {
        ASSERT_TRUE(m_pair[rdtest::PseudoSocketPair::B].socket->Send(
            command, rdshared::CPseudoSocket::SendClassSession, 1, {}, 0));
    }

    // The next command the client sent; null when none came within the limit.
    std::shared_ptr<rdhelper::BCommand> Next(std::chrono::seconds limit = std::chrono::seconds(20))
    {
        std::unique_lock lock(m_inbox->lock);
        // Returns at once when a command is already queued. The predicate also covers wake-ups
        // without a command; only when the limit passes with an empty queue is the result null.
        if (!m_inbox->changed.wait_for(lock, limit, [&] { return !m_inbox->received.empty(); }))
            return nullptr;
        auto command = m_inbox->received.front();
        // Taken from the front, so each command is handed out once and in the order of arrival.
        m_inbox->received.pop_front();
        return command;
    }
    // The next command, which must be of the type.
    std::shared_ptr<rdhelper::BCommand> Expect(uint8_t type)
    {
        // Does not search ahead: a command of another type is used up, fails the test and is still
        // returned. A test therefore has to read what the client sends in full. An acknowledgement
        // left unread, for example, would turn up where the answer to the next offer is expected.
        auto command = Next();
        EXPECT_TRUE(command) << "no command of type " << int(type);
        if (command) {
            EXPECT_EQ(int(command->GetType()), int(type));
        }
        return command;
    }
    // True when nothing more arrives once both sides are idle.
    bool NothingMore()
    {
        // Waits first, because a command still under way would otherwise be missed. A command that
        // arrived earlier and was never read also makes the result false.
        m_pair.WaitUntilIdle();
        std::lock_guard lock(m_inbox->lock);
        return m_inbox->received.empty();
    }

private:
    struct Inbox {
        std::mutex lock;
        std::condition_variable changed;
        std::deque<std::shared_ptr<rdhelper::BCommand>> received;
    };

    // Only a reference, so the pair must outlive this object; ClientSession declares it first for
    // that reason.
    rdtest::PseudoSocketPair& m_pair;
    std::shared_ptr<Inbox> m_inbox;
    boost::signals2::connection m_connection;
};

// The client thread of side A with its window, delivering side A's file-transfer commands to it
// as the classic feature does.
class ClientSession {
public:
    // Sets everything up but does not start the thread, so a test can still change the partner's
    // platform, the window's answers or local files before it calls Open or Start.
    ClientSession()
        : session(std::make_shared<rddatatransceiver::DataTransceiverSessionOptions>(
              rddatatransceiver::DataTransceiverSessionOptions::SideControlling)),
          options(rddatatransceiver::ParticipantOptionsClassicalFileTransfer::Create(session)),
          window(std::make_shared<RecordingWindow>()), m_inbox(std::make_shared<Inbox>())
    {
        session->SetSocket(pair[rdtest::PseudoSocketPair::A].socket);
        session->SetConnectionParameters(pair[rdtest::PseudoSocketPair::A].params);
        // The client runs with side A's socket and parameters, while the participant it talks to
        // is side B.
        options->SetParticipantId(pair[rdtest::PseudoSocketPair::B].participant);
        options->SetFileTransferStatusHandler(window);
        m_connection = pair[rdtest::PseudoSocketPair::A].socket->ConnectReceiveHandler(
            [inbox = m_inbox.get()](const std::shared_ptr<rdhelper::BCommand>& command) {
                // Returning false leaves commands of other kinds unclaimed by this handler.
                if (!rddatatransceiver::IsFileTransferCommandType(command->GetType()))
                    return false;
                std::shared_ptr<rddatatransceiver::CFileTransferThreadClient> client;
                {
                    // The pointer is copied under the lock and used outside it. If Release runs
                    // meanwhile, the copy keeps the client alive until PostCommand returns, and
                    // Release does not have to wait for the post.
                    std::lock_guard lock(inbox->lock);
                    client = inbox->client;
                }
                // Before Start and after Release there is no client; the command is then dropped
                // but still counts as handled.
                if (client)
                    client->PostCommand(command);
                return true;
            },
            m_inbox);
    }
    ~ClientSession()
    {
        // Cuts off delivery before the client goes. Release may already have run in a derived
        // destructor, and resetting empty pointers again does nothing.
        m_connection.disconnect();
        Release();
    }

    void Start()
    {
        auto made = rddatatransceiver::CFileTransferThreadClient::Create(options);
        {
            // The handler gets the client before the thread starts, so a quick reply to its first
            // command already finds it.
            std::lock_guard lock(m_inbox->lock);
            m_inbox->client = made;
        }
        client = made;
        client->Start();
    }
    // The holder lets go: the thread ends and says so to the partner.
    void Release()
    {
        {
            // Both references have to go, since either one would keep the client alive. This one
            // needs the lock because the receive handler reads it.
            std::lock_guard lock(m_inbox->lock);
            m_inbox->client.reset();
        }
        client.reset();
    }

    // Starts the thread and opens the session up to the roots' listing request.
    void Open()
    {
        // The order is fixed: the client asks for a session, gets its rights, asks for the roots
        // and gets an empty listing. Waiting for the window at the end ensures that the listing
        // has been handled before the test makes a request of its own, as the client refuses a
        // download while an earlier one awaits its answer.
        Start();
        ASSERT_TRUE(server.Expect(rddatatransceiver::RDCmdFT_RequestSession));
        auto reply = ScriptedServer::Make(rddatatransceiver::RDCmdFT_Reply_Session);
        reply.SetParamString(rddatatransceiver::FTParam::Rights, rddatatransceiver::kRightsList);
        server.Send(reply);
        ASSERT_TRUE(server.Expect(rddatatransceiver::RDCmdFT_RequestGetDir));
        server.Send(Listing(L"", {}));
        ASSERT_TRUE(window->EventuallyHas(L"DirectoryReceived 0 ''"));
    }

    // The records differ only in their names. An empty list of names gives a valid listing without
    // entries, which Open uses for the roots.
    static rdhelper::BCommand Listing(const std::wstring& folder, const std::vector<std::wstring>& names)
    {
        std::vector<rdclientbase::WIN32_FIND_DATAW> records;
        for (const auto& name : names)
            records.push_back(rdclientbase::CFileManager::MakeFindData(name, false, false, false, 10, 1700000000));
        auto reply = ScriptedServer::Make(rddatatransceiver::RDCmdFT_Reply_GetDir);
        rddatatransceiver::AddDirectoryListing(reply, folder, records);
        return reply;
    }

    // The order of these members matters: the server connects to the pair when it is built, and
    // the options are created from the session. Destruction runs the other way round, so the pair
    // goes last.
    rdtest::PseudoSocketPair pair;
    ScriptedServer server{pair};
    std::shared_ptr<rddatatransceiver::DataTransceiverSessionOptions> session;
    std::shared_ptr<rddatatransceiver::ParticipantOptionsClassicalFileTransfer> options;
    // Shared with the options, so its recorded calls can still be read after the client is
    // released.
    std::shared_ptr<RecordingWindow> window;
    std::shared_ptr<rddatatransceiver::CFileTransferThreadClient> client;

private:
    // Holds the client, not commands, in a place of its own so that the receive handler need not
    // touch the session object. The public client pointer is for the test and is used without this
    // lock.
    struct Inbox {
        std::mutex lock;
        std::shared_ptr<rddatatransceiver::CFileTransferThreadClient> client;
    };
    std::shared_ptr<Inbox> m_inbox;
    boost::signals2::connection m_connection;
};

} // namespace ftclienttest
