// Feeds arbitrary folder texts and file names, as a download's partner chooses them, to the target
// folder of the client: whatever it accepts it makes below the folder, never beside it, also where
// a local link on the way points outside; the folder's components are never "." or "..".
#include "data/FileTransferClientThreadTargetFolder.h"
#include "DataTransceiverFuzzSetup.h"

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <unistd.h>

using rdfuzz::Check;

namespace {

struct Folders {
    std::filesystem::path root;
    std::filesystem::path target;
    std::filesystem::path outside;
    // Target path with all links resolved, because the descriptor paths it is compared with come
    // back from the kernel resolved too; a temporary directory reached through a link would
    // otherwise never match.
    std::string canonicalTarget;
};

// Builds the folder tree on the first call and hands the same one to every later input, so each
// input has to leave it as it found it; Clean does that for the target.
const Folders& Scratch()
{
    static const Folders folders = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "rd-ftclient-fuzz-XXXXXX").string();
        // mkdtemp replaces the X characters in place, so from here on pattern holds the real
        // directory name.
        if (!::mkdtemp(pattern.data()))
            std::abort();
        const std::filesystem::path root(pattern);
        Folders made{root, root / "target", root / "outside", {}};
        std::filesystem::create_directories(made.target);
        std::filesystem::create_directories(made.outside);
        std::ofstream(made.outside / "sentinel") << "kept";
        std::filesystem::create_directory_symlink(made.outside, made.target / "link");
        std::filesystem::create_symlink(made.outside / "sentinel", made.target / "filelink");
        made.canonicalTarget = std::filesystem::canonical(made.target).string();
        // Kept apart from the folders: they may be gone when the exit handler runs.
        static const std::string* const removed = new std::string(pattern);
        // atexit takes a plain function pointer, so the handler captures nothing and reaches the
        // path through the static pointer.
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(*removed, ec);
        });
        return made;
    }();
    return folders;
}

// Asks the kernel where an open descriptor really points, whatever text was used to open it. A
// failed readlink gives an empty string, which LiesUnder rejects for the target.
std::string PathOfFd(int fd)
{
    char buffer[PATH_MAX + 1];
    const ssize_t length = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), buffer, PATH_MAX);
    return length > 0 ? std::string(buffer, std::size_t(length)) : std::string();
}

// The added slash keeps siblings out: "/tmp/a/target2" does not lie under "/tmp/a/target", though
// it starts with the same characters.
bool LiesUnder(const std::string& path, const std::string& root)
{
    return path == root || path.rfind(root + "/", 0) == 0;
}

// Removes what the input made, keeping the planted links.
void Clean(const Folders& folders)
{
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folders.target, ec)) {
        const auto name = entry.path().filename();
        if (name != "link" && name != "filelink")
            std::filesystem::remove_all(entry.path(), ec);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    namespace dt = rddatatransceiver;
    if (size == 0 || size > 4096)
        return 0;
    const Folders& folders = Scratch();
    // The first byte sets the length of the folder text and the rest is the file name. With 6
    // bytes and a first byte of 2, the folder gets 2 bytes and the name 3; a first byte of 9 is
    // cut to 5 and leaves the name empty.
    const std::size_t split = std::min<std::size_t>(data[0], size - 1);
    const std::string relative(reinterpret_cast<const char*>(data + 1), split);
    const std::string name(reinterpret_cast<const char*>(data + 1 + split), size - 1 - split);

    if (const auto parts = dt::DownloadTargetFolder::SplitRelative(relative))
        for (const std::string& part : *parts)
            Check(!part.empty() && part != "." && part != ".." && part.find('/') == std::string::npos &&
                  part.find('\0') == std::string::npos);

    dt::DownloadTargetFolder target;
    Check(target.Open(folders.target.string()));
    bool refused = false;
    const dt::UniqueFd folder = target.OpenFolder(relative, true, &refused);
    if (folder.IsOpen()) {
        Check(!refused && LiesUnder(PathOfFd(folder.Get()), folders.canonicalTarget));
        dt::DownloadFile file;
        if (target.OpenFile(folder.Get(), name, dt::DownloadTargetFolder::OpenMode::CreateNew, file)) {
            Check(dt::DownloadTargetFolder::IsPlainName(name));
            file.Write(reinterpret_cast<const uint8_t*>("x"), 1);
            file.Close();
        }
    }
    Clean(folders);
    // A count other than one shows a file made or removed beside the target; the text check below
    // catches a write through the planted file link, which would leave the count unchanged.
    std::size_t outside = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folders.outside)) {
        (void)entry;
        ++outside;
    }
    Check(outside == 1);
    std::ifstream sentinel(folders.outside / "sentinel");
    std::string kept;
    sentinel >> kept;
    Check(kept == "kept");
    return 0;
}
