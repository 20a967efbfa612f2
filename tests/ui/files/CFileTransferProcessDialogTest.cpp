// The progress dialog's logic against a recording view: titles by direction, the bars, the
// duration texts, the measurement that only every second Refresh after a tick makes, the speed and
// remaining times in the two lines (never a wrapped time when more is done than announced), the
// removal lines, the abort button and the window's life from ShowDialog to the posted close.
#include "ui/files/CFileTransferProcessDialog.h"

#include "support/AbortAskingClient.h"
#include "support/LogCapture.h"
#include "ui/files/IFileTransferProcessDialogView.h"
#include "ui/kit/CMainThreadCall.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace cfiletransferprocessdialogtest {
namespace {

using rdgui::CFileTransferProcessDialog;

// Drives CFileTransferProcessDialog without a real window or clock. The fixture installs a
// main-thread loop and a view factory; ShowDialog obtains a RecordingView from that factory, and
// what the dialog then sends to the view lands in plain fields that the tests read back. Progress
// sets the byte counts, and Measure turns them into a shown update through refreshes and simulated
// ticks. The view holds its dialog strongly while the factory watches the view weakly, and a
// posted close runs only when the loop does, so the lifetimes of both can be checked step by step.
struct RecordingView : rdgui::IFileTransferProcessDialogView {
    explicit RecordingView(std::shared_ptr<CFileTransferProcessDialog> owner) : dialog(std::move(owner)) {}

    std::shared_ptr<rdshared::IMessageBox> NewSheet() override { return nullptr; }
    void SetWindowTitle(const std::wstring& text) override { title = text; }
    void ShowWindow() override { ++shown; }
    void StartTimer() override { timerRunning = true; }
    void StopTimer() override { timerRunning = false; }
    void SetLabelFile(const std::wstring& text) override { fileLine = text, ++updates; }
    void SetLabelTotal(const std::wstring& text) override { totalLine = text; }
    void SetProgressFile(double percent) override { fileBar = percent; }
    void SetProgressTotal(double percent) override { totalBar = percent; }
    void Close() override
    {
        timerRunning = false;
        ++*closes;
    }

    // Held as the window holds its dialog.
    std::shared_ptr<CFileTransferProcessDialog> dialog;
    std::shared_ptr<rdgui::IFileTransferSheetParent> window;
    std::wstring title, fileLine, totalLine;
    double fileBar = -1, totalBar = -1;
    int shown = 0, updates = 0;
    bool timerRunning = false;
    // The factory's count: it outlives the view.
    int* closes = nullptr;
};

struct RecordingFactory : rdgui::IFileTransferProcessDialogViewFactory {
    std::shared_ptr<rdgui::IFileTransferProcessDialogView>
    CreateView(const std::shared_ptr<CFileTransferProcessDialog>& dialog,
               const std::shared_ptr<rdgui::IFileTransferSheetParent>& window) override
    {
        auto view = std::make_shared<RecordingView>(dialog);
        view->window = window;
        // Points into the factory, so a close can still be counted after the view is gone. Close
        // dereferences it without a check, so it must be set before the view is handed out.
        view->closes = &closes;
        views.push_back(view);
        return view;
    }
    // Weak on purpose: a strong entry would keep the view alive, and expired() could no longer
    // show that the dialog let go of it.
    std::vector<std::weak_ptr<RecordingView>> views;
    int closes = 0;
};

struct Window : rdgui::IFileTransferSheetParent {
    std::shared_ptr<rdshared::IMessageBox> NewSheet() override { return nullptr; }
};

class CFileTransferProcessDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        rdgui::CMainThreadCall::SetLoop(loop);
        rdgui::IFileTransferProcessDialogViewFactory::Set(factory);
    }
    // CloseDialog only posts the close, so the loop has to run once more while it and the factory
    // are still installed. Dialogs a test has taken out of the list are its own to close.
    void TearDown() override
    {
        for (const auto& dialog : dialogs)
            dialog->CloseDialog();
        loop->RunPending();
        rdgui::IFileTransferProcessDialogViewFactory::Set(nullptr);
        rdgui::CMainThreadCall::SetLoop(nullptr);
    }

    // A shown dialog that measures; its view.
    RecordingView& Started(CFileTransferProcessDialog::eDirectionType direction, int32_t operation)
    {
        auto dialog = CFileTransferProcessDialog::factory(L"Anna", direction, operation, client, window);
        dialog->ShowDialog();
        dialog->StartProgress();
        dialogs.push_back(dialog);
        // The locked pointer is gone on return, so the reference relies on the view being kept
        // elsewhere. It dangles once the posted close has run.
        return *factory->views.back().lock();
    }
    CFileTransferProcessDialog& Dialog() { return *dialogs.back(); }
    // Two refreshes with the given ticks between them: one measurement.
    void Measure(int ticks)
    {
        // Opens the pair; the Refresh after the ticks closes it and does the measuring. With zero
        // ticks no time has passed and nothing is shown. Called in the middle of a pair, the two
        // refreshes would swap roles.
        Dialog().Refresh();
        for (int tick = 0; tick < ticks; ++tick)
            Dialog().OnTimerTick();
        Dialog().Refresh();
    }
    void Progress(uint64_t fileDone, uint64_t fileSize, uint64_t totalDone, uint64_t totalSize)
    {
        // The setters only store values here; the view changes at the next measuring Refresh. Done
        // is set before size, so for a moment the two may belong to different files, which no
        // Refresh sees.
        Dialog().SetFileBytesDone(fileDone);
        Dialog().SetFileSize(fileSize);
        Dialog().SetTotalBytesDone(totalDone);
        Dialog().SetTotalSize(totalSize);
    }

    const std::shared_ptr<rdgui::MainThreadLoop> loop = std::make_shared<rdgui::MainThreadLoop>();
    const std::shared_ptr<RecordingFactory> factory = std::make_shared<RecordingFactory>();
    const std::shared_ptr<rdtest::AbortAskingClient> client = std::make_shared<rdtest::AbortAskingClient>();
    const std::shared_ptr<Window> window = std::make_shared<Window>();
    std::vector<std::shared_ptr<CFileTransferProcessDialog>> dialogs;
};

TEST_F(CFileTransferProcessDialogTest, TheTitleNamesThePartnerByDirectionAndAnUnknownDirectionIsLogged)
{
    const rdtest::LogCapture log;
    EXPECT_EQ(CFileTransferProcessDialog::factory(L"Anna", CFileTransferProcessDialog::DirectionDownload, 0, client)
                  ->GetTitle(),
              L"Copying files from Anna");
    EXPECT_EQ(CFileTransferProcessDialog::factory(L"Anna", CFileTransferProcessDialog::DirectionUpload, 0, client)
                  ->GetTitle(),
              L"Copying files to Anna");
    EXPECT_EQ(CFileTransferProcessDialog::factory(L"A\nnna\u202E", CFileTransferProcessDialog::DirectionRemove, 2,
                                                  client)
                  ->GetTitle(),
              L"Deleting files on A nna");
    // Checked before the unknown direction is tried, because the capture keeps collecting and the
    // later entry would hide a wrong one from the three valid directions.
    EXPECT_EQ(log.Text().find("CFileTransferProcessDialog::factory"), std::string::npos);

    // An unknown direction still yields a usable dialog: the exception is caught and logged inside
    // the factory, the title stays empty and the value 7 is kept as given.
    const auto unknown =
        CFileTransferProcessDialog::factory(L"Anna", CFileTransferProcessDialog::eDirectionType(7), 0, client);
    EXPECT_EQ(unknown->GetTitle(), L"");
    EXPECT_EQ(unknown->GetDirection(), 7);
    EXPECT_NE(log.Text().find("CFileTransferProcessDialog::factory exception"), std::string::npos) << log.Text();
}

TEST(CFileTransferProcessDialogTextTest, BarsAndDurations)
{
    struct Bar {
        uint64_t done, size;
        double percent;
    };
    // One byte too many, 1048577 of 1048576, is capped at 100, and a size of zero gives 0 instead
    // of a division by zero.
    for (const Bar& bar : {Bar{524288, 1048576, 50.0}, Bar{1048577, 1048576, 100.0}, Bar{1048576, 1048576, 100.0},
                           Bar{5, 0, 0.0}, Bar{0, 10, 0.0}, Bar{1, 3, 100.0 / 3}})
        EXPECT_DOUBLE_EQ(CFileTransferProcessDialog::Percent(bar.done, bar.size), bar.percent)
            << bar.done << " of " << bar.size;

    struct Duration {
        uint64_t seconds;
        std::wstring text;
    };
    // Units that are zero are left out, and each unit but the seconds brings its own trailing
    // space, hence "1 min " for 60. For 90061 the parts are 86400 + 3600 + 60 + 1, one of each
    // unit.
    for (const Duration& duration : {
             Duration{0, L""},
             Duration{59, L"59 s"},
             Duration{60, L"1 min "},
             Duration{3600, L"1 h "},
             Duration{90061, L"1 d 1 h 1 min 1 s"},
             Duration{49 * 3600, L"2 d 1 h "},
             Duration{86400, L"1 d "},
             // Days beyond 32 bits are printed in full.
             Duration{86400ull * 5000000000ull + 5, L"5000000000 d 5 s"},
         })
        EXPECT_EQ(CFileTransferProcessDialog::DurationText(duration.seconds), duration.text) << duration.seconds;
}

TEST_F(CFileTransferProcessDialogTest, OnlyEverySecondRefreshAfterATickShowsTheProgress)
{
    RecordingView& view = Started(CFileTransferProcessDialog::DirectionDownload, 0);
    EXPECT_EQ(view.title, L"Copying files from Anna");
    EXPECT_EQ(view.shown, 1);
    EXPECT_TRUE(view.timerRunning);
    // Set before the first Refresh, so the missing update below comes from the pairing and not
    // from missing data.
    Progress(524288, 1048576, 524288, 1048576);

    Dialog().Refresh();
    Dialog().OnTimerTick();
    EXPECT_EQ(view.updates, 0) << "the first Refresh after StartProgress shows nothing";
    Dialog().Refresh();
    EXPECT_EQ(view.updates, 1);
    EXPECT_DOUBLE_EQ(view.fileBar, 50.0);
    EXPECT_DOUBLE_EQ(view.totalBar, 50.0);

    // A pair of refreshes within the same second measures nothing.
    Measure(0);
    EXPECT_EQ(view.updates, 1);
    Measure(1);
    EXPECT_EQ(view.updates, 2);

    // StartProgress begins anew: its first Refresh is skipped again.
    Dialog().StartProgress();
    // A tick alone is not enough: after StartProgress this Refresh only opens a new pair, so the
    // count stays at 2.
    Dialog().OnTimerTick();
    Dialog().Refresh();
    EXPECT_EQ(view.updates, 2);
}

TEST_F(CFileTransferProcessDialogTest, TheLinesGiveSizesSpeedAndRemainingTimes)
{
    Started(CFileTransferProcessDialog::DirectionDownload, 0);
    RecordingView& view = *factory->views.back().lock();
    Dialog().SetFileCount(10);
    Dialog().SetCurrentFileNumber(3);
    Dialog().SetCurrentPath(L"/srv/data/a.bin");

    // 512 kB in two seconds: 256 kB/s, 2 s left of the file and 60 s of the whole.
    Progress(524288, 1048576, 5 * 1048576, 20 * 1048576);
    // The speed is the growth since the last measurement divided by the ticks: 524288 / 2 = 262144
    // bytes a second. The file lacks 524288 bytes, which takes 2 s; the whole lacks 15 * 1048576 =
    // 15728640 bytes, which takes 60 s and is printed as "1 min ".
    Measure(2);
    EXPECT_EQ(view.fileLine, L"Copying /srv/data/a.bin: 512.00 kB of 1.00 MB.   1 min ");
    EXPECT_EQ(view.totalLine, L"Copying file 3 of 10: 5.00 MB of 20.00 MB.   256.00 kB/s  2 s");

    // No bytes since: no speed and no times.
    Measure(1);
    EXPECT_EQ(view.fileLine, L"Copying /srv/data/a.bin: 512.00 kB of 1.00 MB.");
    EXPECT_EQ(view.totalLine, L"Copying file 3 of 10: 5.00 MB of 20.00 MB.");

    // A new, smaller file: the delta wraps and this measurement shows no times either.
    Dialog().SetCurrentFileNumber(4);
    Dialog().SetCurrentPath(L"/srv/data/b\r\nc\u2066.bin");
    // The file count falls from 524288 to 1000, so the unsigned difference becomes a huge number.
    // Taken as growth it would give an absurd speed; the lines must carry neither speed nor time.
    Progress(1000, 4000, 5 * 1048576 + 1000, 20 * 1048576);
    Measure(1);
    // CR and LF each become a space, hence the two spaces, and U+2066 is dropped. Sizes are cut
    // after two decimals, not rounded: 4000 / 1024 = 3.906 is shown as 3.90, while 1000 stays in
    // bytes because it is below 1024.
    EXPECT_EQ(view.fileLine, L"Copying /srv/data/b  c.bin: 1000 Bytes of 3.90 kB.");
    EXPECT_EQ(view.totalLine, L"Copying file 4 of 10: 5.00 MB of 20.00 MB.");
}

TEST_F(CFileTransferProcessDialogTest, MoreDoneThanAnnouncedLeavesNoTimeInsteadOfAWrappedOne)
{
    RecordingView& view = Started(CFileTransferProcessDialog::DirectionUpload, 1);
    Dialog().SetFileCount(1);
    Dialog().SetCurrentFileNumber(1);
    Dialog().SetCurrentPath(L"/home/u/grown.log");
    // 500 bytes in one second with 500 left gives the 1 s expected below.
    Progress(500, 1000, 500, 1000);
    Measure(1);
    EXPECT_EQ(view.fileLine, L"Moving /home/u/grown.log: 500 Bytes of 1000 Bytes.   1 s");

    // The file grew while it was sent.
    Progress(1500, 1000, 1500, 1000);
    // The count grew by 1000, so there is a real speed this time; it is the remainder, 1000 -
    // 1500, that would wrap in unsigned arithmetic. The bars stop at 100 while the lines still
    // give the true 1500 bytes, cut to 1.46 kB.
    Measure(1);
    EXPECT_DOUBLE_EQ(view.fileBar, 100.0);
    EXPECT_DOUBLE_EQ(view.totalBar, 100.0);
    EXPECT_EQ(view.fileLine, L"Moving /home/u/grown.log: 1.46 kB of 1000 Bytes.");
    EXPECT_EQ(view.totalLine, L"Moving file 1 of 1: 1.46 kB of 1000 Bytes.");
}

TEST_F(CFileTransferProcessDialogTest, ARemovalShowsTheFileAndItsFolder)
{
    RecordingView& view = Started(CFileTransferProcessDialog::DirectionRemove, 2);
    // The path is split at its last slash: the name goes to the first line and the folder to the
    // second. No sizes are set for a removal, so the file bar is set to 0, which differs from the
    // view's initial -1.
    Dialog().SetCurrentPath(L"/home/u/docs/a.txt");
    Measure(1);
    EXPECT_EQ(view.title, L"Deleting files on Anna");
    EXPECT_EQ(view.fileLine, L"Deleting a.txt.");
    EXPECT_EQ(view.totalLine, L"In the folder /home/u/docs.");
    EXPECT_DOUBLE_EQ(view.fileBar, 0.0);
}

TEST_F(CFileTransferProcessDialogTest, TheAbortButtonAsksTheClientWhileItExists)
{
    Started(CFileTransferProcessDialog::DirectionDownload, 0);
    Dialog().OnCancelButton();
    EXPECT_EQ(client->asked, std::vector<bool>{false});

    // The client is a temporary that nobody else holds, so it is gone once the factory returns, as
    // the dialog does not keep it alive. The button must then do nothing, and the fixture's client
    // must not be asked in its place.
    auto orphan = CFileTransferProcessDialog::factory(L"Anna", CFileTransferProcessDialog::DirectionDownload, 0,
                                                      std::make_shared<rdtest::AbortAskingClient>());
    orphan->OnCancelButton();
    EXPECT_EQ(client->asked.size(), 1u);
}

TEST_F(CFileTransferProcessDialogTest, TheWindowIsMadeOnceAndClosedAndReleasedAfterCloseDialog)
{
    RecordingView& view = Started(CFileTransferProcessDialog::DirectionDownload, 0);
    EXPECT_EQ(view.window, window) << "the view is told which window it blocks";
    // A second ShowDialog shows the existing window again instead of asking the factory for
    // another one.
    Dialog().ShowDialog();
    ASSERT_EQ(factory->views.size(), 1u);
    EXPECT_EQ(view.shown, 2);
    EXPECT_EQ(Dialog().GetSheetParent().get(), &view);

    std::weak_ptr<CFileTransferProcessDialog> dialog = dialogs.back();
    // Leaves the view as the holder of the dialog, so the later expiry proves that closing the
    // view releases both.
    dialogs.clear();
    dialog.lock()->CloseDialog();
    EXPECT_EQ(factory->closes, 0) << "the close is posted to the main thread";
    EXPECT_EQ(dialog.lock()->GetSheetParent(), nullptr);
    // A full pair with a tick, which would have shown an update on an open dialog. The view still
    // exists here because its close is only queued, so reading its counter is valid.
    dialog.lock()->Refresh();
    dialog.lock()->OnTimerTick();
    dialog.lock()->Refresh();
    EXPECT_EQ(view.updates, 0) << "a closed dialog shows nothing more";

    loop->RunPending();
    // From here on the view reference is dangling; only the factory's count and the weak pointers
    // may be used.
    EXPECT_EQ(factory->closes, 1);
    EXPECT_TRUE(factory->views.back().expired());
    EXPECT_TRUE(dialog.expired()) << "the view's hold on the dialog goes with it";
}

TEST_F(CFileTransferProcessDialogTest, WithoutAViewFactoryNothingIsShown)
{
    rdgui::IFileTransferProcessDialogViewFactory::Set(nullptr);
    auto dialog =
        CFileTransferProcessDialog::factory(L"Anna", CFileTransferProcessDialog::DirectionDownload, 0, client);
    dialog->ShowDialog();
    dialog->StartProgress();
    dialog->Refresh();
    dialog->OnTimerTick();
    dialog->Refresh();
    EXPECT_EQ(dialog->GetSheetParent(), nullptr);
    dialog->CloseDialog();
    // With no view there is nothing to close, so CloseDialog must not post anything to the loop
    // either.
    EXPECT_EQ(loop->RunPending(), 0u);
}

} // namespace
} // namespace cfiletransferprocessdialogtest
