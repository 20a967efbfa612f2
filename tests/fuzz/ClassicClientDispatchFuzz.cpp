// Feeds a partner's classic file-transfer commands, made from the input, to a client thread of the
// classic feature that downloads into a target folder under a temporary folder, as the
// controlling session hands them over: after the session's reply and the listing of the roots,
// any sequence of the protocol's types, with paths that may climb out of the target (".." up to
// twice, absolute paths elsewhere in the temporary folder), hold a NUL or a backslash, records and
// packages of any length. Nothing may crash or hang, and nothing outside the target folder may
// appear or change.
#include "ClassicFileTransferFuzzSetup.h"
#include "data/DataTransceiverClassicalFileTransfer.h"
#include "data/DataTransceiverSessionOptions.h"
#include "data/FileTransferClientThread.h"
#include "data/ParticipantOptionsClassicalFileTransfer.h"
#include "session/CConnectParam.h"
#include "session/CPseudoSocket.h"
#include "support/Eventually.h"
#include "support/RecordingFileTransferWindow.h"

#include <boost/signals2/connection.hpp>

#include <chrono>
#include <thread>

namespace {

using rdfuzz::classic::Folder;
using rdtest::PseudoSocketPair;
using rddatatransceiver::DataTransceiverClassicalFileTransfer;

struct Setup {
    Setup()
    {
        auto& pair = rdfuzz::classic::Pair();
        session->SetSocket(pair[PseudoSocketPair::A].socket);
        // The legacy mode: the client registers no stream and sends on the standard stream.
        params->ParticipantManager.reset();
        session->SetConnectionParameters(params);
        drop = pair[PseudoSocketPair::B].socket->ConnectReceiveHandler(
            [](const std::shared_ptr<rdhelper::BCommand>&) { return true; }, alive);
        before = folder.Outside(folder.Target());
    }
    Folder folder;
    const std::shared_ptr<rdshared::CConnectParam> params = std::make_shared<rdshared::CConnectParam>();
    const std::shared_ptr<rddatatransceiver::DataTransceiverSessionOptions> session =
        std::make_shared<rddatatransceiver::DataTransceiverSessionOptions>(
            rddatatransceiver::DataTransceiverSessionOptions::SideControlling);
    const std::shared_ptr<int> alive = std::make_shared<int>(0);
    boost::signals2::scoped_connection drop;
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
    const auto partner = pair[PseudoSocketPair::B].participant;
    setup.folder.ClearTarget();
    auto options = rddatatransceiver::ParticipantOptionsClassicalFileTransfer::Create(setup.session);
    options->SetParticipantId(partner);
    const auto window = std::make_shared<rdtest::RecordingFileTransferWindow>();
    options->SetFileTransferStatusHandler(window);
    rdfuzz::FuzzInput in(data, size);
    {
        const auto feature = std::make_shared<DataTransceiverClassicalFileTransfer>(
            std::weak_ptr<rddatatransceiver::IClassicalFileTransferManager>());
        auto thread = feature->CreateClientInstance(options);
        rdfuzz::classic::Require(thread != nullptr);
        const auto deliver = [&](const std::shared_ptr<rdhelper::BCommand>& command) {
            feature->ReceivedLegacyCommand(command, DataTransceiverClassicalFileTransfer::kRecipientClient);
        };
        // The session opens and the roots are listed (empty), so that a download may start.
        deliver(rdfuzz::classic::MarkedCommand(200, partner));
        auto listing = rdfuzz::classic::MarkedCommand(201, partner);
        listing->SetParamU32(8, 0);
        deliver(listing);
        const bool downloading = rdtest::Eventually(
            [&] {
                return thread->Download(L"", setup.folder.Served().string(), setup.folder.Target().string(), {"tree"});
            },
            std::chrono::seconds(30));
        rdfuzz::classic::Require(downloading);
        while (!in.Empty()) {
            static const uint8_t kLikely[] = {204, 205, 206, 207, 208, 210, 253, 254, 201, 211, 212, 213};
            const uint8_t pick = in.Byte();
            const uint8_t type = pick < 200 ? kLikely[pick % sizeof kLikely] : pick;
            deliver(rdfuzz::classic::MakeCommand(in, setup.folder, type, partner, true));
        }
        // Everything queued has been taken once the queue is empty, and the command in hand is
        // finished before the thread sees its stop.
        const auto client = std::dynamic_pointer_cast<rddatatransceiver::CFileTransferThreadClient>(thread);
        rdfuzz::classic::Require(client != nullptr);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (client->IsRunning() && client->GetQueuedCount() != 0) {
            rdfuzz::classic::Require(std::chrono::steady_clock::now() < deadline);
            std::this_thread::yield();
        }
        thread.reset();
        feature->ResetClientInstance();
    }
    pair.WaitUntilIdle();
    rdfuzz::classic::Require(setup.folder.Outside(setup.folder.Target()) == setup.before);
    return 0;
}
