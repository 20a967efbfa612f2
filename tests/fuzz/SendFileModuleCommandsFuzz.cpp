// Drives the receiving send-file module, over a real transceiver instance and a temporary
// download folder, with a partner's commands made from the input: transceiver inits, offers whose
// names climb out of the folder ("..", absolute paths, NULs, separators, long names), groups and
// chunks for files requested or not, whole commands of arbitrary bytes, the user's answers to the
// offer and conflict questions, and aborts. Whatever the partner sends, nothing outside the
// download folder appears or changes, and every statistics list the module sends reads back whole.
#include "FuzzFolder.h"
#include "FuzzInput.h"
#include "core/BCommand.h"
#include "core/RecurringTimer.h"
#include "data/DataTransceiverCommands.h"
#include "data/DataTransceiverInstanceSendFile.h"
#include "data/FileInfoList.h"
#include "remotesupport/CSendFileModule_Server.h"
#include "remotesupport/RSModuleManager_Server.h"
#include "session/CConnectParam.h"
#include "session/CParticipantManager.h"
#include "session/CPseudoSocket.h"
#include "../support/MeetingCommands.h"
#include "../support/QuietLogging.h"
#include "../support/RecordingRSModuleSession.h"

#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace dt = rddatatransceiver;
using rdfuzz::Require;
using rdhelper::BCommand;
using rdhelper::ParticipantIdentifier;
using rdremotesupport::CSendFileModule_Server;
using rdremotesupport::ISendFileModuleUIReceiver;

constexpr uint32_t kSession = 0x7A0002;
constexpr uint32_t kTransceiverId = 1001;
const ParticipantIdentifier kOwner(0x7A0001, 1);

// <root>/up/downloads and, beside it, files that must stay as they are.
struct Folder {
    Folder()
    {
        root = rdfuzz::MakeFuzzFolder("rd-fuzz-sendfile");
        fs::create_directories(Downloads());
        fs::create_directories(root / "up" / "beside");
        std::ofstream(root / "up" / "beside" / "kept") << "kept";
        std::ofstream(root / "top") << "top";
        before = Outside();
    }
    fs::path Downloads() const { return root / "up" / "downloads"; }
    std::set<std::pair<std::string, uintmax_t>> Outside() const
    {
        std::set<std::pair<std::string, uintmax_t>> paths;
        std::error_code ec;
        const std::string inside = Downloads().string() + "/";
        for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec)) {
            const std::string path = it->path().string();
            if (path.rfind(inside, 0) == 0 || path == Downloads().string())
                continue;
            std::error_code sizeError;
            paths.emplace(path, it->is_regular_file(sizeError) ? it->file_size(sizeError) : 0);
        }
        return paths;
    }

    fs::path root;
    std::set<std::pair<std::string, uintmax_t>> before;
};

Folder& TheFolder()
{
    static Folder* folder = new Folder();
    return *folder;
}

// Answers from the input, in turn.
class Answers : public ISendFileModuleUIReceiver {
public:
    explicit Answers(std::vector<uint8_t> bytes) : m_bytes(std::move(bytes)) {}
    void UpdateStatus(const rdremotesupport::SendFileStatus&) override {}
    void ShowError(const std::wstring&) override {}
    Answer AskFileAlreadyExists(const std::wstring&, uint32_t) override { return Next(); }
    Answer AskReceiveFiles(const std::wstring&, uint32_t, const std::wstring&) override { return Next(); }
    void OnModuleShutdown() override {}

private:
    Answer Next()
    {
        if (m_bytes.empty())
            return {ReceiveAccept, false};
        const uint8_t byte = m_bytes[m_next++ % m_bytes.size()];
        return {byte % 4u, (byte & 4) != 0};
    }
    std::vector<uint8_t> m_bytes;
    std::size_t m_next = 0;
};

class FuzzModule : public CSendFileModule_Server {
public:
    FuzzModule(std::weak_ptr<rdremotesupport::RSModuleManager_Base> manager, std::shared_ptr<Instance> instance,
               const fs::path& folder)
        : CSendFileModule_Server(1, 0, std::move(manager), folder.wstring()), m_instance(std::move(instance))
    {
    }

protected:
    bool CreateDataTransceiverLocal(const Session& session) override { return DataTransceiverCreatedCallback(session); }
    bool CreateDataTransceiverRemote(const Session& session, uint32_t) override
    {
        return DataTransceiverCreatedCallback(session);
    }
    std::shared_ptr<Instance> GetDataTransceiverInstance(const Session&) override { return m_instance; }

private:
    std::shared_ptr<Instance> m_instance;
};

std::string Name(rdfuzz::FuzzInput& in, const Folder& folder)
{
    const std::string pieces[] = {"a", "b", "..", ".", "", "beside", "kept", "x" + std::string(1, '\0') + "y",
                                  "e\\f", (folder.root / "up" / "beside" / "new").string(), std::string(600, 'n'),
                                  "downloads"};
    std::string name;
    const int count = 1 + in.Byte() % 3;
    for (int i = 0; i < count; ++i) {
        if (i)
            name += '/';
        name += pieces[in.Byte() % (sizeof pieces / sizeof pieces[0])];
    }
    return name;
}

rdhelper::ByteArrayTuple Block(rdfuzz::FuzzInput& in, const Folder& folder)
{
    dt::LegacyFileInfoGroup group;
    group.SetText(L"Partner");
    for (int i = in.Byte() % 6; i > 0; --i) {
        const uint32_t id = in.Byte() % 8;
        const uint8_t attributes = (in.Byte() & 1) ? dt::LegacyFileInfo::kDirectoryAttribute : 0;
        const uint64_t size = in.Byte() == 0xff ? (40ull << 30) : in.Byte();
        group.Add(dt::LegacyFileInfo(id, Name(in, folder), std::string(), size, attributes, {}, {}));
    }
    const std::vector<uint8_t> bytes = dt::BuildFileInfoList(group, true);
    auto block = rdhelper::ByteArrayTuple::Allocate(uint32_t(bytes.size()));
    if (!bytes.empty())
        std::memcpy(block.data.get(), bytes.data(), bytes.size());
    return block;
}

BCommand Command(rdfuzz::FuzzInput& in, const Folder& folder)
{
    const uint32_t id = in.Byte() % 8;
    switch (in.Byte() % 6) {
    case 0: {
        BCommand init(CSendFileModule_Server::kCmdDataTransceiverInit, 4);
        if (in.Byte() & 1)
            init.SetParamU32(1, in.Byte() % 2 ? kTransceiverId : in.Byte());
        if (const uint8_t protocol = in.Byte(); protocol != 0xff)
            init.SetParamU8(2, protocol % 3);
        return init;
    }
    case 1:
    case 2:
        return dt::MakeInfosFileList(kTransceiverId, Block(in, folder));
    case 3:
        return dt::MakeInfosGroup(kTransceiverId, id, id, false, Block(in, folder));
    case 4: {
        dt::ChunksCommand chunk;
        chunk.SetParamU32(1, kTransceiverId);
        chunk.SetParamU32(2, id);
        if (in.Byte() % 3 == 0)
            chunk.SetParamU8(6, in.Byte() % 4);
        else {
            const auto bytes = in.Bytes(in.Byte());
            chunk.SetParam(4, bytes.data(), int32_t(bytes.size()));
        }
        return chunk;
    }
    default: {
        size_t got = 0;
        const uint8_t* bytes = in.Take(size_t(in.Byte()) * 8, got);
        BCommand command;
        if (command.TryDeserialize(bytes, int32_t(got)) <= 0)
            return BCommand(63, 4);
        return command;
    }
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdtest::SwitchLoggingOff();
    TheFolder();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 8192)
        return 0;
    Folder& folder = TheFolder();
    rdfuzz::EmptyFolder(folder.Downloads());
    rdfuzz::FuzzInput in(data, size);

    auto params = std::make_shared<rdshared::CConnectParam>();
    params->SessionID = kSession;
    params->ParticipantManager = std::make_shared<rdshared::CParticipantManager>();
    params->ParticipantManager->SetConnectParams(params);
    for (uint32_t id = 1; id < 8; ++id)
        params->ParticipantManager->Received_MeetingCommand(
            rdtest::meeting::RegisterStream(kOwner, id, dt::DataTransceiverInstanceRDStreams::kStreamType));
    auto instance = std::make_shared<dt::DataTransceiverInstanceSendFile>(
        kTransceiverId, rdshared::CPseudoSocket::Create(), nullptr, dt::DataTransceiverInstanceRDStreams::kKindSendFile,
        2, params, CSendFileModule_Server::kMaxFileSize);
    instance->SetWeakSelf(instance);
    instance->OnInitSignalReceived();

    auto session = std::make_shared<rdtest::RecordingRSModuleSession>();
    session->automatedSendFile = in.Byte() & 1;
    auto manager = std::make_shared<rdremotesupport::RSModuleManager_Server>(kSession);
    manager->SetSession(session);
    auto receiver = std::make_shared<Answers>(in.Bytes(in.Byte() % 8));
    {
        auto module = std::make_shared<FuzzModule>(manager, instance, folder.Downloads());
        module->SetReceiver(receiver);
        module->SetExecutor([](std::function<void()> work) { work(); });
        module->setRunState(rdremotesupport::ModuleRunState::Initialized, session);
        module->setRunState(rdremotesupport::ModuleRunState::Started, session);
        for (int step = 0; step < 24 && !in.Empty(); ++step) {
            if (in.Byte() == 0xfe) {
                module->TriggerAbort();
                continue;
            }
            BCommand command = Command(in, folder);
            command.SetParticipantId(kOwner);
            module->ProcessRDCommand(command, session);
        }
        module->Stop(session);
    }
    for (const auto& sent : session->TakeSent())
        if (sent.command.GetType() == CSendFileModule_Server::kCmdStatisticsUpdate)
            for (const uint8_t list : {1, 2, 3})
                Require(CSendFileModule_Server::ReadIdList(sent.command, list).has_value());
    instance->CancelAllReceptions();
    instance.reset();
    rdremotesupport::RSModuleManager_Server::removeInstance(kSession);
    rdhelper::RecurringTimer::StopAll();
    Require(folder.Outside() == folder.before);
    return 0;
}
