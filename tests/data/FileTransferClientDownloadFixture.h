// A client session that downloads from the scripted server into a target folder of a scratch
// folder, beside an "outside" folder that no download may touch.
#pragma once

#include "core/TextConversion.h"
#include "data/FileTransferCommands.h"

#include "FileTransferClientFixture.h"
#include "support/ScratchFolder.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace ftclienttest {

// Byte i is i * 31 + seed + i / 256, cut to eight bits, so Pattern(100, 1) begins 1, 32, 63. The
// shifted term keeps the bytes from repeating every 256: byte 256 is seed + 1, not seed, which
// lets a comparison notice a block written at the wrong place. With the same seed a shorter
// pattern is the leading part of a longer one, so a test may send part of a file as a pattern of
// its own.
inline std::string Pattern(std::size_t size, uint8_t seed)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = char(uint8_t(i * 31 + seed + (i >> 8)));
    return bytes;
}

// The inner call fetches zlib's start value and the outer one runs over the whole string at once,
// so the result can be compared with the CRC the client works out for a local file.
inline uint32_t Crc(const std::string& bytes)
{
    return uint32_t(::crc32(::crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(bytes.data()), uInt(bytes.size())));
}

// A file that cannot be opened gives an empty string, just as an empty file does, so a test that
// cares about the difference must also check that the file exists.
inline std::string ReadAll(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Replaces what the file held. The stream closes on return, so the bytes are there for the client
// to find. Parent folders are not made: a test that writes to target/docs creates that folder
// first.
inline void WriteAll(const std::filesystem::path& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// What a reply to an offered file said.
struct Answer {
    uint64_t offset = 0;
    uint32_t decision = 0;
    uint32_t crc = 0;
    // Compares all three fields, so an expected answer must state its CRC too, even when that is
    // 0.
    bool operator==(const Answer&) const = default;
};

// Lets a failed EXPECT_EQ print the fields instead of raw bytes.
inline std::ostream& operator<<(std::ostream& out, const Answer& a)
{
    return out << "{offset " << a.offset << ", decision " << a.decision << ", crc " << a.crc << "}";
}

// A test prepares local files and the window's answers first, then calls Begin, announces folders
// and totals, and offers files one at a time. It reads the client's reply to an offer before it
// sends packages, because the server's inbox hands out commands strictly in the order they came.
class DownloadSession : public ClientSession {
public:
    static constexpr int64_t kTime = 1700000000;
    static constexpr const char* kBase = "/srv/share/";

    // The sentinel gives Around() a file whose content can change, so a write into the outside
    // folder shows as well as a new name there.
    DownloadSession()
    {
        std::filesystem::create_directories(target);
        std::filesystem::create_directories(outside);
        WriteAll(outside / "sentinel", "kept");
    }
    // The thread lets go of its files before the scratch folder goes.
    ~DownloadSession() { Release(); }

    // Everything under the scratch folder but the target folder: path, kind and content.
    std::map<std::string, std::string> Around() const
    {
        // Keyed by relative path in a sorted map, so two snapshots compare equal whatever order
        // the directory iterator used.
        std::map<std::string, std::string> found;
        for (auto it = std::filesystem::recursive_directory_iterator(scratch.Path());
             it != std::filesystem::recursive_directory_iterator(); ++it) {
            const auto relative = std::filesystem::relative(it->path(), scratch.Path()).string();
            // The slash in the prefix matters: a stray sibling such as "target2" is still
            // reported.
            if (relative == "target" || relative.rfind("target/", 0) == 0)
                continue;
            // The status of the entry itself is taken, without following links, and the link case
            // is tested first. A link is therefore recorded as "link" and its destination is never
            // read.
            const auto status = it->symlink_status();
            std::string value = std::filesystem::is_symlink(status) ? "link"
                                : std::filesystem::is_directory(status) ? "folder"
                                                                        : "file " + ReadAll(it->path());
            found[relative] = value;
        }
        return found;
    }

    // Opens the session and starts the download of the names up to the partner's acceptance.
    void Begin(const std::vector<std::string>& names = {"docs"}, const std::string& base = kBase)
    {
        Open();
        ASSERT_TRUE(client->Download(L"", base, target.string(), names));
        const auto request = server.Expect(rddatatransceiver::RDCmdFT_RequestDownload);
        ASSERT_TRUE(request);
        EXPECT_EQ(rdhelper::WStringToUtf8(request->GetParamString(rddatatransceiver::FTParam::Folder).value), base);
        // A name that is a folder in the process's current folder gets its "/" there.
        auto listed = rddatatransceiver::GetParamPathList(*request, rddatatransceiver::FTParam::PathList);
        for (auto& name : listed)
            if (!name.empty() && name.back() == '/')
                name.pop_back();
        EXPECT_EQ(listed, names);
        // Waiting for the window afterwards makes sure the client has handled the acceptance
        // before the test offers its first file.
        server.Send(ScriptedServer::Make(rddatatransceiver::RDCmdFT_ReplyBeginFileTransfer));
        ASSERT_TRUE(window->EventuallyHas(L"DownloadStarted"));
    }

    // Takes the partner's full path: with the base "/srv/share/", "/srv/share/docs" becomes
    // target/docs. An offer does not make the folder of its file, so this has to come first.
    void Folder(const std::wstring& path)
    {
        auto command = ScriptedServer::Make(rddatatransceiver::RDCmdFT_ReplyNewDirectory);
        command.SetParamString(rddatatransceiver::FTParam::Folder, path);
        server.Send(command);
    }
    // The client shows these totals and later takes off what it need not fetch: with 2 files and
    // 5010 bytes, skipping an identical file of 5000 leaves "UpdateTotals 2 10".
    void Count(uint32_t files, uint64_t bytes)
    {
        auto command = ScriptedServer::Make(rddatatransceiver::RDCmdFT_ReplyFileCount);
        command.SetParamU8(rddatatransceiver::FTParam::FinalCount, 1);
        command.SetParamU32(rddatatransceiver::FTParam::Count, files);
        command.SetParamUInt64(rddatatransceiver::FTParam::TotalBytes, bytes);
        server.Send(command);
    }
    // Without a CRC the parameter is left out, not sent as 0, and the client then cannot take a
    // local file as identical.
    void Offer(uint32_t number, const std::wstring& path, uint64_t size, std::optional<uint32_t> crc)
    {
        auto command = ScriptedServer::Make(rddatatransceiver::RDCmdFT_ReplyNewFile);
        command.SetParamU32(rddatatransceiver::FTParam::FileNumber, number);
        command.SetParamString(rddatatransceiver::FTParam::FilePath, path);
        command.SetParamUInt64(rddatatransceiver::FTParam::Size, size);
        // Sent as a Windows file time; the client gives the finished file this time, which reads
        // back as kTime.
        command.SetParamInt64(rddatatransceiver::FTParam::LastWriteTime,
                              rddatatransceiver::FileTimeFromUnixTime(kTime));
        if (crc)
            command.SetParamU32(rddatatransceiver::FTParam::Crc, *crc);
        server.Send(command);
    }
    // With restart set, the client writes from the start of the file again instead of appending to
    // the part it has.
    void Package(uint32_t number, const std::string& bytes, bool restart = false)
    {
        auto command = ScriptedServer::Make(rddatatransceiver::RDCmdFT_ReceivedFilePackage);
        command.SetParamU32(rddatatransceiver::FTParam::FileNumber, number);
        command.SetParamBool(rddatatransceiver::FTParam::Restart, restart);
        // An empty package carries the file number but no data parameter, which is how an empty
        // file is completed.
        if (!bytes.empty())
            command.SetParam(rddatatransceiver::FTParam::Package, bytes.data(), int32_t(bytes.size()));
        server.Send(command);
    }
    void End() { server.Send(ScriptedServer::Make(rddatatransceiver::RDCmdFT_ReplyEndFileTransfer)); }

    Answer ExpectAnswer()
    {
        const auto reply = server.Expect(rddatatransceiver::RDCmdFT_ReplyNewFile);
        // Expect has already failed the test here; the zeroed answer only avoids reading through a
        // null pointer.
        if (!reply)
            return {};
        EXPECT_EQ(reply->GetParam(rddatatransceiver::FTParam::Offset).length, 8u);
        return {reply->GetParamUInt64(rddatatransceiver::FTParam::Offset).value,
                reply->GetParamU32(rddatatransceiver::FTParam::ResumeType).value,
                reply->GetParamU32(rddatatransceiver::FTParam::Crc).value};
    }
    // The offer carries the file number in 32 bits, but the client acknowledges it in 64, hence
    // the length of 8.
    void ExpectAcknowledgement(uint32_t number)
    {
        const auto ack = server.Expect(rddatatransceiver::RDCmdFT_ReceivedFilePackage);
        ASSERT_TRUE(ack);
        EXPECT_EQ(ack->GetParam(rddatatransceiver::FTParam::FileNumber).length, 8u);
        EXPECT_EQ(ack->GetParamUInt64(rddatatransceiver::FTParam::FileNumber).value, number);
    }
    // The abort with which the client skips a file (false) or the whole transfer (true).
    void ExpectSkip(bool whole = false)
    {
        const auto abort = server.Expect(rddatatransceiver::RDCmdFT_Abort);
        ASSERT_TRUE(abort);
        EXPECT_EQ(abort->GetParam(rddatatransceiver::FTParam::AbortAll).length, 1u);
        EXPECT_EQ(abort->GetParamBool(rddatatransceiver::FTParam::AbortAll).value, whole);
    }
    // Sends the packages of the bytes from `from` on, each acknowledged before the next.
    void Packages(uint32_t number, const std::string& bytes, std::size_t from = 0)
    {
        std::size_t at = from;
        // The body runs at least once, so an empty file still gets its one package. A file of 2 *
        // kMaxPackageSize + 333 bytes goes out as two full packages and one of 333. The start must
        // not lie beyond the end of the bytes, or the unsigned subtraction wraps around.
        do {
            const std::size_t length = std::min<std::size_t>(rddatatransceiver::kMaxPackageSize, bytes.size() - at);
            Package(number, bytes.substr(at, length));
            ExpectAcknowledgement(number);
            at += length;
        } while (at < bytes.size());
    }
    // A whole new file: offered, answered as new, sent.
    void SendNewFile(uint32_t number, const std::wstring& path, const std::string& bytes)
    {
        // The path must have no local file yet. Such a file is answered with "resume" at offset 0
        // and CRC 0, not with "replace".
        Offer(number, path, bytes.size(), Crc(bytes));
        EXPECT_EQ(ExpectAnswer(), (Answer{0, rddatatransceiver::ResumeType_Resume, 0}));
        Packages(number, bytes);
    }

    // Declared before the two paths, whose initialisers read it. Members are destroyed before the
    // base class, so without the release in this class's destructor the folder would go while the
    // client still ran.
    rdtest::ScratchFolder scratch;
    const std::filesystem::path target = scratch.Path() / "target";
    const std::filesystem::path outside = scratch.Path() / "outside";
};

} // namespace ftclienttest
