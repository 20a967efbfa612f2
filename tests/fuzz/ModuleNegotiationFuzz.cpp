// Drives a receiving module manager with arbitrary partner commands: discover, subscribe, confirm
// and unsubscribe with fuzzed type and flag lists (or raw bytes in their place), creation of the
// common modules, and the send-file module's own commands. Whatever arrives, only the common
// modules exist, their run states are the known ones, a module's granted features are among this
// side's, and files are written only directly inside the download folder.
#include "core/BCommand.h"
#include "core/LittleEndian.h"
#include "core/ModuleType.h"
#include "core/RSCommandType.h"
#include "../support/FileInfoBlock.h"
#include "remotesupport/CSendFileModule_Server.h"
#include "data/DataTransceiverCommands.h"
#include "remotesupport/IRSModuleFactory.h"
#include "remotesupport/RSModule.h"
#include "remotesupport/RSModuleManager_Server.h"
#include "../support/QuietLogging.h"
#include "../support/RecordingRSModuleSession.h"
#include "FuzzInput.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using rdhelper::BCommand;
using rdremotesupport::CSendFileModule_Server;
using rdremotesupport::RSModuleManager_Server;
namespace ModuleRunState = rdremotesupport::ModuleRunState;

namespace {

// Aborts rather than asserts, so a broken condition also stops builds that define NDEBUG.
void Check(bool condition)
{
    if (!condition)
        std::abort();
}

// The scratch folder is made at the first call and shared by the inputs that follow in this
// process. mkdtemp writes the real name over the X characters, so the path is read from pattern
// after the call.
const fs::path& Root()
{
    static const fs::path root = [] {
        std::string pattern = (fs::temp_directory_path() / "rd-negotiation-fuzz-XXXXXX").string();
        Check(::mkdtemp(pattern.data()) != nullptr);
        return fs::path(pattern);
    }();
    // The static initialiser registers the removal once. The handler is registered after root is
    // complete, so it runs before root is destroyed, and the error_code overload keeps a failed
    // removal from throwing during exit.
    static const bool removedAtExit = (std::atexit([] {
                                           std::error_code ec;
                                           fs::remove_all(root, ec);
                                       }),
                                       true);
    (void)removedAtExit;
    return root;
}

// Makes the send-file module into the scratch folder, and a plain module of the other types.
class Factory : public rdremotesupport::IRSModuleFactory {
public:
    explicit Factory(fs::path downloads) : m_downloads(std::move(downloads)) {}
    // The 64-bit flags are split into a low and a high half: 0x0000000200000001 becomes 1 and 2.
    std::shared_ptr<rdremotesupport::RSModule>
    CreateModule(uint32_t type, uint64_t flags, const std::shared_ptr<rdremotesupport::RSModuleManager_Base>& manager) override
    {
        if (type != rdremotesupport::RSModuleType::SendFile)
            return std::make_shared<rdremotesupport::RSModule>(type, uint32_t(flags), uint32_t(flags >> 32), manager);
        auto module = std::make_shared<CSendFileModule_Server>(uint32_t(flags), uint32_t(flags >> 32), manager,
                                                               m_downloads.wstring());
        // Work runs inside the call that hands it over, so it is not left pending when CheckTree
        // looks at the folder.
        module->SetExecutor([](std::function<void()> work) { work(); });
        return module;
    }

private:
    fs::path m_downloads;
};

// The byte is taken modulo the table length, six, so 7 picks index 1.
uint32_t Type(rdfuzz::FuzzInput& input)
{
    static const uint32_t kTypes[] = {0, 1, 4, 16, 99, 0xFFFFFFFFu};
    return kTypes[input.Byte() % (sizeof(kTypes) / sizeof(kTypes[0]))];
}

// Fills parameter id with zero to three elements, or with raw bytes when the first byte is 0xff. A
// wide element is one byte moved up by zero to seven bytes: 3 moved by two gives 0x30000. The cast
// comes before the shift because a move by 56 bits does not fit an int.
void Vector(BCommand& command, uint8_t id, rdfuzz::FuzzInput& input, bool wide)
{
    const uint8_t pick = input.Byte();
    if (pick == 0xff) {
        // Bytes that need not form a list.
        size_t got = 0;
        const uint8_t* bytes = input.Take(input.Byte() % 24, got);
        // When nothing could be taken, the command goes out without this parameter.
        if (got)
            command.SetParam(id, bytes, int32_t(got));
        return;
    }
    std::vector<uint64_t> elements(pick % 4);
    for (uint64_t& element : elements)
        element = wide ? uint64_t(input.Byte()) << (8 * (input.Byte() % 8)) : Type(input);
    // Elements take eight bytes or four; the narrowing cast makes the write match the four-byte
    // allocation.
    command.AddParamVector(id, elements, [wide](uint64_t value) {
        auto bytes = rdhelper::ByteArrayTuple::Allocate(wide ? 8 : 4);
        if (wide)
            rdhelper::WriteLittleEndian(bytes.data.get(), value);
        else
            rdhelper::WriteLittleEndian(bytes.data.get(), uint32_t(value));
        return bytes;
    });
}

// The first byte modulo three picks the kind: 2 a transceiver command, 0 a negotiation command in
// the remote-support class, 1 a negotiation command with a class from 0 to 15.
BCommand Command(rdfuzz::FuzzInput& input)
{
    static const uint8_t kNegotiation[] = {rdhelper::RSCmdDiscoverModules, rdhelper::RSCmdSubscribeModules,
                                           rdhelper::RSCmdSubscribeModulesConfirmed,
                                           rdhelper::RSCmdUnsubscribeModules, rdhelper::RSCmdMonitorData};
    const uint8_t pick = input.Byte();
    if (pick % 3 == 2) {
        // The send-file module's transceiver commands.
        const uint8_t type = CSendFileModule_Server::kCmdDataTransceiverInit + input.Byte() % 3;
        BCommand command(type, BCommand::ClassSession);
        // One fixed transceiver number lets an init, a file list and chunks from separate steps
        // belong together.
        command.SetParamU32(CSendFileModule_Server::kParamTransceiverId, 1);
        if (type == CSendFileModule_Server::kCmdDataTransceiverInit) {
            command.SetParamU8(CSendFileModule_Server::kParamProtocol, CSendFileModule_Server::kProtocolSendFile);
        } else if (type == CSendFileModule_Server::kCmdDataTransceiverInfos) {
            std::vector<rdtest::FileOffer> offers;
            static const wchar_t* const kNames[] = {L"a", L"../b", L"c/d", L"..", L""};
            // Braced initialisers are evaluated left to right, so an offer consumes its bytes in a
            // fixed order and a saved input replays the same way.
            for (int i = input.Byte() % 3; i > 0; --i)
                offers.push_back({input.Byte() % 4u, 0, input.Byte() % 8u, kNames[input.Byte() % 5]});
            const std::vector<uint8_t> block = rdtest::FileInfoBlock(offers);
            auto tuple = rdhelper::ByteArrayTuple::Allocate(uint32_t(block.size()));
            // data() of an empty vector may be null, which memcpy does not accept even for zero
            // bytes.
            if (!block.empty())
                std::memcpy(tuple.data.get(), block.data(), block.size());
            command = rddatatransceiver::MakeInfosFileList(1, tuple);
        } else {
            // Chunks: the file, its data and the end mark.
            command.SetParamU32(2, input.Byte() % 4);
            command.SetParam(4, "xy", 2);
            // An even byte leaves parameter 6 out, so a file may get several chunks before its end
            // mark, or no end mark.
            if (input.Byte() & 1)
                command.SetParamU8(6, 1);
        }
        return command;
    }
    BCommand command(kNegotiation[input.Byte() % (sizeof(kNegotiation) / sizeof(kNegotiation[0]))],
                     pick % 3 == 0 ? BCommand::ClassRemoteSupport : uint8_t(input.Byte() % 16));
    // Types and flags draw their lengths separately, so three types can arrive with one flag
    // value.
    Vector(command, 1, input, false);
    Vector(command, 2, input, true);
    return command;
}

void CheckModules(const RSModuleManager_Server& manager)
{
    const auto common = manager.GetCommonModules();
    for (uint32_t type = 0; type <= 128; ++type) {
        const auto module = manager.GetModule(type);
        if (!module)
            continue;
        const uint32_t state = module->GetRunState();
        // The state must equal one of the four values; two states set together abort as well.
        Check(state == ModuleRunState::Undefined || state == ModuleRunState::Initialized ||
              state == ModuleRunState::Started || state == ModuleRunState::Stopped);
        const auto found = common.find(type);
        // Has to come before the next check, which reads through found.
        Check(found != common.end());
        // No requested bit may lie outside the common flags: 5 against 1 leaves 4 and aborts.
        Check((module->GetRequestedFeatures() & ~found->second) == 0);
    }
}

void CheckTree(const fs::path& downloads)
{
    // Walks from Root, not from downloads, so a name like ../b that climbed one level would show
    // up beside the folder and abort.
    for (const auto& entry : fs::recursive_directory_iterator(Root())) {
        if (entry.path() == downloads)
            continue;
        Check(entry.path().parent_path() == downloads);
        // is_regular_file follows links, so a link to a file needs the second test. A subfolder,
        // as c/d might make, fails the first.
        Check(entry.is_regular_file() && !entry.is_symlink());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    rdtest::SwitchLoggingOff();
    // An edition that receives files.
    rdhelper::SetModuleType(1);
    const fs::path downloads = Root() / "downloads";
    // Files left by the previous input would otherwise count against this one. The folder may stay
    // absent, since CheckTree walks its parent.
    fs::remove_all(downloads);
    rdfuzz::FuzzInput input(data, size);
    Factory factory(downloads);
    {
        const auto session = std::make_shared<rdtest::RecordingRSModuleSession>();
        const auto manager = std::make_shared<RSModuleManager_Server>(1);
        manager->SetSession(session);
        manager->InitSupportedModules(input.Byte() & 1 ? RSModuleManager_Server::kSupportKindScreen : 6);
        for (int i = 0; i < 24 && input.Has(1); ++i) {
            const BCommand command = Command(input);
            manager->ProcessCommand(command, session);
            // Creating modules right after a discover, with all mask bits set, can give later
            // subscribe and transceiver commands of the same input a module to act on.
            if (command.GetType() == rdhelper::RSCmdDiscoverModules)
                manager->CreateModules(0xFFFFFFFFu, factory);
            CheckModules(*manager);
        }
        manager->Shutdown();
        CheckTree(downloads);
    }
    // Looks again once the local session and manager pointers are gone, so writes during their
    // teardown are covered too.
    CheckTree(downloads);
    return 0;
}
