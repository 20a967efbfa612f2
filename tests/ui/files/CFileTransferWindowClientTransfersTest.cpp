// Transfers, removals and new folders on the partner's side as the window client follows them:
// the progress dialog's values, the end of an operation, the double abort and the boxes.
#include "gui/shell/LocalizedStrings.h"
#include "support/FakeDialogViews.h"
#include "ui/files/CFileTransferProcessDialog.h"
#include "ui/files/FileTransferWindowClientFixture.h"
#include "ui/files/IFileTransferProcessDialogView.h"

#include <gtest/gtest.h>

namespace filetransferwindowclienttransferstest {
namespace {

using Box = rdshared::IMessageBox;
using rdgui::CFileTransferWindowClient;

// A progress window that keeps what it was last told.
class FakeProgressView : public rdgui::IFileTransferProcessDialogView {
public:
    // Message boxes of the dialog come from the registered dialog views, so they land in the same
    // record as the window's own. Without registered views there is no sheet, and the result is
    // null.
    std::shared_ptr<rdshared::IMessageBox> NewSheet() override
    {
        const auto views = rdgui::IDialogViews::Registered();
        return views ? views->CreateMessageBox() : nullptr;
    }
    void SetWindowTitle(const std::wstring& text) override { title = text; }
    void ShowWindow() override { ++shown; }
    // No timer runs in the tests. They call the dialog's OnTimerTick themselves, which keeps the
    // refreshes predictable.
    void StartTimer() override {}
    void StopTimer() override {}
    void SetLabelFile(const std::wstring& text) override { fileLabel = text; }
    void SetLabelTotal(const std::wstring& text) override { totalLabel = text; }
    void SetProgressFile(double percent) override { filePercent = percent; }
    void SetProgressTotal(double percent) override { totalPercent = percent; }
    void Close() override { ++closed; }

    std::wstring title;
    int shown = 0;
    int closed = 0;
    std::wstring fileLabel;
    std::wstring totalLabel;
    // -1 can't be a real percentage, so a value never set is told apart from a progress of 0.
    double filePercent = -1;
    double totalPercent = -1;
};

// Hands out one fake view per dialog and keeps both, so a test can tick a dialog and read its view
// even after the client has closed it. The two lists run in parallel: dialogs[i] belongs to
// views[i].
class FakeProgressViews : public rdgui::IFileTransferProcessDialogViewFactory {
public:
    std::shared_ptr<rdgui::IFileTransferProcessDialogView>
    CreateView(const std::shared_ptr<rdgui::CFileTransferProcessDialog>& dialog,
               const std::shared_ptr<rdgui::IFileTransferSheetParent>&) override
    {
        dialogs.push_back(dialog);
        views.push_back(std::make_shared<FakeProgressView>());
        return views.back();
    }
    std::vector<std::shared_ptr<rdgui::CFileTransferProcessDialog>> dialogs;
    std::vector<std::shared_ptr<FakeProgressView>> views;
};

class FileTransferWindowClientTransfersTest : public rdtest::FileTransferWindowClientFixture {
protected:
    // The factory is registered before any test body runs, so every progress dialog the client
    // opens gets a fake view. The member progress is already initialized when the constructor's
    // body starts.
    FileTransferWindowClientTransfersTest() { rdgui::IFileTransferProcessDialogViewFactory::Set(progress); }
    ~FileTransferWindowClientTransfersTest() override
    {
        // The client goes first, so nothing it does while it is destroyed meets a factory that has
        // already been taken away.
        client.reset();
        rdgui::IFileTransferProcessDialogViewFactory::Set(nullptr);
    }
    // A shown window in the local folder /tmp/here (as listed) and the partner's C:/data.
    void Ready()
    {
        Shown();
        // The opening listing has to be over before the local folder is set by hand below; its end
        // arriving later would put the roots back.
        WaitForLocalEnd();
        client->ShowRemoteDirectory("C:/data", nullptr, 0);
        // The test plays the search thread's last report itself. That makes the scratch folder
        // current without reading it.
        client->OnFindFinished(scratch.Path().string(), 0);
        loop->RunPending();
    }
    // Gives the requests made after the first ones were counted. A start beyond the end yields an
    // empty list, because it is cut to the size.
    std::vector<std::string> RequestsSince(std::size_t first) const
    {
        const auto all = handler->Requests();
        return std::vector<std::string>(all.begin() + std::ptrdiff_t(std::min(first, all.size())), all.end());
    }
    // The view of the newest dialog. At least one dialog must have been shown before this is
    // called.
    FakeProgressView& View() { return *progress->views.back(); }

    const std::shared_ptr<FakeProgressViews> progress = std::make_shared<FakeProgressViews>();
    rdtest::ScopedDialogViews views;
};

TEST_F(FileTransferWindowClientTransfersTest, ProgressShowsTheFileAndTheTotalsInEitherDirection)
{
    Ready();
    const std::string local = scratch.Path().string();
    // The two amounts change places with the direction: a download reports the whole size first
    // and the part done second, an upload the other way round. Both cases are 250 of 1000, so both
    // must show 25 percent.
    const struct {
        bool download;
        uint64_t first;
        uint64_t second;
        std::string request;
        const wchar_t* title;
    } cases[] = {{true, 1000, 250, "download C:/data " + local + " a.bin", L"IDS_FT_STRING_DOWNLOAD_FROM"},
                 {false, 250, 1000, "upload " + local + " C:/data a.bin", L"IDS_FT_STRING_UPLOAD_TO"}};
    for (const auto& c : cases) {
        const std::size_t before = handler->Requests().size();
        const std::size_t dialogs = progress->views.size();
        if (c.download)
            client->DownloadFiles({"a.bin"});
        else
            client->UploadFiles({"a.bin"});
        // The request goes out at once, while the dialog appears only after the engine has
        // reported the start.
        EXPECT_EQ(RequestsSince(before), std::vector<std::string>{c.request});
        if (c.download)
            client->DownloadStarted();
        else
            client->UploadStarted();
        // The second value is the sum for the whole operation. The 5250 reported below is half of
        // 10500, which gives the 50 percent.
        client->UpdateTotals(5, 10500);
        loop->RunPending();
        ASSERT_EQ(progress->views.size(), dialogs + 1) << "one dialog per request, shown at the start";
        // The dialog shows new values on every second refresh after a tick of its timer.
        progress->dialogs.back()->OnTimerTick();
        // The same values are sent twice because a single update after the tick would not be shown
        // yet.
        client->UpdateProgress(3, L"a.bin", c.first, c.second, L"C:/data", 5250);
        client->UpdateProgress(3, L"a.bin", c.first, c.second, L"C:/data", 5250);
        loop->RunPending();
        EXPECT_EQ(View().shown, 1);
        // The session lists no participants, as a plain remote-control session does: its ID names
        // the partner.
        std::wstring title = GetLocalizedWString(c.title);
        // The three characters of the placeholder %1% are replaced by the partner's number, as the
        // dialog's title does.
        title.replace(title.find(L"%1%"), 3, std::to_wstring(rdtest::kPartnerId));
        EXPECT_EQ(View().title, title);
        EXPECT_EQ(View().filePercent, 25.0) << c.request;
        EXPECT_EQ(View().totalPercent, 50.0) << c.request;
        // The label joins the partner's folder and the file name with "/", giving C:/data/a.bin.
        EXPECT_NE(View().fileLabel.find(L"C:/data/a.bin"), std::wstring::npos) << View().fileLabel;

        // The end closes the dialog and lists both folders again.
        const std::size_t ended = handler->Requests().size();
        client->TransferEnded(c.download ? CFileTransferWindowClient::EndedDownload : CFileTransferWindowClient::EndedUpload);
        loop->RunPending();
        EXPECT_EQ(View().closed, 1);
        // Only the partner's folder is requested from the engine. The local folder is listed again
        // on this machine, which the wait below confirms.
        EXPECT_EQ(RequestsSince(ended), std::vector<std::string>{"list C:/data"});
        // Waiting here also keeps this pass's local listing from running on into the next one.
        WaitForLocalEnd(local);
    }
}

TEST_F(FileTransferWindowClientTransfersTest, TheSecondConfirmedAbortEndsTheTransferItself)
{
    Ready();
    client->DownloadFiles({"a.bin"});
    client->DownloadStarted();
    loop->RunPending();
    const std::size_t before = handler->Requests().size();

    // One answer is used up per box, in this order: continue, abort, abort.
    views->answers = {Box::AlternateButton, Box::DefaultButton, Box::DefaultButton};
    // True means that the operation goes on, and then nothing is sent to the engine.
    EXPECT_TRUE(client->ConfirmAbort(false));
    EXPECT_EQ(RequestsSince(before), std::vector<std::string>{});
    EXPECT_FALSE(client->ConfirmAbort(false));
    EXPECT_EQ(RequestsSince(before), std::vector<std::string>{"abort"});
    // After the first confirmed abort the client only asks the engine to stop and keeps the dialog
    // open until the end is reported.
    EXPECT_EQ(View().closed, 0);
    // The end never came, so the second confirmation does not wait for it: the client closes the
    // dialog and lists the folders again by itself.
    EXPECT_FALSE(client->ConfirmAbort(false));
    loop->RunPending();
    EXPECT_EQ(View().closed, 1);
    // The second round first asks for the listing, then sends "stop" and "abort". The order is
    // part of the check.
    EXPECT_EQ(RequestsSince(before), (std::vector<std::string>{"abort", "list C:/data", "stop", "abort"}));
    ASSERT_EQ(views->boxes.size(), 3u);
    EXPECT_EQ(views->boxes[0].message, L"IDS_FT_ABORT_OPERATION");
    // Button 0 aborts and button 1 continues, which matches the default and the alternate answer
    // above.
    EXPECT_EQ(views->boxes[0].buttons, (std::map<int, std::wstring>{{0, L"IDS_ABORT"}, {1, L"IDS_CONTINUE"}}));
    // Without a dialog there is nothing to abort, and nothing is asked.
    EXPECT_FALSE(client->ConfirmAbort(false));
    EXPECT_EQ(views->boxes.size(), 3u);
}

TEST_F(FileTransferWindowClientTransfersTest, ARemovalWithAFailedEntryEndsWithOneWarning)
{
    Ready();
    // The pass without a failure comes second, so a failure remembered from the first removal
    // would show up as an unexpected warning.
    for (const bool failing : {true, false}) {
        views->boxes.clear();
        window->log.clear();
        // Requests pile up over both passes, so each pass compares only what came after this
        // count.
        const std::size_t before = handler->Requests().size();
        client->DeleteStarted();
        client->ItemDeleted(L"C:/data/a", 0);
        // A value other than 0 marks a failed entry. The removal goes on with the next one, and
        // the warning waits for the end, so many failures still give a single box.
        client->ItemDeleted(L"C:/data/b", failing ? 13 : 0);
        client->ItemDeleted(L"C:/data/c", 0);
        client->DeleteFinished();
        loop->RunPending();
        // Each removal has its own dialog. A reused one would have been closed twice by the second
        // pass.
        EXPECT_EQ(View().closed, 1);
        EXPECT_EQ(RequestsSince(before), std::vector<std::string>{"list C:/data"});
        const auto log = window->Get(window->log);
        // Removed entries are not logged here; only the failed one leaves a line, with its path
        // and error value.
        ASSERT_EQ(log.size(), failing ? 1u : 0u);
        if (failing) {
            EXPECT_NE(log[0].find(CFileTransferWindowClient::FormatText(L"IDS_FT_ERROR_REMOVE_FOLDER", {L"C:/data/b", L"13"})),
                      std::wstring::npos);
            ASSERT_EQ(views->boxes.size(), 1u);
            EXPECT_EQ(views->boxes[0].message, GetLocalizedWString(L"IDS_FT_ERROR_WHILE_DELETING"));
            EXPECT_EQ(views->boxes[0].title, GetLocalizedWString(L"IDS_WARNING"));
        } else {
            EXPECT_TRUE(views->boxes.empty());
        }
    }
}

TEST_F(FileTransferWindowClientTransfersTest, ANewFolderIsLoggedAndListedOrItsErrorShown)
{
    Ready();
    client->CreateRemoteDirectory("New");
    // The bare name is joined to the partner's current folder, so "New" in C:/data becomes
    // C:/data/New.
    EXPECT_EQ(handler->Requests().back(), "mkdir C:/data/New");
    std::size_t before = handler->Requests().size();
    client->NewFolderResult(L"New", 0);
    loop->RunPending();
    // Success is 0. The client then lists the current folder again, so the new folder appears in
    // the table.
    EXPECT_EQ(RequestsSince(before), std::vector<std::string>{"list C:/data"});
    const auto log = window->Get(window->log);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find(CFileTransferWindowClient::FormatText(L"IDS_FT_LOG_CREATE_REMOTE_FOLDER", {L"New"})),
              std::wstring::npos);

    before = handler->Requests().size();
    client->NewFolderResult(L"New", 13);
    loop->RunPending();
    // After a failure nothing has changed on the partner's side, so no listing is asked for; the
    // user gets a box with the name and the error value.
    EXPECT_EQ(RequestsSince(before), std::vector<std::string>{});
    ASSERT_EQ(views->boxes.size(), 1u);
    EXPECT_EQ(views->boxes[0].message, CFileTransferWindowClient::FormatText(L"IDS_FT_ERROR_CREATE_FOLDER", {L"New", L"13"}));
    EXPECT_EQ(views->boxes[0].title, GetLocalizedWString(L"IDS_ERROR"));
}

} // namespace
} // namespace filetransferwindowclienttransferstest
