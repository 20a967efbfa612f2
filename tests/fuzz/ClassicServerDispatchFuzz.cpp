// Feeds a partner's classic file-transfer commands, made from the input, to a server thread of
// the classic feature through its instance, as the incoming session hands them over: after a
// session request, any sequence of the protocol's types with parameters of its numbers and
// paths of the served folder. The thread sends what it sends on the pseudo-socket pair, where
// it is dropped. Nothing may crash or hang, and the thread changes nothing in the folder but in
// the target folder, the one root its folder operations may act under.
#include "ClassicFileTransferFuzzSetup.h"
#include "data/FileTransferServerThread.h"
#include "data/DataTransceiverSessionOptions.h"
#include "data/ParticipantOptionsClassicalFileTransfer.h"
#include "session/CConnectParam.h"
#include "session/CPseudoSocket.h"

#include <boost/signals2/connection.hpp>

#include <chrono>
#include <thread>

namespace {

using rdfuzz::classic::Folder;
using rdtest::PseudoSocketPair;

struct Setup : rdfuzz::classic::ServerSession {
    Setup()
    {
        before = folder.Outside(folder.Target());
    }
    Folder folder;
    std::set<std::string> before;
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
    auto& pair = rdfuzz::classic::Pair();
    const auto partner = pair[PseudoSocketPair::A].participant;
    auto options = rddatatransceiver::ParticipantOptionsClassicalFileTransfer::Create(setup.session);
    options->SetParticipantId(partner);
    rdfuzz::FuzzInput in(data, size);
    {
        rddatatransceiver::DataTransceiverServerInstanceClassicalFileTransfer instance(options);
        instance.GetServer()->SetPartnerRoots({setup.folder.Target().string()});
        instance.HandleCommand(rdfuzz::classic::MarkedCommand(200, partner));
        while (!in.Empty()) {
            const uint8_t type = uint8_t(200 + in.Byte() % 56);
            // Now and then a command of another participant, which the instance must refuse.
            const bool foreign = in.Byte() % 16 == 0;
            const auto command = rdfuzz::classic::MakeCommand(
                in, setup.folder, type, foreign ? pair[PseudoSocketPair::B].participant : partner, false);
            const bool taken = instance.HandleCommand(command);
            rdfuzz::classic::Require(!(taken && foreign));
        }
        // Everything queued has been taken once the queue is empty; the instance's end waits for
        // the command in hand and ends the thread.
        rdfuzz::classic::WaitUntilTaken(instance);
    }
    pair.WaitUntilIdle();
    rdfuzz::classic::Require(setup.folder.Outside(setup.folder.Target()) == setup.before);
    setup.folder.ClearTarget();
    return 0;
}
