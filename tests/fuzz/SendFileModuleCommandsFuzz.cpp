// Drives the receiving send-file module with arbitrary partner commands: transceiver inits, file
// lists built from fuzzed records or raw bytes, chunks and raw commands. Whatever arrives, the
// module writes only plain files directly inside its download folder, never through a link,
// also after it is gone.
#include "core/BCommand.h"
#include "../support/FileInfoBlock.h"
#include "remotesupport/CSendFileModule_Server.h"
#include "../support/QuietLogging.h"
#include "FuzzInput.h"

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using rdhelper::BCommand;
using rdremotesupport::CSendFileModule_Server;

namespace {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

const fs::path& Root()
{
    static const fs::path root = [] {
        std::string pattern = (fs::temp_directory_path() / "rd-sendfile-fuzz-XXXXXX").string();
        Check(::mkdtemp(pattern.data()) != nullptr);
        return fs::path(pattern);
    }();
    static const bool removedAtExit = (std::atexit([] {
                                           std::error_code ec;
                                           fs::remove_all(root, ec);
                                       }),
                                       true);
    (void)removedAtExit;
    return root;
}

std::wstring Name(rdfuzz::FuzzInput& input)
{
    static const wchar_t kAlphabet[] = {L'a', L'b', L'.', L'/', L'\\', L'\0', L' ', L'\u00e9', L'\xd800', L'~'};
    std::wstring name(input.Byte() % 8, L'a');
    for (wchar_t& c : name)
        c = kAlphabet[input.Byte() % (sizeof(kAlphabet) / sizeof(kAlphabet[0]))];
    return name;
}

uint64_t Size(rdfuzz::FuzzInput& input)
{
    const uint8_t pick = input.Byte();
    if (pick == 0xff)
        return CSendFileModule_Server::kMaxFileSize + input.Byte();
    return pick % 24;
}

BCommand Command(rdfuzz::FuzzInput& input)
{
    const uint32_t transceiver = 1 + input.Byte() % 2;
    switch (input.Byte() % 5) {
    case 0: {
        BCommand init(CSendFileModule_Server::kCmdDataTransceiverInit, 4);
        init.SetParamU32(CSendFileModule_Server::kParamTransceiverId, transceiver - 1);
        if (const uint8_t feature = input.Byte(); feature != 0xff)
            init.SetParamU8(CSendFileModule_Server::kParamFeature, feature % 3);
        return init;
    }
    case 1:
    case 2: {
        std::vector<uint8_t> block;
        if (input.Byte() & 1) {
            const bool longForm = !(input.Byte() & 1);
            std::vector<rdtest::FileOffer> offers;
            for (int i = input.Byte() % 4; i > 0; --i) {
                offers.push_back({input.Byte() % 8u, uint8_t(input.Byte() & 0x10), Size(input), Name(input)});
            }
            block = rdtest::FileInfoBlock(offers, longForm);
        } else {
            size_t got = 0;
            const uint8_t* bytes = input.Take(input.Byte(), got);
            block.assign(bytes, bytes + got);
        }
        BCommand infos(CSendFileModule_Server::kCmdDataTransceiverInfos, 4);
        infos.SetParamU32(CSendFileModule_Server::kParamTransceiverId, transceiver - 1);
        infos.SetParam(CSendFileModule_Server::kParamFileList, block.data(), int32_t(block.size()));
        return infos;
    }
    case 3: {
        BCommand chunk(CSendFileModule_Server::kCmdDataTransceiverChunks, 4);
        chunk.SetParamU32(CSendFileModule_Server::kParamTransceiverId, transceiver - 1);
        chunk.SetParamU32(CSendFileModule_Server::kParamFileId, input.Byte() % 8);
        size_t got = 0;
        const uint8_t* bytes = input.Take(input.Byte() % 16, got);
        if (got)
            chunk.SetParam(CSendFileModule_Server::kParamData, bytes, int32_t(got));
        if (input.Byte() & 1)
            chunk.SetParamU8(CSendFileModule_Server::kParamEndOfFile, 1);
        return chunk;
    }
    default: {
        size_t got = 0;
        const uint8_t* bytes = input.Take(input.Byte(), got);
        BCommand raw;
        if (raw.TryDeserialize(bytes, int32_t(got)) == 0)
            return BCommand();
        return raw;
    }
    }
}

// Only regular files directly in the download folder; nothing else below the root.
void CheckTree(const fs::path& downloads)
{
    for (const auto& entry : fs::recursive_directory_iterator(Root())) {
        if (entry.path() == downloads)
            continue;
        Check(entry.path().parent_path() == downloads);
        Check(entry.is_regular_file() && !entry.is_symlink());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    rdtest::SwitchLoggingOff();
    const fs::path downloads = Root() / "downloads";
    fs::remove_all(downloads);
    rdfuzz::FuzzInput input(data, size);
    {
        auto module = std::make_shared<CSendFileModule_Server>(
            1, 0, std::weak_ptr<rdremotesupport::RSModuleManager_Base>(), downloads);
        module->SetExecutor([](std::function<void()> work) { work(); });
        for (int i = 0; i < 24 && input.Has(1); ++i) {
            if (input.Byte() == 0xfe)
                module->Abort();
            else
                module->ProcessRDCommand(Command(input));
        }
        CheckTree(downloads);
    }
    CheckTree(downloads);
    return 0;
}
