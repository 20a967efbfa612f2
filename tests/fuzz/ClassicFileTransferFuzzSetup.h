// What the classic file transfer's dispatch targets share: a file system under a temporary folder
// (a tree the server serves, a target folder the client writes into, and folders beside and
// above it that nothing may touch), the pseudo-socket pair that carries what the threads send,
// and commands made from the input with paths drawn from a small alphabet, so that the inputs
// reach the files of the folder rather than random names.
#pragma once

#include "FuzzFolder.h"
#include "FuzzInput.h"
#include "core/BCommand.h"
#include "data/DataTransceiverSessionOptions.h"
#include "data/FileTransferCommands.h"
#include "data/FileTransferServerThread.h"
#include "session/CConnectParam.h"
#include "session/CPseudoSocket.h"
#include "session/RCAccessControl.h"
#include "support/PseudoSocketPair.h"

#include <boost/signals2/connection.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace rdfuzz::classic {

namespace fs = std::filesystem;

using rdfuzz::Require;

// <root>/up/served/tree/{empty, one, big, sub/small}, <root>/up/target (the client's), and
// <root>/up/beside with one file: every path of ".." at most twice from the target stays in root.
struct Folder {
    Folder()
    {
        root = MakeFuzzFolder("rd-fuzz-classic");
        fs::create_directories(Tree() / "sub");
        fs::create_directories(Target());
        fs::create_directories(Beside());
        Write(Tree() / "empty", 0);
        Write(Tree() / "one", 1);
        Write(Tree() / "big", 81921);
        Write(Tree() / "sub" / "small", 300);
        Write(Beside() / "kept", 10);
    }
    ~Folder()
    {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    static void Write(const fs::path& path, std::size_t size)
    {
        std::ofstream(path, std::ios::binary) << std::string(size, 'x');
    }
    fs::path Up() const { return root / "up"; }
    fs::path Served() const { return Up() / "served"; }
    fs::path Tree() const { return Served() / "tree"; }
    fs::path Target() const { return Up() / "target"; }
    fs::path Beside() const { return Up() / "beside"; }

    // Every path under root but those under `except`.
    std::set<std::string> Outside(const fs::path& except) const
    {
        std::set<std::string> paths;
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec)) {
            const std::string path = it->path().string();
            if (path.rfind(except.string(), 0) != 0)
                paths.insert(path);
        }
        return paths;
    }
    // Empties the target folder for the next input.
    void ClearTarget() const { EmptyFolder(Target()); }

    fs::path root;
};

// One path of the alphabet's pieces, relative or (rarely) absolute under the folder; with
// `parents`, ".." may come up to twice, and names may hold a NUL or a backslash.
inline std::string MakePath(FuzzInput& in, const Folder& folder, bool parents)
{
    static const char* const kPieces[] = {"tree", "sub", "empty", "one", "big", "small", "missing", ".", "new", ""};
    std::string path;
    const uint8_t shape = in.Byte();
    if (shape % 5 == 0)
        path = folder.Served().string() + "/";
    else if (shape % 5 == 1)
        path = folder.Up().string() + "/";
    int ups = 0;
    const int count = 1 + in.Byte() % 4;
    for (int i = 0; i < count; ++i) {
        const uint8_t piece = in.Byte();
        if (parents && piece % 11 == 0 && ups < 2) {
            path += "../";
            ++ups;
            continue;
        }
        path += kPieces[piece % (sizeof kPieces / sizeof kPieces[0])];
        if (parents && piece % 17 == 1)
            path += std::string(1, '\0') + "x";
        if (parents && piece % 19 == 2)
            path += "\\y";
        if (i + 1 < count)
            path += "/";
    }
    if (shape % 7 == 3)
        path += "/";
    return path;
}

inline std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// A command of the protocol with its envelope's marker, as the partner sends it.
inline std::shared_ptr<rdhelper::BCommand> MarkedCommand(uint8_t type, const rdhelper::ParticipantIdentifier& sender)
{
    auto command = std::make_shared<rdhelper::BCommand>(type, rdhelper::BCommand::ClassSession);
    command->SetParamU32(1, 1001);
    command->SetParticipantId(sender);
    return command;
}

// A command of the protocol from the input, as the partner's side would send it: the type, then
// parameters of the numbers the protocol uses, with the envelope's marker usually right.
inline std::shared_ptr<rdhelper::BCommand> MakeCommand(FuzzInput& in, const Folder& folder, uint8_t type,
                                                       const rdhelper::ParticipantIdentifier& sender, bool parents)
{
    auto command = std::make_shared<rdhelper::BCommand>(type, rdhelper::BCommand::ClassSession);
    if (in.Byte() % 8 != 0)
        command->SetParamU32(1, 1001);
    command->SetParticipantId(sender);
    static const uint8_t kParams[] = {0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 16, 17, 18, 20, 21, 22, 25, 27, 28, 29, 30, 31, 32};
    const int count = in.Byte() % 7;
    for (int i = 0; i < count; ++i) {
        const uint8_t id = kParams[in.Byte() % sizeof kParams];
        switch (in.Byte() % 6) {
        case 0:
            command->SetParamU32(id, uint32_t(in.Byte()) | uint32_t(in.Byte()) << 8 | uint32_t(in.Byte()) << 24);
            break;
        case 1: {
            uint64_t value = 0;
            for (int b = 0; b < 4; ++b)
                value |= uint64_t(in.Byte()) << (8 * b);
            command->SetParamUInt64(id, value);
            break;
        }
        case 2:
            command->SetParamBool(id, in.Byte() & 1);
            break;
        case 3:
            command->SetParamString(id, Wide(MakePath(in, folder, parents)));
            break;
        case 4: {
            std::vector<std::string> names;
            const int n = in.Byte() % 4;
            for (int k = 0; k < n; ++k)
                names.push_back(MakePath(in, folder, parents));
            command->SetParamString(id, rddatatransceiver::MakePathList(names));
            break;
        }
        default: {
            const auto bytes = in.Bytes(in.Byte() % 64 == 0 ? 592 : in.Byte());
            command->SetParam(id, bytes.data(), int32_t(bytes.size()));
            break;
        }
        }
    }
    return command;
}

// The process's pair, made once; its sides' packets that nothing else takes are dropped.
inline rdtest::PseudoSocketPair& Pair()
{
    // Never destroyed: the fuzzer ends the process without running the static destructors' order.
    static rdtest::PseudoSocketPair* pair = new rdtest::PseudoSocketPair();
    return *pair;
}

// The server's session on side B of the pair with full access, as the feature opens it for A's
// first request; what the server sends to A is dropped.
struct ServerSession {
    ServerSession()
    {
        auto& pair = Pair();
        pair[rdtest::PseudoSocketPair::B].params->AccessControl =
            rdclientbase::RCAccessControl(rdclientbase::RCAccessControl::FullAccess);
        session->SetSocket(pair[rdtest::PseudoSocketPair::B].socket);
        session->SetConnectionParameters(pair[rdtest::PseudoSocketPair::B].params);
        drop = pair[rdtest::PseudoSocketPair::A].socket->ConnectReceiveHandler(
            [](const std::shared_ptr<rdhelper::BCommand>&) { return true; }, alive);
    }
    const std::shared_ptr<rddatatransceiver::DataTransceiverSessionOptions> session =
        std::make_shared<rddatatransceiver::DataTransceiverSessionOptions>(
            rddatatransceiver::DataTransceiverSessionOptions::SideIncoming);
    const std::shared_ptr<int> alive = std::make_shared<int>(0);
    boost::signals2::scoped_connection drop;
};

// Waits until the server thread has taken every queued command (or has ended); a thread that
// takes longer than half a minute is a hang.
inline void WaitUntilTaken(rddatatransceiver::DataTransceiverServerInstanceClassicalFileTransfer& instance)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (instance.IsActive() && instance.GetServer()->GetQueuedCount() != 0) {
        Require(std::chrono::steady_clock::now() < deadline);
        std::this_thread::yield();
    }
}

} // namespace rdfuzz::classic
