// The file provider over a real receiver: the partner's file list and file contents come from the
// acknowledge data buffer (pushed ahead here, so no partner need answer), a paste seen by a fake
// observer starts the downloads, and the files arrive under their names.
#include "clipboard/PasteboardFileProvider.h"

#include "clipboard/ClipboardReceiver.h"
#include "clipboard/PasteboardDownloadQueue.h"
#include "ClipboardReceivingFixture.h"
#include "PasteboardDownloadFixtures.h"
#include "ScopedGeneralPasteboard.h"
#include "support/Eventually.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <vector>

namespace pasteboardfileprovidertest {
namespace {

namespace dt = rddatatransceiver;
namespace fs = std::filesystem;
using rdtest::PartnerNode;

constexpr dt::ClipboardSnapshotID kSnapshot = 33;

// Copies the text into a tuple of exactly its length, with no terminating NUL, so "aaa" becomes 3
// bytes.
rdhelper::ByteArrayTuple Tuple(const std::string& bytes)
{
    auto tuple = rdhelper::ByteArrayTuple::Allocate(uint32_t(bytes.size()));
    std::copy(bytes.begin(), bytes.end(), tuple.data.get());
    return tuple;
}

// Reports a paste without copying a marker into the folder. The promise therefore has to act on
// the report alone and cope with finding no copy to remove.
class PastingObserver : public rdplatform::FileSystemObserver {
public:
    using FileSystemObserver::FileSystemObserver;
    void StartObservingAtPaths(const std::vector<fs::path>&) override {}
    void Stop() override {}
    void PasteInto(const fs::path& folder) { ReportChange(folder); }
};

class PasteboardFileProviderTest : public rdtest::ClipboardReceivingFixture {
protected:
    PasteboardFileProviderTest() : m_savedRuntime(rdplatform::EnvironmentValue("XDG_RUNTIME_DIR"))
    {
        rdplatform::SetEnvironmentValue("XDG_RUNTIME_DIR", m_runtime.Path().string());
        auto folder = PartnerNode("album", 10, std::nullopt);
        folder->AddContent(PartnerNode("b.jpg", 12, 4));
        // The list is encoded from nodes by the same class that later decodes it, so the indexes
        // 11 and 12 reach the provider as a partner's would.
        const rdhelper::ByteArrayTuple list = dt::PasteboardFileInformation::DataWithPasteboardInformation(
            {PartnerNode("a.txt", 11, 3), folder});
        // The rows' order matters, because the prefetched data below refers to them by position:
        // row 0 is the file list, row 1 the file contents. The 7 equals the two files' sizes, 3 +
        // 4.
        content = std::make_shared<dt::ClipboardContent>(
            kSnapshot,
            dt::ClipboardContentRows{
                std::make_shared<dt::ClipboardContentRow>(dt::kClipboardFormatFileGroupDescriptor, L"", list.length,
                                                          rdhelper::ByteArrayTuple(), dt::ClipboardContentRow::kSnapshotRowFlags),
                std::make_shared<dt::ClipboardContentRow>(dt::kClipboardFormatFileContents, L"", 7, rdhelper::ByteArrayTuple(),
                                                          dt::ClipboardContentRow::kSnapshotRowFlags)});
        // The buffer has to be created for this snapshot before anything can be put into it on the
        // next line.
        receiver->CreateAckDataBuffer(kSnapshot, nullptr);
        // Each entry names a row, a file index and the bytes. The list belongs to no single file
        // and uses kNoIndex; the contents use 11 and 12, the indexes of a.txt and b.jpg. The
        // folder, index 10, has no bytes to fetch.
        receiver->GetAckDataBuffer()->AddPrefetched({dt::ExtendedData(0, dt::AckDataBuffer::kNoIndex, list),
                                                     dt::ExtendedData(1, 11, Tuple("aaa")),
                                                     dt::ExtendedData(1, 12, Tuple("bbbb"))});
        provider->SetClipboardReceiver(receiver);
        provider->SetClipboardContent(content);
        // The observer is replaced before the first request, so no real folder is watched and the
        // test keeps a pointer through which it can report the paste.
        provider->Promise()->SetObserverFactory([this](const std::string& name) {
            observer = std::make_shared<PastingObserver>(name);
            return observer;
        });
        // The window's callbacks are set on the class, not on this provider, and the first one
        // captures the fixture. It starts an item as soon as it is handed over, so a paste leads
        // directly to running downloads.
        dt::PasteboardFileProvider::SetDownloadWindow({[this](const std::shared_ptr<dt::PasteboardDownloadItem>& item) {
                                                          items.push_back(item);
                                                          item->StartDownloadOnQueue(queue);
                                                      },
                                                      nullptr});
    }
    ~PasteboardFileProviderTest() override
    {
        // Clears the callbacks shared through the class; left in place, they would point to a
        // destroyed fixture when the next test runs.
        dt::PasteboardFileProvider::SetDownloadWindow({});
        rdplatform::SetEnvironmentValue("XDG_RUNTIME_DIR",
                                        m_savedRuntime.empty() ? std::nullopt : std::optional<std::string>(m_savedRuntime));
    }

    std::string m_savedRuntime;
    rdtest::ScratchFolder m_runtime;
    rdtest::ScratchFolder target;
    rdtest::ScopedDataHome data;
    clipboardtest::ScopedGeneralPasteboard clipboard;
    std::shared_ptr<dt::ClipboardContent> content;
    // Built from the options that the base fixture provides, which exist by now because a base
    // class is constructed before the members of the derived class.
    std::shared_ptr<dt::ClipboardReceiver> receiver = std::make_shared<dt::ClipboardReceiver>(kSnapshot, options);
    std::shared_ptr<dt::PasteboardFileProvider> provider = std::make_shared<dt::PasteboardFileProvider>();
    std::shared_ptr<PastingObserver> observer;
    std::vector<std::shared_ptr<dt::PasteboardDownloadItem>> items;
    // Declared last and so destroyed first, while the items, the provider and the receiver still
    // exist.
    dt::PasteboardDownloadQueue queue{"com.rondelmark.pasteboard"};
};

TEST_F(PasteboardFileProviderTest, APasteFetchesTheListAndEveryFileFromTheReceiver)
{
    // A type that is not a file list is refused, even though the receiver and its content are in
    // place.
    EXPECT_FALSE(provider->ProvideDataForType("text/plain"));
    const auto list = provider->ProvideDataForType(dt::PasteboardFilePromise::kGnomeCopiedFilesType);
    ASSERT_TRUE(list);
    // Finding the text at position 0 makes this a prefix check. It stops after the dot because the
    // rest of the marker's name is not known to the test.
    EXPECT_EQ(std::string(list->begin(), list->end()).rfind("copy\nfile://" + m_runtime.Path().string() + "/rondelmark/.", 0), 0U);
    ASSERT_TRUE(observer);
    // The change is reported within this call, so both items exist right after it; their downloads
    // run on the queue and have to be waited for.
    observer->PasteInto(target.Path());

    ASSERT_EQ(items.size(), 2U);
    for (const auto& item : items)
        ASSERT_TRUE(rdtest::Eventually([&] { return item->GetDownloadState() != dt::PasteboardDownloadItem::kRunning; }));
    EXPECT_EQ(items[0]->GetDownloadState(), dt::PasteboardDownloadItem::kDownloaded);
    EXPECT_EQ(items[1]->GetDownloadState(), dt::PasteboardDownloadItem::kDownloaded);
    EXPECT_EQ(rdtest::ReadFile(target.Path() / "a.txt"), "aaa");
    // The file inside the folder is fetched by its own index, 12, and lands below album, although
    // the item was made for the folder.
    EXPECT_EQ(rdtest::ReadFile(target.Path() / "album/b.jpg"), "bbbb");
    // The receiver heard of each file, for the transfer's status.
    EXPECT_EQ(handler->Files(), (std::vector<std::wstring>{L"a.txt", L"b.jpg"}));
    EXPECT_TRUE(clipboard.fake->Types().empty());
}

TEST_F(PasteboardFileProviderTest, WithoutTheReceiverNothingIsOffered)
{
    // Dropping the fixture's pointer is enough to make the receiver disappear, so the provider
    // must not keep it alive. A request then gives no data and starts no watch, instead of
    // offering files that could not be fetched.
    receiver.reset();
    EXPECT_FALSE(provider->ProvideDataForType(rdplatform::IPasteboard::kUriListType));
    EXPECT_FALSE(observer);
}

} // namespace
} // namespace pasteboardfileprovidertest
