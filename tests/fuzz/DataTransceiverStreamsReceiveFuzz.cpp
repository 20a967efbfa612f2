// Feeds a receiving transceiver instance over session streams the Infos and Chunks commands of a
// partner, made from the input: file lists and groups whose names are drawn from an alphabet that
// climbs out of the target folder ("..", absolute paths beside it, NULs, separators), downloads
// requested in any mode with any answers to the conflict questions, data, ends, aborts and
// cancels from the file's owner or from another participant, and whole commands of arbitrary
// bytes. Nothing may crash, and nothing outside the target folder may appear or change.
#include "FuzzFolder.h"
#include "FuzzInput.h"
#include "core/BCommand.h"
#include "data/DataTransceiverCommands.h"
#include "data/DataTransceiverInstanceSendFile.h"
#include "data/FileInfoList.h"
#include "session/CConnectParam.h"
#include "session/CParticipantManager.h"
#include "session/CPseudoSocket.h"
#include "../support/MeetingCommands.h"
#include "../support/QuietLogging.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace dt = rddatatransceiver;
using rdhelper::BCommand;
using rdhelper::ParticipantIdentifier;

// The commands built field by field carry this identifier; only the raw commands parsed from input
// bytes can name another.
constexpr uint32_t kTransceiverId = 1001;
// The participant that most registered streams belong to and that sends about four steps in five.
// The other one exists so that commands also arrive from somebody who does not own the file.
const ParticipantIdentifier kOwner(0x7A0001, 1);
const ParticipantIdentifier kOther(0x7A0003, 3);

using rdfuzz::Require;

// <root>/up/target (the download folder), <root>/up/beside/kept and <root>/top.
struct Folder {
    // The snapshot must come last. Each temporary ofstream closes at the end of its statement, so
    // the sizes recorded are already final: 4 bytes for kept and 3 for top.
    Folder()
    {
        root = rdfuzz::MakeFuzzFolder("rd-fuzz-streams");
        fs::create_directories(Target());
        fs::create_directories(root / "up" / "beside");
        std::ofstream(root / "up" / "beside" / "kept") << "kept";
        std::ofstream(root / "top") << "top";
        before = Outside();
    }
    fs::path Target() const { return root / "up" / "target"; }
    // Every path under root outside the target, with its size.
    std::set<std::pair<std::string, uintmax_t>> Outside() const
    {
        // A set makes the comparison independent of the order in which the directory is walked.
        // Directories are entered with size 0, so a new empty folder shows up as well.
        std::set<std::pair<std::string, uintmax_t>> paths;
        std::error_code ec;
        const std::string target = Target().string();
        for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec)) {
            const std::string path = it->path().string();
            // The character after the prefix must be a separator, or a sibling that merely starts
            // with the same text would be skipped: with target /r/up/target, /r/up/target/a is
            // left out but /r/up/target2 is reported.
            if (path.rfind(target, 0) == 0 && (path.size() == target.size() || path[target.size()] == '/'))
                continue;
            std::error_code sizeError;
            const uintmax_t size = it->is_regular_file(sizeError) ? it->file_size(sizeError) : 0;
            paths.emplace(path, size);
        }
        return paths;
    }
    void ClearTarget() const { rdfuzz::EmptyFolder(Target()); }

    fs::path root;
    std::set<std::pair<std::string, uintmax_t>> before;
};

Folder& TheFolder()
{
    // Created once and never deleted, so the inputs of one process share the same folder and the
    // same baseline.
    static Folder* folder = new Folder();
    return *folder;
}

std::string Name(rdfuzz::FuzzInput& in, const Folder& folder)
{
    // The NUL piece is concatenated because a plain literal would end at the NUL. The empty piece
    // yields leading or doubled separators: "" then "a" gives "/a".
    const std::string pieces[] = {"a", "b", "d", "..", ".", "", "beside", "kept", "x" + std::string(1, '\0') + "y",
                                  "e\\f", (folder.root / "up" / "beside" / "new").string(), "target"};
    // Joins one to four pieces with slashes. For instance "..", "beside", "kept" becomes
    // "../beside/kept", which from the target folder leads to the existing file outside it.
    std::string name;
    const int count = 1 + in.Byte() % 4;
    for (int i = 0; i < count; ++i) {
        if (i)
            name += '/';
        name += pieces[in.Byte() % (sizeof pieces / sizeof pieces[0])];
    }
    return name;
}

dt::LegacyFileInfoGroup Group(rdfuzz::FuzzInput& in, const Folder& folder)
{
    dt::LegacyFileInfoGroup group;
    group.SetText(L"Sharer");
    const int count = in.Byte() % 6;
    for (int i = 0; i < count; ++i) {
        // Ids stay within 0 to 7, the range also used for streams, requests and chunks, so that
        // they often meet. Duplicates within one list are possible.
        const uint32_t id = in.Byte() % 8;
        const uint8_t attributes = (in.Byte() & 1) ? dt::LegacyFileInfo::kDirectoryAttribute : 0;
        group.Add(dt::LegacyFileInfo(id, Name(in, folder), std::string(), in.Byte(), attributes, {}, {}));
    }
    return group;
}

rdhelper::ByteArrayTuple Block(const dt::LegacyFileInfoGroup& group)
{
    const std::vector<uint8_t> bytes = dt::BuildFileInfoList(group, true);
    auto block = rdhelper::ByteArrayTuple::Allocate(uint32_t(bytes.size()));
    // An empty vector may return a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!bytes.empty())
        std::memcpy(block.data.get(), bytes.data(), bytes.size());
    return block;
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
    // Only the target is emptied between inputs; everything outside it has to match the baseline
    // as it is.
    folder.ClearTarget();
    rdfuzz::FuzzInput in(data, size);
    auto params = std::make_shared<rdshared::CConnectParam>();
    params->SessionID = 0x7A0002;
    // The session knows the file streams a list may name: most are the owner's, some another
    // participant's, the rest no stream at all.
    params->ParticipantManager = std::make_shared<rdshared::CParticipantManager>();
    params->ParticipantManager->SetConnectParams(params);
    const uint8_t streams = in.Byte();
    // Bits 1 to 7 each register the stream of that number, and bit 0 hands stream 7 to the other
    // participant. With 0x83, stream 1 is the owner's and stream 7 the other's; with 0x82 both are
    // the owner's. Id 0 is never registered.
    for (uint32_t id = 1; id < 8; ++id)
        if (streams & (1u << id))
            params->ParticipantManager->Received_MeetingCommand(rdtest::meeting::RegisterStream(
                (streams & 1) && id == 7 ? kOther : kOwner, id, dt::DataTransceiverInstanceRDStreams::kStreamType));
    // A socket of no session: whatever the instance sends goes nowhere.
    auto socket = rdshared::CPseudoSocket::Create();
    auto answers = std::make_shared<std::vector<uint8_t>>(in.Bytes(in.Byte() % 8));
    auto instance = std::make_shared<dt::DataTransceiverInstanceSendFile>(
        kTransceiverId, socket,
        [answers, next = size_t(0)](const dt::LegacyFileEventObject&) mutable -> uint32_t {
            // Answers are reused in a cycle and reduced to 0 to 6: bytes 3 and 9 answer 3, 2, 3,
            // 2. The empty test also prevents a modulo by zero.
            return answers->empty() ? 0 : (*answers)[next++ % answers->size()] % 7;
        },
        dt::DataTransceiverInstanceRDStreams::kKindSendFile, 2, params, 0);
    // The instance can only be given a pointer to itself once make_shared has returned, and it
    // gets it before the first command.
    instance->SetWeakSelf(instance);
    for (int step = 0; step < 24 && !in.Empty(); ++step) {
        const ParticipantIdentifier sender = in.Byte() % 5 == 0 ? kOther : kOwner;
        // Drawn in every step, even for cases that ignore it, so each step starts with the same
        // three bytes: sender, id, action.
        const uint32_t id = in.Byte() % 8;
        switch (in.Byte() % 8) {
        case 0: {
            BCommand list = dt::MakeInfosFileList(kTransceiverId, Block(Group(in, folder)));
            list.SetParticipantId(sender);
            instance->ProcessInfosCommand(list);
            break;
        }
        case 1: {
            std::vector<uint32_t> ids;
            // Counting down to and including 0 requests one to four ids, possibly repeated or
            // never announced.
            for (int n = in.Byte() % 4; n >= 0; --n)
                ids.push_back(in.Byte() % 8);
            instance->RequestFiles(ids, folder.Target().wstring(), in.Byte() % 4);
            break;
        }
        case 2: {
            BCommand group = dt::MakeInfosGroup(kTransceiverId, id, id, false, Block(Group(in, folder)));
            group.SetParticipantId(sender);
            instance->ProcessInfosCommand(group);
            break;
        }
        case 3:
        case 4: {
            // Besides the two routing parameters, a chunk carries exactly one of parameters 6, 7
            // and 4. Kinds 8 and 9 give 6 and 7, while 10 and 11 both give 4, so half of the kinds
            // carry bytes.
            dt::ChunksCommand chunk;
            chunk.SetParamU32(1, kTransceiverId);
            chunk.SetParamU32(2, id);
            chunk.SetParticipantId(sender);
            const uint8_t kind = in.Byte();
            if (kind % 4 == 0)
                chunk.SetParamU8(6, in.Byte() % 4);
            else if (kind % 4 == 1)
                chunk.SetParamU8(7, in.Byte() % 4);
            else {
                const auto bytes = in.Bytes(in.Byte());
                chunk.SetParam(4, bytes.data(), int32_t(bytes.size()));
            }
            instance->ReceivedChunksCommand(chunk);
            break;
        }
        case 5: {
            // A whole command of the input's bytes.
            size_t got = 0;
            // Asks for up to 2040 bytes; got holds the number actually obtained, and only that
            // many are parsed.
            const uint8_t* bytes = in.Take(size_t(in.Byte()) * 8, got);
            BCommand command;
            // Trailing bytes after the command are tolerated here. Its type is not checked either,
            // so both handlers can receive commands of a foreign type.
            if (command.TryDeserialize(bytes, int32_t(got)) > 0) {
                // Set after parsing, so the sender is one of the two known participants whatever
                // the bytes held.
                command.SetParticipantId(sender);
                if (in.Byte() & 1)
                    instance->ProcessInfosCommand(command);
                else
                    instance->ProcessChunksCommand(command);
            }
            break;
        }
        case 6:
            instance->CancelReception(id);
            break;
        default:
            instance->RemoveRemoteFile(id);
            break;
        }
    }
    instance->CancelAllReceptions();
    instance.reset();
    // Compared only after receptions are cancelled and this reference to the instance is dropped,
    // so that what the cleanup does on disk is covered too.
    Require(folder.Outside() == folder.before);
    return 0;
}
