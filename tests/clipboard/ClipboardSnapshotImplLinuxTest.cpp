#include "clipboard/ClipboardSnapshotImplLinux.h"

#include "clipboard/ClipboardRecords.h"
#include "clipboard/ClipboardSnapshot.h"
#include "clipboard/IClipboardSnapshotRequester.h"
#include "clipboard/RecordingTransmitter.h"
#include "clipboard/ScopedGeneralPasteboard.h"
#include "core/TextConversion.h"
#include "support/LogCapture.h"
#include "support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace clipboardsnapshotimpllinuxtest {
namespace {

namespace dt = rddatatransceiver;
namespace fs = std::filesystem;
using Bytes = rdplatform::IPasteboard::Bytes;
using clipboardtest::RecordingTransmitter;

constexpr uint32_t kNoIndex = 0xFFFFFFFFu;

// A controller that keeps the content it is given.
class ContentController : public dt::IClipboardController {
public:
    void Init() override {}
    void Shutdown() override {}
    void StartSynchronizeClipboard(std::weak_ptr<dt::IDataTransceiverInstanceClipboard>) override {}
    void StopSynchronizeClipboard(const rdhelper::ParticipantIdentifier&) override {}
    void NotifyClipboardChanged() override {}
    void ClipboardDataAvailable(dt::ClipboardSnapshotID id, std::shared_ptr<dt::ClipboardContent> available,
                                const rdhelper::ParticipantIdentifier& from) override
    {
        announcedId = id;
        content = std::move(available);
        origin = from;
    }
    void RegisterSnapshotID(dt::ClipboardSnapshotID) override {}
    bool IsKnownSnapshotID(dt::ClipboardSnapshotID) override { return false; }
    void ReceivedLegacyClipboardText(const std::wstring&) override {}

    dt::ClipboardSnapshotID announcedId = 0;
    std::shared_ptr<dt::ClipboardContent> content;
    rdhelper::ParticipantIdentifier origin;
};

// A sender that asked a snapshot for data: it transmits what it is told is available.
class Requester : public dt::IClipboardSnapshotRequester {
public:
    void SenderTransmit(std::shared_ptr<dt::ClipboardSnapshot> snapshot, uint32_t format, uint32_t index) override
    {
        snapshot->SnapshotTransmit(format, index, dump, transmitter);
    }
    void SenderSignalNoData(dt::ClipboardSnapshotID id) override { noData.push_back(id); }

    bool dump = false;
    const std::shared_ptr<RecordingTransmitter> transmitter = std::make_shared<RecordingTransmitter>();
    std::vector<dt::ClipboardSnapshotID> noData;
};

struct Row {
    std::wstring name;
    std::wstring source;
    uint64_t size;
    bool operator==(const Row&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Row& row)
{
    return out << rdhelper::WStringToUtf8(row.name) << " <- " << rdhelper::WStringToUtf8(row.source) << " (" << row.size
               << ")";
}

Bytes BytesOf(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

// One snapshot of the fake clipboard, taken as the controller takes it.
struct Snapshot {
    clipboardtest::ScopedGeneralPasteboard general;
    const std::shared_ptr<ContentController> controller = std::make_shared<ContentController>();
    std::shared_ptr<dt::ClipboardSnapshot> snapshot;

    std::vector<Row> Take(bool commonFormats = true, bool files = true, dt::ClipboardSnapshotID id = 7)
    {
        snapshot = std::make_shared<dt::ClipboardSnapshot>(id, std::make_shared<dt::ClipboardSnapshotImplLinux>());
        snapshot->SnapshotInit(id);
        snapshot->SnapshotCreate(controller, 256, commonFormats, files, rdhelper::ParticipantIdentifier(5, 6));
        std::vector<Row> rows;
        if (controller->content)
            for (const auto& row : controller->content->GetRows())
                rows.push_back({row->GetName(), row->GetSourceFormat(), row->GetSize()});
        return rows;
    }
    // What a partner's request for a format and index is answered with: the bytes, or nothing.
    std::optional<Bytes> Request(uint32_t format, uint32_t index = kNoIndex, Requester* by = nullptr)
    {
        Requester local;
        Requester& requester = by ? *by : local;
        const size_t before = requester.transmitter->SentItems().size();
        snapshot->SnapshotProvideData(std::shared_ptr<Requester>(&requester, [](Requester*) {}), format, index);
        const auto sent = requester.transmitter->SentItems();
        if (sent.size() == before || sent.back().readFailed)
            return std::nullopt;
        return sent.back().bytes;
    }
};

TEST(ClipboardSnapshotImplLinuxTest, PlainTextGivesItsOwnRowAndTheCommonTextRow)
{
    Snapshot s;
    s.general.fake->CopyText("a\nb");
    EXPECT_EQ(s.Take(), (std::vector<Row>{{L"text/plain;charset=utf-8", L"", 3},
                                          {dt::kClipboardFormatUnicodePlainText, L"text/plain;charset=utf-8", 3}}));
    EXPECT_EQ(s.controller->announcedId, 7u);
    EXPECT_EQ(s.controller->origin, rdhelper::ParticipantIdentifier(5, 6));
    for (const auto& row : s.controller->content->GetRows()) {
        EXPECT_FALSE(row->HasData());
        EXPECT_EQ(row->GetFlags().a, 1u);
        EXPECT_EQ(row->GetFlags().e, 1u);
    }

    EXPECT_EQ(s.Request(0), BytesOf("a\nb"));
    // Partners take CRLF line ends, a closing NUL and UTF-16LE.
    EXPECT_EQ(s.Request(1), (Bytes{'a', 0, '\r', 0, '\n', 0, 'b', 0, 0, 0}));

    EXPECT_EQ(s.Take(false), (std::vector<Row>{{L"text/plain;charset=utf-8", L"", 3}}));
}

TEST(ClipboardSnapshotImplLinuxTest, OnlyTextPicturesDocumentsAndFilesAreOffered)
{
    Snapshot s;
    const Bytes jpeg = BytesOf("jpeg bytes");
    const Bytes png = BytesOf("png made of the jpeg");
    s.general.fake->Copy({{"application/x-editor-private", BytesOf("state")},
                          {"image/jpeg", jpeg},
                          {"application/pdf", BytesOf("%PDF")},
                          {"text/html", BytesOf("<b>x</b>")}});
    s.general.fake->SetImageAsPng("image/jpeg", png);
    EXPECT_EQ(s.Take(), (std::vector<Row>{{L"image/jpeg", L"", 10},
                                          {dt::kClipboardFormatImage, L"image/jpeg", 10},
                                          {L"application/pdf", L"", 4},
                                          {L"text/html", L"", 8},
                                          {dt::kClipboardFormatHtml, L"text/html", 8}}));
    EXPECT_EQ(s.Request(0), jpeg);
    EXPECT_EQ(s.Request(1), png);
    EXPECT_EQ(s.Request(4), BytesOf("<b>x</b>"));
}

class SnapshotFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = scratch.Path() / "folder";
        fs::create_directory(folder);
        std::ofstream(folder / "ten.txt") << std::string(10, 'a');
        std::ofstream(scratch.Path() / "twenty.bin") << std::string(20, 'b');
        uris = "file://" + (folder / "ten.txt").string() + "\r\nfile://" + (scratch.Path() / "twenty.bin").string() +
               "\r\n";
        s.general.fake->Copy({{"text/uri-list", BytesOf(uris)}});
    }

    // The file index under which the partner asks for a listed file.
    uint32_t IndexOf(const std::wstring& path)
    {
        const auto group = dt::ClipboardFileGroupDescriptor::FromBytes(descriptorBytes.data(), uint32_t(descriptorBytes.size()));
        for (const auto& descriptor : group->GetFileDescriptors())
            if (descriptor->GetPath() == path)
                return descriptor->GetIndex();
        ADD_FAILURE() << "not listed";
        return 0;
    }

    rdtest::ScratchFolder scratch;
    fs::path folder;
    std::string uris;
    Snapshot s;
    Bytes descriptorBytes;
};

TEST_F(SnapshotFiles, TwoFilesGiveTheFileContentsRowTheListAndTheDescriptor)
{
    EXPECT_EQ(s.Take(), (std::vector<Row>{{dt::kClipboardFormatFileContents, L"", 30},
                                          {L"text/uri-list", L"", uris.size()},
                                          {dt::kClipboardFormatFileGroupDescriptor, L"text/uri-list", uris.size()}}));
    EXPECT_TRUE(s.Take(true, false).empty());
}

TEST_F(SnapshotFiles, EachFileIsServedByItsIndexAndTheListGoesAsItIs)
{
    s.Take();
    Requester requester;
    descriptorBytes = s.Request(2, kNoIndex, &requester).value_or(Bytes());
    EXPECT_NE(IndexOf(L"ten.txt"), IndexOf(L"twenty.bin"));
    EXPECT_EQ(s.Request(0, IndexOf(L"ten.txt"), &requester), BytesOf(std::string(10, 'a')));
    EXPECT_EQ(s.Request(0, IndexOf(L"twenty.bin"), &requester), BytesOf(std::string(20, 'b')));
    // The local list goes to partners unchanged, never as an archive of objects.
    EXPECT_EQ(s.Request(1, kNoIndex, &requester), BytesOf(uris));
    // After another format the file stream is handed over again, the same one.
    EXPECT_EQ(s.Request(0, IndexOf(L"ten.txt"), &requester), BytesOf(std::string(10, 'a')));
    // An index that names no copied file has nothing.
    EXPECT_EQ(s.Request(0, IndexOf(L"ten.txt") + 1000, &requester), std::nullopt);
    EXPECT_EQ(requester.noData.size(), 1u);
}

TEST_F(SnapshotFiles, AFolderIsListedWithWhatItHoldsAndItsFilesAreServed)
{
    uris = "file://" + folder.string() + "\r\n";
    s.general.fake->Copy({{"text/uri-list", BytesOf(uris)}});
    const auto rows = s.Take();
    ASSERT_EQ(rows.size(), 3u);
    descriptorBytes = s.Request(2).value_or(Bytes());
    // A folder's index names no contents.
    EXPECT_EQ(s.Request(0, IndexOf(L"folder")), std::nullopt);
    EXPECT_EQ(s.Request(0, IndexOf(L"folder/ten.txt")), BytesOf(std::string(10, 'a')));
}

TEST(ClipboardSnapshotImplLinuxTest, WhatIsNoLongerOrNeverWasThereIsAnsweredWithNoData)
{
    Snapshot s;
    s.general.fake->CopyText("gone soon");
    s.Take();
    Requester requester;
    const std::shared_ptr<Requester> shared(&requester, [](Requester*) {});
    const uint32_t unknownFormats[] = {2, kNoIndex};
    for (const uint32_t format : unknownFormats)
        s.snapshot->SnapshotProvideData(shared, format, 0);
    EXPECT_EQ(requester.noData, (std::vector<dt::ClipboardSnapshotID>{7, 7}));

    // The text has left the clipboard: neither its own row nor the common row is available.
    s.general.fake->Copy({{"image/png", BytesOf("png")}});
    EXPECT_EQ(s.Request(0, kNoIndex, &requester), std::nullopt);
    EXPECT_EQ(requester.noData.size(), 3u);
    EXPECT_EQ(s.Request(1, kNoIndex, &requester), std::nullopt);
    EXPECT_EQ(requester.noData.size(), 4u);
    EXPECT_TRUE(requester.transmitter->SentItems().empty());
}

TEST(ClipboardSnapshotImplLinuxTest, TheMarkerNamesThePartnersSnapshotAndParticipant)
{
    Snapshot s;
    const rdhelper::ByteArrayTuple marker = dt::ClipboardInformation(rdhelper::ParticipantIdentifier(11, 12), 99).ToBuffer();
    const std::string markerType = rdhelper::WStringToUtf8(dt::kClipboardInformationMarkerType);
    s.general.fake->Copy({{"text/plain;charset=utf-8", BytesOf("x")}, {markerType, Bytes(marker.begin(), marker.end())}});
    dt::ClipboardSnapshotImplLinux impl;
    dt::ClipboardSnapshotID id = 7;
    rdhelper::ParticipantIdentifier provider;
    EXPECT_TRUE(impl.SnapshotInit(id));
    EXPECT_EQ(id, 99u);
    EXPECT_TRUE(impl.SnapshotGetProvider(id, provider));
    EXPECT_EQ(provider, rdhelper::ParticipantIdentifier(11, 12));

    // An unreadable marker still counts as one, naming nobody.
    s.general.fake->Copy({{markerType, BytesOf("bad")}});
    id = 7;
    EXPECT_TRUE(impl.SnapshotInit(id));
    EXPECT_EQ(id, 7u);
    EXPECT_TRUE(impl.SnapshotGetProvider(id, provider));
    EXPECT_EQ(provider, rdhelper::ParticipantIdentifier());

    s.general.fake->CopyText("no marker");
    EXPECT_FALSE(impl.SnapshotGetProvider(id, provider));
}

TEST(ClipboardSnapshotImplLinuxTest, DumpsGoToThisUsersOwnFolderAndNeverThroughALink)
{
    rdtest::LogFolder state;
    Snapshot s;
    s.general.fake->CopyText("secret");
    s.Take();
    Requester requester;
    requester.dump = true;
    const fs::path folder = state.Root() / "state" / "rondelmark" / "RDClipboard";
    fs::create_directories(folder.parent_path());
    // Planted before the first dump: a link at the name that snapshot 7, format 1, no index gets.
    const fs::path target = state.Root() / "target";
    std::ofstream(target) << "untouched";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    fs::create_symlink(target, folder / "7_1_0.txt");

    ASSERT_EQ(s.Request(0, kNoIndex, &requester), BytesOf("secret"));
    EXPECT_EQ(requester.transmitter->CacheFilePath(), rdhelper::Utf8ToWString((folder / "7_0_0.txt").string()));
    struct stat status {};
    ASSERT_EQ(::stat((folder / "7_0_0.txt").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(folder.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    EXPECT_EQ(rdtest::LogFolder::ReadFile(folder / "7_0_0.txt"), "secret");

    EXPECT_TRUE(s.Request(1, kNoIndex, &requester).has_value());
    EXPECT_EQ(rdtest::LogFolder::ReadFile(target), "untouched");

    // A folder that others can enter gets no dumps.
    ::chmod(folder.c_str(), 0755);
    EXPECT_TRUE(dt::ClipboardSnapshotImplLinux::DumpFileName(7, 0, kNoIndex).empty());
}

} // namespace
} // namespace clipboardsnapshotimpllinuxtest
