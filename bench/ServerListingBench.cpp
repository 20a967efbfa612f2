// The server thread's listing of a folder of 100 000 files for its partner, from the partner's
// request to the arrival of the one reply over the in-process pseudo-socket pair. A listing holds
// at most 65 536 entries, so the reply carries the first 65 536 that the folder yields. Beside it,
// its yardsticks in the same run: readdir plus fstatat of every entry of the same folder, and of
// the first 65 536 entries, which is the listing's own work. The listing's row shows its time
// against the second (x_yardstick; the target is at most 2). The folder lies in a temporary folder
// under the build folder and is removed after the run.
#include "data/DataTransceiverSessionOptions.h"
#include "data/FileTransferCommands.h"
#include "data/FileTransferServerThread.h"
#include "data/FileTransferServerThreadLog.h"
#include "data/ParticipantOptionsClassicalFileTransfer.h"
#include "session/CConnectParam.h"
#include "session/CPseudoSocket.h"
#include "session/RCAccessControl.h"
#include "support/PreparedMain.h"
#include "support/PseudoSocketPair.h"

#include <benchmark/benchmark.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/signals2/connection.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

namespace {

namespace fs = std::filesystem;
using rddatatransceiver::CFileTransferThreadServer;
using rdtest::PseudoSocketPair;

constexpr std::size_t kEntries = 100000;
// Smaller than kEntries, so the listing is always cut off at its limit and a complete reply has
// exactly this many entries.
constexpr std::size_t kListed = CFileTransferThreadServer::kMaxListingEntries;

// Creates the folder on construction and deletes it on destruction. A failure to create the
// temporary folder or to create or fill an entry aborts the program, since a partly filled folder
// would make the timings meaningless.
struct Files {
    Files()
    {
        std::error_code ec;
        // The location comes from the running executable, not the working directory, so the files
        // land beside the built program wherever it is started from.
        const fs::path build = fs::canonical("/proc/self/exe", ec).parent_path();
        // mkdtemp replaces the six X characters in this string's own buffer, so the string must be
        // writable and root may be taken from it only afterwards.
        std::string pattern = (build / "server-listing-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            std::abort();
        root = pattern;
        fs::create_directories(Folder());
        const int folder = ::open(Folder().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        char name[32];
        for (std::size_t i = 0; i < kEntries; ++i) {
            // The first name is "entry-000000.txt", 16 characters. The 12 bytes written below are
            // its start, "entry-000000", so each file has a size of 12.
            std::snprintf(name, sizeof name, "entry-%06zu.txt", i);
            const int fd = ::openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (fd < 0 || ::write(fd, name, 12) != 12)
                std::abort();
            ::close(fd);
        }
        ::close(folder);
    }
    ~Files()
    {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    fs::path Folder() const { return root / "folder"; }
    fs::path root;
};

// Built on the first call and destroyed at program exit. Main makes that first call as its
// preparation step, so creating 100,000 files does not fall into a benchmark's time.
Files& TheFiles()
{
    static Files files;
    return files;
}

// Carries the mean time of the listed yardstick to BM_ServerListing. It stays 0 when that
// yardstick has not run, for instance because a filter left it out.
double& YardstickSeconds()
{
    static double seconds = 0;
    return seconds;
}

// readdir and a status of each entry, as a listing needs them; at most `limit` entries.
std::size_t ReadAndStat(const fs::path& folder, std::size_t limit)
{
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return 0;
    // The descriptor belongs to the directory stream and is closed by closedir, so it must not be
    // closed separately. Using it lets each entry be looked up by name without building a path.
    const int fd = ::dirfd(dir);
    std::size_t count = 0;
    uint64_t sizes = 0;
    while (count < limit) {
        const dirent* entry = ::readdir(dir);
        if (!entry)
            break;
        // Skips exactly "." and "..", before they count towards the limit. Other names with a
        // leading dot, such as "..a", are counted.
        if (entry->d_name[0] == '.' && (entry->d_name[1] == '\0' || (entry->d_name[1] == '.' && entry->d_name[2] == '\0')))
            continue;
        struct stat status {};
        if (::fstatat(fd, entry->d_name, &status, 0) == 0)
            sizes += uint64_t(status.st_size);
        // An entry counts even when its status could not be read; only the sum of sizes leaves it
        // out.
        ++count;
    }
    ::closedir(dir);
    benchmark::DoNotOptimize(sizes);
    return count;
}

// Times are summed by hand because the mean is needed as a value after the loop. With keep set it
// is stored for the listing's ratio. The library may call the function several times while
// settling the iteration count, and each call overwrites the value, so the last one stands.
void Yardstick(benchmark::State& state, std::size_t limit, bool keep)
{
    const Files& files = TheFiles();
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const std::size_t count = ReadAndStat(files.Folder(), limit);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (count != std::min(limit, kEntries))
            state.SkipWithError("the folder did not hold its entries");
    }
    if (keep)
        YardstickSeconds() = state.iterations() ? seconds / double(state.iterations()) : 0;
    state.counters["entries"] = double(std::min(limit, kEntries));
}

void BM_ReaddirFstatatAllYardstick(benchmark::State& state) { Yardstick(state, kEntries, false); }
BENCHMARK(BM_ReaddirFstatatAllYardstick)->Unit(benchmark::kMillisecond)->UseRealTime();

// Registered ahead of BM_ServerListing because benchmarks run in order of registration and the
// listing divides by the time stored here.
void BM_ReaddirFstatatListedYardstick(benchmark::State& state) { Yardstick(state, kListed, true); }
BENCHMARK(BM_ReaddirFstatatListedYardstick)->Unit(benchmark::kMillisecond)->UseRealTime();

// The partner's side of the pair: the server's replies, one at a time.
class Partner {
public:
    // The handler puts a file-transfer reply into a single slot and wakes Wait(). A second reply
    // arriving before Wait() would replace the first, so requests must be sent one at a time, each
    // followed by a Wait(). Other command types are declined with false.
    explicit Partner(PseudoSocketPair& pair)
    {
        m_connection = pair[PseudoSocketPair::A].socket->ConnectReceiveHandler(
            [this](const std::shared_ptr<rdhelper::BCommand>& command) {
                if (!rddatatransceiver::IsFileTransferCommandType(command->GetType()))
                    return false;
                std::lock_guard lock(m_lock);
                m_reply = command;
                m_changed.notify_all();
                return true;
            },
            m_alive);
    }
    std::shared_ptr<rdhelper::BCommand> Wait()
    {
        std::unique_lock lock(m_lock);
        m_changed.wait_for(lock, std::chrono::seconds(120), [this] { return m_reply != nullptr; });
        // Emptying the slot stops the next Wait() from returning this reply again. After 120
        // seconds without a reply the slot is still empty and the caller gets a null pointer.
        return std::exchange(m_reply, nullptr);
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::shared_ptr<rdhelper::BCommand> m_reply;
    const std::shared_ptr<int> m_alive = std::make_shared<int>(0);
    // Declared last, so it is destroyed first and the handler is disconnected before the mutex and
    // slot it uses go away.
    boost::signals2::scoped_connection m_connection;
};

void BM_ServerListing(benchmark::State& state)
{
    const Files& files = TheFiles();
    PseudoSocketPair pair;
    Partner partner(pair);
    // Set before the parameters are handed to the session options below, so the server's session
    // starts out with full access.
    pair[PseudoSocketPair::B].params->AccessControl =
        rdclientbase::RCAccessControl(rdclientbase::RCAccessControl::FullAccess);
    auto session = std::make_shared<rddatatransceiver::DataTransceiverSessionOptions>(
        rddatatransceiver::DataTransceiverSessionOptions::SideIncoming);
    session->SetSocket(pair[PseudoSocketPair::B].socket);
    session->SetConnectionParameters(pair[PseudoSocketPair::B].params);
    auto options = rddatatransceiver::ParticipantOptionsClassicalFileTransfer::Create(session);
    options->SetParticipantId(pair[PseudoSocketPair::A].participant);
    options->SetFileTransferStatusHandler(std::make_shared<rddatatransceiver::FileTransferServerLog>());
    auto instance = std::make_shared<rddatatransceiver::DataTransceiverServerInstanceClassicalFileTransfer>(options);
    // The handler holds the server weakly, so the connection does not keep it alive. Once the
    // instance is gone, lock() yields null and the command is declined.
    boost::signals2::scoped_connection toServer = pair[PseudoSocketPair::B].socket->ConnectReceiveHandler(
        [weak = std::weak_ptr(instance)](const std::shared_ptr<rdhelper::BCommand>& command) {
            const auto server = weak.lock();
            return rddatatransceiver::IsFileTransferCommandType(command->GetType()) && server &&
                   server->HandleCommand(command);
        },
        instance);
    // Rebuilds the command with side B's participant as its target, since the target is given at
    // construction. Parameters with ids 0 to 238 are copied if present; the marker is set last and
    // so replaces a copied one.
    const auto send = [&](rdhelper::BCommand command) {
        rdhelper::BCommand addressed(command.GetType(), pair[PseudoSocketPair::B].participant);
        for (uint8_t id = 0; id < 239; ++id)
            if (command.HasParam(id))
                addressed.SetParamBuffer(id, command.GetParam(id));
        addressed.SetParamU32(rddatatransceiver::FTParam::Marker, rddatatransceiver::kProtocolMarker);
        return pair[PseudoSocketPair::A].socket->Send(addressed, rdshared::CPseudoSocket::SendClassSession, 1, {}, 0);
    };
    // The session is opened once, outside the timing, and its reply is taken from the slot here so
    // that the first listing does not mistake it for its own.
    send(rdhelper::BCommand(rddatatransceiver::RDCmdFT_RequestSession));
    const auto opened = partner.Wait();
    if (!opened || opened->GetType() != rddatatransceiver::RDCmdFT_Reply_Session) {
        state.SkipWithError("the session did not open");
        return;
    }

    double seconds = 0;
    for (auto _ : state) {
        rdhelper::BCommand request(rddatatransceiver::RDCmdFT_RequestGetDir);
        request.SetParamString(rddatatransceiver::FTParam::Folder, files.Folder().wstring());
        // The request is already built. The time covers addressing and sending it, the server's
        // work and the reply's arrival in the slot.
        const auto start = std::chrono::steady_clock::now();
        send(request);
        const auto reply = partner.Wait();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // A timeout gives a null reply, which is tested before its type and count are read.
        if (!reply || reply->GetType() != rddatatransceiver::RDCmdFT_Reply_GetDir ||
            reply->GetParamU32(rddatatransceiver::FTParam::Count).value != kListed) {
            state.SkipWithError("the listing did not arrive whole");
            break;
        }
    }
    // The closing reply is awaited while the handlers are still connected. Then the server is
    // disconnected and released, and the pair is left to go idle before the locals it may still be
    // using are destroyed.
    send(rdhelper::BCommand(rddatatransceiver::RDCmdFT_EndSession));
    partner.Wait();
    toServer.disconnect();
    instance.reset();
    pair.WaitUntilIdle();
    const double each = state.iterations() ? seconds / double(state.iterations()) : 0;
    state.counters["entries"] = double(kListed);
    // Mean listing time over mean yardstick time: 150 ms against 100 ms gives 1.5. A value of 0
    // means there was no yardstick to compare with, not a fast listing.
    state.counters["x_yardstick"] = YardstickSeconds() > 0 ? each / YardstickSeconds() : 0;
}
BENCHMARK(BM_ServerListing)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    return rdbench::RunBenchmarksAfter(argc, argv, [] { TheFiles(); });
}
