// Feeds a partner's new folder, rename and delete requests, made from the input, to a server
// thread whose roots are the served folder of a temporary folder, with listings and aborts among
// them: paths absolute under the temporary folder or relative, with ".." up to twice, NUL and
// backslashes, and a link in the served tree that leads out of it. Nothing may crash or hang, and
// nothing may change outside the served folder: not beside it in the temporary folder, and not
// beside the temporary folder, where the inputs' names would land if a path climbed out.
#include "ClassicFileTransferFuzzSetup.h"
#include "data/DataTransceiverSessionOptions.h"
#include "data/FileTransferServerThread.h"
#include "data/ParticipantOptionsClassicalFileTransfer.h"
#include "session/CConnectParam.h"
#include "session/CPseudoSocket.h"

#include <boost/signals2/connection.hpp>

#include <chrono>
#include <thread>

namespace {

namespace fs = std::filesystem;
using rdfuzz::classic::Folder;
using rdfuzz::classic::Require;
using rdtest::PseudoSocketPair;

// The names that the inputs' paths are made of, as entries of a folder.
std::set<std::string> AlphabetEntries(const fs::path& folder)
{
    std::set<std::string> found;
    for (const char* name : {"tree", "sub", "empty", "one", "big", "small", "missing", "new", "x"}) {
        std::error_code ec;
        if (fs::exists(fs::symlink_status(folder / name, ec)))
            found.insert(name);
    }
    return found;
}

struct Setup : rdfuzz::classic::ServerSession {
    Setup()
    {
        Rebuild();
        before = folder.Outside(folder.Served());
        besideRoot = AlphabetEntries(folder.root.parent_path());
    }
    // The served tree as it was: the inputs change it.
    void Rebuild() const
    {
        std::error_code ec;
        fs::remove_all(folder.Served(), ec);
        fs::create_directories(folder.Tree() / "sub");
        Folder::Write(folder.Tree() / "empty", 0);
        Folder::Write(folder.Tree() / "one", 1);
        Folder::Write(folder.Tree() / "sub" / "small", 300);
        fs::create_directory_symlink(folder.Beside(), folder.Tree() / "missing", ec);
    }
    Folder folder;
    std::set<std::string> before;
    std::set<std::string> besideRoot;
};

Setup& TheSetup()
{
    static Setup* setup = [] {
        auto* made = new Setup();
        // No thread of the target outlives its input: the temporary folder can go at the exit.
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(TheSetup().folder.root, ec);
        });
        return made;
    }();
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
    if (size > 2048)
        return 0;
    Setup& setup = TheSetup();
    auto& pair = rdfuzz::classic::Pair();
    const auto partner = pair[PseudoSocketPair::A].participant;
    auto options = rddatatransceiver::ParticipantOptionsClassicalFileTransfer::Create(setup.session);
    options->SetParticipantId(partner);
    rdfuzz::FuzzInput in(data, size);
    {
        rddatatransceiver::DataTransceiverServerInstanceClassicalFileTransfer instance(options);
        instance.GetServer()->SetPartnerRoots({setup.folder.Served().string()});
        instance.HandleCommand(rdfuzz::classic::MarkedCommand(200, partner));
        static const uint8_t kTypes[] = {211, 212, 213, 211, 212, 213, 201, 254};
        while (!in.Empty())
            instance.HandleCommand(
                rdfuzz::classic::MakeCommand(in, setup.folder, kTypes[in.Byte() % sizeof kTypes], partner, true));
        rdfuzz::classic::WaitUntilTaken(instance);
        // The instance's end stops the thread, which stops and joins a running delete.
    }
    pair.WaitUntilIdle();
    Require(setup.folder.Outside(setup.folder.Served()) == setup.before);
    Require(AlphabetEntries(setup.folder.root.parent_path()) == setup.besideRoot);
    setup.Rebuild();
    return 0;
}
