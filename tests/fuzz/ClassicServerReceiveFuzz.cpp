// Feeds a partner's upload to a server thread of the classic feature through its instance: after
// the session request and an upload request into the target folder of a temporary tree, any
// sequence of the receive's commands (new folders and files with paths that may climb out with
// "..", name other folders or pass through links planted inside the target, packages, answers,
// aborts, the end) with parameters made from the input. The thread's sends are dropped on the
// pseudo-socket pair. Nothing may crash or hang, and nothing outside the target folder changes:
// no path appears or goes, no file changes its size.
#include "ClassicFileTransferFuzzSetup.h"
#include "data/DataTransceiverSessionOptions.h"
#include "data/FileTransferServerThread.h"
#include "data/ParticipantOptionsClassicalFileTransfer.h"
#include "session/CConnectParam.h"
#include "session/CPseudoSocket.h"

#include <boost/signals2/connection.hpp>

#include <chrono>
#include <map>
#include <thread>

namespace {

using rdfuzz::classic::Folder;
using rdtest::PseudoSocketPair;
namespace fs = std::filesystem;

// Every path under the root but the target folder's, with the size of each file.
std::map<std::string, uintmax_t> OutsideTarget(const Folder& folder)
{
    std::map<std::string, uintmax_t> found;
    const std::string target = folder.Target().string();
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder.root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const std::string path = it->path().string();
        if (path == target || path.rfind(target + "/", 0) == 0)
            continue;
        std::error_code sizeError;
        const bool file = fs::is_regular_file(it->symlink_status());
        found[path] = file ? fs::file_size(it->path(), sizeError) : uintmax_t(-1);
    }
    return found;
}

// A path of the partner: below the target mostly, sometimes under another folder of the tree or
// relative; its pieces may climb with "..", enter the planted links or hold a NUL or a backslash.
std::string MakeReceivePath(rdfuzz::FuzzInput& in, const Folder& folder)
{
    static const char* const kPieces[] = {"a", "b", "link", "filelink", "..", ".", "", "kept", "x\\..", "c"};
    const uint8_t shape = in.Byte();
    std::string path;
    switch (shape % 8) {
    case 0:
        path = folder.Beside().string() + "/";
        break;
    case 1:
        path = folder.Up().string() + "/";
        break;
    case 2:
        break;
    default:
        path = folder.Target().string() + "/";
        break;
    }
    const int count = 1 + in.Byte() % 4;
    for (int i = 0; i < count; ++i) {
        const uint8_t piece = in.Byte();
        path += kPieces[piece % (sizeof kPieces / sizeof kPieces[0])];
        if (piece % 23 == 5)
            path += std::string(1, '\0') + "z";
        if (i + 1 < count)
            path += "/";
    }
    return path;
}

std::shared_ptr<rdhelper::BCommand> MakeReceiveCommand(rdfuzz::FuzzInput& in, const Folder& folder,
                                                       const rdhelper::ParticipantIdentifier& partner)
{
    static const uint8_t kTypes[] = {203, 204, 205, 205, 205, 206, 206, 206, 208, 208, 210, 253, 253, 254, 201};
    const uint8_t type = kTypes[in.Byte() % sizeof kTypes];
    auto command = std::make_shared<rdhelper::BCommand>(type, rdhelper::BCommand::ClassSession);
    command->SetParticipantId(partner);
    command->SetParamU32(1, 1001);
    const uint8_t shape = in.Byte();
    switch (type) {
    case 203:
        // Always the target: the host confirms that folder, and every write must stay in it.
        command->SetParamString(25, rdfuzz::classic::Wide(folder.Target().string()));
        break;
    case 205: {
        command->SetParamU32(18, in.Byte());
        command->SetParamString(11, rdfuzz::classic::Wide(MakeReceivePath(in, folder)));
        if (shape & 1)
            command->SetParamUInt64(15, in.Byte() % 2 ? in.Byte() : uint64_t(in.Byte()) << 10);
        if (shape & 2) {
            const auto time = in.Bytes(in.Byte() % 3 == 0 ? 3 : 8);
            command->SetParam(32, time.data(), int32_t(time.size()));
        }
        break;
    }
    case 206: {
        command->SetParamU32(18, in.Byte());
        if (shape & 1) {
            const auto bytes = in.Bytes(in.Byte());
            command->SetParam(13, bytes.data(), int32_t(bytes.size()));
        }
        break;
    }
    case 208:
        command->SetParamString(25, rdfuzz::classic::Wide(MakeReceivePath(in, folder)));
        break;
    case 253:
        if (shape & 1)
            command->SetParamU32(20, in.Byte() % 8);
        if (shape & 2)
            command->SetParamString(11, rdfuzz::classic::Wide(MakeReceivePath(in, folder)));
        break;
    case 254:
        if (shape & 1)
            command->SetParamBool(17, in.Byte() & 1);
        break;
    default:
        break;
    }
    return command;
}

struct Setup : rdfuzz::classic::ServerSession {
    Setup()
    {
        before = OutsideTarget(folder);
    }
    // The links a partner may try to write through, planted again for every input.
    void Plant() const
    {
        std::error_code ec;
        fs::create_directory_symlink(folder.Beside(), folder.Target() / "link", ec);
        fs::create_symlink(folder.Beside() / "kept", folder.Target() / "filelink", ec);
    }
    Folder folder;
    std::map<std::string, uintmax_t> before;
};

Setup& TheSetup()
{
    static Setup* setup = new Setup();
    return *setup;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    TheSetup();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4096)
        return 0;
    Setup& setup = TheSetup();
    setup.folder.ClearTarget();
    setup.Plant();
    auto& pair = rdfuzz::classic::Pair();
    const auto partner = pair[PseudoSocketPair::A].participant;
    auto options = rddatatransceiver::ParticipantOptionsClassicalFileTransfer::Create(setup.session);
    options->SetParticipantId(partner);
    rdfuzz::FuzzInput in(data, size);
    {
        rddatatransceiver::DataTransceiverServerInstanceClassicalFileTransfer instance(options);
        const auto post = [&](uint8_t type) {
            auto command = rdfuzz::classic::MarkedCommand(type, partner);
            if (type == 203)
                command->SetParamString(25, rdfuzz::classic::Wide(setup.folder.Target().string()));
            instance.HandleCommand(command);
        };
        post(200);
        post(203);
        if (in.Byte() % 8 != 0)
            post(204);
        while (!in.Empty())
            instance.HandleCommand(MakeReceiveCommand(in, setup.folder, partner));
        rdfuzz::classic::WaitUntilTaken(instance);
    }
    pair.WaitUntilIdle();
    rdfuzz::classic::Require(OutsideTarget(setup.folder) == setup.before);
    return 0;
}
