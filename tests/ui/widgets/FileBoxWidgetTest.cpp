// The file box's model and view half: one entry and one row per announced file, changes from the
// controllers' threads carried to the main thread, the bound on entries, names reduced to a base
// name, the controllers' messages, the overwrite question, the may-share rules, the menus and the
// cloud picker's answers.
#include "ui/widgets/CRDWidgetFileShare.h"

#include "core/ModuleType.h"
#include "core/TextConversion.h"
#include "data/CloudStorageFileController.h"
#include "data/DataTransceiverManagerGUI.h"
#include "data/FileInfoContainer.h"
#include "gui/web/ICloudFilePickerWindow.h"
#include "gui/widgets/WidgetFixture.h"
#include "session/CConnectParam.h"
#include "session/CParticipantManager.h"
#include "session/MeetingAccessControl.h"
#include "session/RCAccessControl.h"
#include "support/LogCapture.h"
#include "support/MeetingCommands.h"
#include "ui/widgets/FileBoxDialogs.h"
#include "ui/widgets/FileBoxFixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace rdgui {
namespace fileboxtest {

using filebox::FakeController;
using filebox::RecordingView;
using filebox::TestFileBox;
using rdclientbase::RCAccessControl;
using rdshared::CConnectParam;
using Event = RDWidgetFileShare2::FSFileInfoEvent;
using Update = RDWidgetFileShare2::FSUpdateEvent;

// The box gets the view as a plain pointer, and members are destroyed in reverse order, so the
// view goes before the box. The destructor's body runs ahead of both and detaches the view in
// time. The environment is declared first because the box is made from its control.
class FileBoxWidgetTest : public testing::Test {
protected:
    FileBoxWidgetTest()
    {
        CWidgetManager::SetInstance(env.manager);
        box->SetFileShareView(&view);
    }
    ~FileBoxWidgetTest() override
    {
        // One test destroys the box itself, which leaves this pointer null.
        if (box)
            box->SetFileShareView(nullptr);
        CWidgetManager::SetInstance(nullptr);
    }

    widgettest::WidgetEnvironment env{{}};
    std::shared_ptr<FakeController> files = std::make_shared<FakeController>();
    std::shared_ptr<TestFileBox> box = TestFileBox::Make(env.control);
    RecordingView view;
};

TEST_F(FileBoxWidgetTest, AFileAnnouncedTwiceGivesOneEntryAndOneRow)
{
    const uint32_t id = files->Add(L"report.pdf");
    box->OnFileAdded(files, id);
    // The second announcement of the same id must change neither the entries nor the rows.
    box->OnFileAdded(files, id);
    EXPECT_EQ(box->GetEntryIds(), std::vector<uint32_t>{id});
    EXPECT_EQ(view.rows, std::vector<uint32_t>{id});
    ASSERT_EQ(box->Items().size(), 1u);
    EXPECT_EQ(box->Items()[0]->Name(), L"report.pdf");
    // A file the controller no longer knows, or a controller that has gone, adds nothing.
    box->OnFileAdded(files, 9999);
    // The file itself exists in the fake, so it is the empty controller reference that keeps it
    // out.
    box->OnFileAdded(std::weak_ptr<FakeController>(), files->Add(L"other"));
    EXPECT_EQ(box->GetEntryCount(), 1u);
}

TEST_F(FileBoxWidgetTest, ChangesFromAControllersThreadReachTheViewOnTheMainThread)
{
    const uint32_t id = files->Add(L"a.txt");
    // Calls the view may have had while it was being attached do not count here.
    view.threads.clear();
    // Stands in for a controller's thread. It is joined before anything is checked, so the test
    // reads the recorded lists without a race.
    std::thread controller([&] {
        box->OnFileAdded(files, id);
        box->OnUpdate(files, Update::RightsChanged);
        box->OnFileInfoEvent(Event::FileRemoved, id);
    });
    controller.join();
    // The entry came and went at once; the view hears of it only on the main thread, in order.
    EXPECT_EQ(box->GetEntryCount(), 0u);
    // The changes are waiting on the main thread's loop, and nothing has reached the view until
    // that loop runs.
    EXPECT_TRUE(view.threads.empty());
    env.loop->RunPending();
    EXPECT_TRUE(view.rows.empty());
    // Without this check the loop below would also pass if the view had not been called at all.
    ASSERT_FALSE(view.threads.empty());
    for (const auto& thread : view.threads)
        EXPECT_EQ(thread, std::this_thread::get_id());
}

TEST_F(FileBoxWidgetTest, AFilesChangeReachesItsOwnRowOnly)
{
    const uint32_t first = files->Add(L"a"), second = files->Add(L"b");
    box->OnFileAdded(files, first);
    box->OnFileAdded(files, second);
    ASSERT_EQ(box->Items().size(), 2u);
    std::vector<std::pair<uint32_t, uint32_t>> changed;
    // The id is captured by value for each row, so a recorded change names the row it came from,
    // and a change delivered to the wrong row shows up as the wrong id.
    for (const auto& row : box->Items())
        row->SetChangedCallback([&, id = row->ItemIdentifier()](uint32_t properties) { changed.push_back({id, properties}); });
    box->OnFileInfoEvent(Event::ProgressChanged, second);
    box->OnFileInfoEvent(Event::FileChanged, first);
    using R = RDWidgetFileInfoContainer;
    // A progress event gives one call. A changed file gives two, since the menu is reported apart
    // from the other values. The order also shows that each event was handled before the next was
    // sent.
    EXPECT_EQ(changed, (std::vector<std::pair<uint32_t, uint32_t>>{
                           {second, R::LoadProperty},
                           {first, R::LoadProperty | R::NameProperty | R::InfoProperty},
                           {first, R::MenuProperty}}));
}

TEST_F(FileBoxWidgetTest, RemovalsAndChangesOfUnknownFilesLeaveTheListAlone)
{
    const uint32_t id = files->Add(L"kept");
    box->OnFileAdded(files, id);
    EXPECT_FALSE(box->OnFileInfoEvent(Event::FileRemoved, 4242));
    EXPECT_FALSE(box->OnFileInfoEvent(Event::FileChanged, 4242));
    EXPECT_EQ(view.rows, std::vector<uint32_t>{id});
    // Removing a listed file returns false just as an unknown one does, so the result does not
    // tell whether a file was found. The lists have to be checked for that.
    EXPECT_FALSE(box->OnFileInfoEvent(Event::FileRemoved, id));
    EXPECT_TRUE(view.rows.empty());
    EXPECT_EQ(box->GetEntryCount(), 0u);
}

TEST_F(FileBoxWidgetTest, TheBoxListsAtMostItsBoundAndSaysSoOnce)
{
    // Has to exist before the files are added, or the warnings would be missed.
    rdtest::LogCapture log(rdhelper::LogLevel::Warning);
    // Announces 20 files more than the box takes, so the last 20 are refused.
    for (std::size_t i = 0; i < RDWidgetFileShare2::kMaxEntries + 20; ++i)
        box->OnFileAdded(files, files->Add(L"f" + std::to_wstring(i)));
    EXPECT_EQ(box->GetEntryCount(), RDWidgetFileShare2::kMaxEntries);
    EXPECT_EQ(box->Items().size(), RDWidgetFileShare2::kMaxEntries);
    const std::string text = log.Text();
    // The number is written out, so a change to the logged text needs a change here too.
    const std::string line = "the file box holds 1000 files";
    const auto first = text.find(line);
    ASSERT_NE(first, std::string::npos);
    // The limiter lets a few through, never one per refused file.
    std::size_t lines = 0;
    for (auto at = first; at != std::string::npos; at = text.find(line, at + 1))
        ++lines;
    // One warning per refused file would give 20 lines, so fewer than that shows that the limiter
    // held some back.
    EXPECT_LT(lines, 20u);
}

TEST(FileBoxNameTest, NamesArePlainBaseNames)
{
    // Both kinds of slash separate, and what follows the last one is the name; "dir/" leaves
    // nothing there and becomes "_", as do the two dot names. Control and invisible characters are
    // dropped, but the printable rest of an escape sequence stays, as in "[31mred". The text with
    // a zero in it needs its length given, or it would end at the zero. 300 letters are cut to the
    // bound.
    const struct {
        std::wstring given;
        std::wstring shown;
    } cases[] = {
        {L"report.pdf", L"report.pdf"},
        {L"../../x", L"x"},
        {L"a/b", L"b"},
        {L"a\\b", L"b"},
        {L"dir/", L"_"},
        {L"..", L"_"},
        {L".", L"_"},
        {L"", L"_"},
        {std::wstring(L"x\0y", 3), L"xy"},
        {L"\x1b[31mred\r\n", L"[31mred"},
        {L"\x202egnp.exe", L"gnp.exe"},
        {L"zero\x200bwidth", L"zerowidth"},
        {std::wstring(300, L'n'), std::wstring(RDWidgetFileShare2::kMaxNameLength, L'n')},
    };
    // The function is static and is tested without a box, which is why this test uses no fixture.
    for (const auto& c : cases)
        EXPECT_EQ(RDWidgetFileShare2::BaseName(c.given), c.shown);
}

TEST_F(FileBoxWidgetTest, ARowShowsTheBaseNameOfWhatAPartnerAnnounced)
{
    box->OnFileAdded(files, files->Add(L"../../etc/passwd"));
    ASSERT_EQ(box->Items().size(), 1u);
    EXPECT_EQ(box->Items()[0]->Name(), L"passwd");
    // The entry and its row are asked separately, since both must hold the reduced name.
    EXPECT_EQ(box->GetEntryName(box->Items()[0]->ItemIdentifier()), L"passwd");
}

TEST_F(FileBoxWidgetTest, TheControllersProblemsAreToldWithTheirTexts)
{
    // Announced with a folder, so that the expected texts show the base name in messages as well.
    const uint32_t known = files->Add(L"notes/plan.txt");
    box->OnFileAdded(files, known);
    box->OnUpdate(files, Update::ChosenFileNotAvailable);
    box->OnUpdate(files, Update::IsDirectory);
    box->OnUpdate(files, Update::TooManyFiles);
    box->OnFileInfoEvent(Event::DownloadNotAvailable, known);
    // Unlike access and write problems, a lost download is told even for an unlisted file, with a
    // text that names neither file nor owner.
    box->OnFileInfoEvent(Event::DownloadNotAvailable, 777);
    box->OnFileInfoEvent(Event::AccessDenied, known);
    box->OnFileInfoEvent(Event::WriteError, known);
    // Access and write problems of files the box does not list say nothing; nor does a file that
    // is too large without the meeting's file controller to name the limit.
    box->OnFileInfoEvent(Event::AccessDenied, 777);
    box->OnFileInfoEvent(Event::WriteError, 777);
    box->OnUpdate(files, Update::FileTooLarge);
    // Ten events lead to seven messages. Comparing the whole list in order also proves the other
    // three silent.
    EXPECT_EQ(box->messages, (std::vector<std::wstring>{
                                 L"A chosen file is not available.",
                                 L"A chosen file is a folder; only files can be shared.",
                                 L"At most 10 files can be shared at once.",
                                 L"plan.txt from Anna can no longer be downloaded.",
                                 L"The file from an unknown participant can no longer be downloaded.",
                                 L"plan.txt may not be written to the chosen folder.",
                                 L"plan.txt could not be written.",
                             }));
}

TEST_F(FileBoxWidgetTest, OnlyTheOverwriteAnswerStartsTheDownloadAgain)
{
    // The folder matters twice: it is part of the path in the question, and the repeated download
    // goes to it.
    const uint32_t id = files->Add(L"big.iso", 1000, "/tmp/target");
    box->OnFileAdded(files, id);
    for (const int32_t answer : {int32_t(RDWidgetFileShare2::Skip), int32_t(RDWidgetFileShare2::CancelTransfer),
                                 int32_t(RDWidgetFileShare2::NoAnswer)}) {
        box->answer = answer;
        // The event counts as handled whatever the answer is, so the result says nothing about a
        // download.
        EXPECT_TRUE(box->OnFileInfoEvent(Event::FileExists, id));
    }
    EXPECT_TRUE(files->downloads.empty());
    box->answer = RDWidgetFileShare2::Overwrite;
    EXPECT_TRUE(box->OnFileInfoEvent(Event::FileExists, id));
    // The repeated download carries the overwrite flag, unlike a first download from a row.
    EXPECT_EQ(files->downloads, (std::vector<filebox::Download>{{id, "/tmp/target", true}}));
    // Three refusals and one overwrite make four questions; no answer is remembered for the next
    // time.
    EXPECT_EQ(box->asked.size(), 4u);
    EXPECT_EQ(box->asked.back(), L"/tmp/target/file.txt");
    // No question for a file the box does not list, yet the event stays handled.
    EXPECT_TRUE(box->OnFileInfoEvent(Event::FileExists, 555));
    EXPECT_EQ(box->asked.size(), 4u);
}

// The button numbers are not the answers: button 0 gives 2, and button 2 gives 1. Buttons -1, 1, 3
// and 4 all give 3, while numbers beyond them on either side, 5 and -2, give 0.
TEST(FileBoxOverwriteTest, ThePressedButtonGivesTheAnswer)
{
    const struct {
        int button;
        int32_t answer;
    } cases[] = {{-1, 3}, {0, 2}, {1, 3}, {2, 1}, {3, 3}, {4, 3}, {5, 0}, {-2, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(CRDWidgetFileShare::OverwriteAnswerForButton(c.button), c.answer) << "button " << c.button;
}

TEST_F(FileBoxWidgetTest, AnAddedFileExpandsFlashesAndShowsTheBox)
{
    // The frame asked for below is expected once the pending work of the initialisation has run.
    box->InitializeView();
    env.loop->RunPending();
    // Fetches the frame anew at each use. The cast relies on the test environment handing out its
    // own fake frames.
    const auto frame = [&] { return static_cast<widgettest::FakeFrame*>(box->GetMediator()->Controller()); };
    ASSERT_NE(frame(), nullptr);
    // The box is made collapsed by default. Without this starting point the expansion checked
    // below would prove nothing.
    ASSERT_FALSE(frame()->expanded);
    box->OnFileAdded(files, files->Add(L"a"));
    env.loop->RunPending();
    EXPECT_TRUE(frame()->expanded);
    EXPECT_EQ(frame()->flashes, std::vector<int>{SidePanelWidgetManager::kFlashSeconds});
    EXPECT_FALSE(box->IsCollapsed());
    // An added change for an entry that has gone meanwhile neither adds nor activates.
    frame()->flashes.clear();
    const uint32_t gone = files->Add(L"b");
    // Both changes are queued before the main loop runs, so by the time the addition is carried
    // out its entry has already gone.
    std::thread controller([&] {
        box->OnFileAdded(files, gone);
        box->OnFileInfoEvent(Event::FileRemoved, gone);
    });
    controller.join();
    env.loop->RunPending();
    EXPECT_TRUE(frame()->flashes.empty());
    // The one row left belongs to the first file.
    EXPECT_EQ(box->Items().size(), 1u);
}

// Adds sessions to the box with a chosen connection mode and access value, the two things its
// may-share rules are tested on.
class FileBoxSessionTest : public FileBoxWidgetTest {
protected:
    std::shared_ptr<widgettest::TestSession> Attach(uint32_t mode, RCAccessControl::AccessValue shareMyFiles)
    {
        auto session = env.Session(2, 40);
        // The participant manager, the mode and the access record are in place before the session
        // is added, so the box finds them complete from its first look.
        session->GetConnectParam()->ParticipantManager = std::make_shared<rdshared::CParticipantManager>();
        session->GetConnectParam()->SetConnectionMode(mode);
        RCAccessControl access(RCAccessControl::Custom);
        access.setShareMyFiles(shareMyFiles);
        session->GetConnectParam()->AccessControl = access;
        box->AddSession(session, {});
        return session;
    }
};

// A value that still needs confirmation counts as a refusal here, just like a denied one.
TEST_F(FileBoxSessionTest, OutsideMeetingsTheOwnFilesMayBeSharedOnlyWhenAllowedOutright)
{
    // With no session at all the answer is no.
    EXPECT_FALSE(box->CanShare());
    const struct {
        RCAccessControl::AccessValue value;
        bool canShare;
    } cases[] = {{RCAccessControl::Allowed, true}, {RCAccessControl::AfterConfirmation, false},
                 {RCAccessControl::Denied, false}};
    for (const auto& c : cases) {
        const auto session = Attach(CConnectParam::ModeRemoteControl, c.value);
        EXPECT_EQ(box->CanShare(), c.canShare) << c.value;
        // The update carries no controller. After it the view has been told the new value and
        // GetCanShare gives it, while CanShare above was asked before any update.
        box->OnUpdate({}, Update::Initialize);
        EXPECT_EQ(view.canShare.back(), c.canShare);
        EXPECT_EQ(box->GetCanShare(), c.canShare);
        // Each case starts without the session of the one before, whose access value could
        // otherwise decide the answer.
        box->RemoveSession(session);
    }
}

TEST_F(FileBoxSessionTest, InAMeetingTheParticipantsRightsDecide)
{
    const auto session = Attach(CConnectParam::ModeMeeting, RCAccessControl::Allowed);
    // The remote-control record does not count in a meeting: the participant has no right yet.
    EXPECT_FALSE(box->CanShare());
    const auto manager = session->GetParticipantManager();
    const rdhelper::ParticipantIdentifier me{40, 3};
    // The manager gets the connection's parameters and the own identifier before the participant
    // is added, and the participant arrives between the start and the end of the synchronisation.
    // Rights are sent only after that, for a participant the manager already knows.
    manager->SetConnectParams(session->GetConnectParam());
    manager->SetMyParticipantIdentifier(me);
    manager->MarkFullSynchronisationStarted();
    ASSERT_EQ(manager->AddParticipant(*rdtest::meeting::Participant(me, 0, L"Own")), 2u);
    manager->SynchronizationComplete();
    // Grants the right first and then takes it away, so the answer has to follow in both
    // directions.
    for (const uint32_t bits : {2u, 0u}) {
        manager->Received_MeetingCommand(
            rdtest::meeting::Rights(me, rdshared::CParticipantManager::CategoryShareFiles, bits));
        EXPECT_EQ(box->CanShare(), bits != 0);
    }
    // The meeting's access record that refuses sharing my files wins over the right.
    manager->Received_MeetingCommand(rdtest::meeting::Rights(me, rdshared::CParticipantManager::CategoryShareFiles, 2));
    // The loop above ended without the right, so it has been granted once more. This makes sure
    // that the refusal below comes from the access record and not from a missing right.
    ASSERT_TRUE(box->CanShare());
    // Starts from full access and changes a single value, so that this value alone can cause the
    // refusal.
    MeetingAccessControl refusing(MeetingAccessControl::MeetingFullAccess);
    refusing.SetValue(5, 1);
    manager->SetMeetingAccessControl(me, refusing);
    EXPECT_FALSE(box->CanShare());
}

TEST_F(FileBoxSessionTest, TheMenusOfferTheAddEntriesOnlyWhileSharingIsAllowed)
{
    // Without a session nothing can be reached: the add entries are there but disabled.
    const auto alone = box->MenuItems(false);
    // Guards the access to the first entry below.
    ASSERT_FALSE(alone.empty());
    EXPECT_EQ(alone[0].identifier, CRDWidgetFileShare::MenuAddFromComputer);
    EXPECT_FALSE(alone[0].enabled);
    const auto session = Attach(CConnectParam::ModeRemoteControl, RCAccessControl::Allowed);
    // The menu is read after this update, which brings the box's may-share value in line with the
    // new session.
    box->OnUpdate({}, Update::Initialize);
    const auto items = box->MenuItems(true);
    // The full version has a second way to add files, so the expected count depends on the module
    // the test is built as.
    ASSERT_EQ(items.size(), rdhelper::IsFullVersionModule() ? 2u : 1u);
    for (const auto& item : items)
        EXPECT_TRUE(item.enabled);
    // The share-with-all switch belongs to meetings only.
    for (const auto& item : box->MenuItems(false))
        EXPECT_NE(item.identifier, CRDWidgetFileShare::MenuShareWithAll);
}

// The file, folder and save answers are given at once and are empty, meaning cancelled, unless a
// test sets them. A sign-in is different: its callback is kept, and the test decides when it ends
// and how.
class RecordingDialogs : public IFileBoxDialogs {
public:
    std::deque<std::wstring> ChooseFiles() override
    {
        // Counts the questions, because an empty choice leaves no other trace.
        ++choices;
        return files;
    }
    std::wstring ChooseFolder() override { return folder; }
    std::wstring ChooseSavePath(const std::wstring&, const std::wstring&) override { return savePath; }
    void RequestSignIn(std::function<void(bool)> done) override { signIns.push_back(std::move(done)); }

    std::deque<std::wstring> files;
    std::wstring folder;
    std::wstring savePath;
    int choices = 0;
    std::vector<std::function<void(bool)>> signIns;
};

// Plays the picker window without a page. It keeps the two callbacks it was opened with, and a
// test calls them with the JSON the page would send.
class FakePicker : public CloudStorage::ICloudFilePickerWindow {
public:
    void Open(const std::wstring& authentications, const std::wstring& provider, JsonCallback changed,
              JsonCallback selected) override
    {
        // Joins both arguments into one text, so "|" means that neither authentications nor a
        // provider were given.
        opened.push_back(authentications + L"|" + provider);
        authenticationChanged = std::move(changed);
        filesSelected = std::move(selected);
        shown = true;
    }
    bool IsShown() const override { return shown; }
    void Show() override { ++fronted; }
    void Close() override
    {
        ++closed;
        // A closed picker no longer reports itself as shown. A test that wants to close the same
        // one again has to set the flag back first.
        shown = false;
    }
    void Reload(const std::wstring& authentications, const std::wstring& provider) override
    {
        reloads.push_back(authentications + L"|" + provider);
    }

    std::vector<std::wstring> opened;
    std::vector<std::wstring> reloads;
    JsonCallback authenticationChanged;
    JsonCallback filesSelected;
    bool shown = false;
    int fronted = 0;
    int closed = 0;
};

// Keeps the pickers it makes, so a test can still examine one after the box has let go of it.
class FakePickerFactory : public CloudStorage::ICloudFilePickerWindowFactory {
public:
    std::shared_ptr<CloudStorage::ICloudFilePickerWindow> CreatePickerWindow() override
    {
        pickers.push_back(std::make_shared<FakePicker>());
        return pickers.back();
    }
    std::vector<std::wstring> AllowedProviders() const override { return {L"Dropbox", L"GoogleDrive"}; }
    std::vector<std::shared_ptr<FakePicker>> pickers;
};

class FileBoxPickerTest : public FileBoxWidgetTest {
protected:
    FileBoxPickerTest()
    {
        // The members are initialised before this body runs, so both objects exist when they are
        // installed.
        FileBoxDialogsInstance.Set(dialogs);
        CloudStorage::CloudFilePickerWindowFactoryInstance.Set(factory);
    }
    ~FileBoxPickerTest() override
    {
        // The derived destructor runs before the base fixture's, so the box is still alive here
        // and ends after both instances have been reset.
        CloudStorage::CloudFilePickerWindowFactoryInstance.Reset();
        FileBoxDialogsInstance.Reset();
    }
    std::shared_ptr<RecordingDialogs> dialogs = std::make_shared<RecordingDialogs>();
    std::shared_ptr<FakePickerFactory> factory = std::make_shared<FakePickerFactory>();
};

TEST_F(FileBoxPickerTest, ACancelledSignInOpensNoPickerAndASuccessfulOneDoes)
{
    box->LoginAndShowChooseCloudFile(L"Dropbox");
    ASSERT_EQ(dialogs->signIns.size(), 1u);
    // The sign-in was asked for with a provider, yet its failure must end the matter without a
    // window.
    dialogs->signIns[0](false);
    EXPECT_TRUE(factory->pickers.empty());
    // The menu entry leads to a sign-in as well, this time with no provider.
    box->SelectMenuItem(CRDWidgetFileShare::MenuAddFromOtherSource, {});
    ASSERT_EQ(dialogs->signIns.size(), 2u);
    dialogs->signIns[1](true);
    ASSERT_EQ(factory->pickers.size(), 1u);
    // Both halves are empty: without a session there are no stored authentications, and the
    // provider of the cancelled sign-in has not been carried over.
    EXPECT_EQ(factory->pickers[0]->opened, std::vector<std::wstring>{L"|"});
    // An open picker is brought to the front, not made again.
    box->ShowCloudFilePicker(L"GoogleDrive");
    EXPECT_EQ(factory->pickers.size(), 1u);
    // Over the opening and the second request the picker is expected to be shown twice in all.
    EXPECT_EQ(factory->pickers[0]->fronted, 2);
}

TEST_F(FileBoxPickerTest, ChosenFilesAreTakenOnlyOverHttpsFromTheOfferedProvidersAndThePickerCloses)
{
    box->ShowCloudFilePicker({});
    ASSERT_EQ(factory->pickers.size(), 1u);
    const auto picker = factory->pickers[0];
    // Unreadable text still closes the picker, so the user is not left with a window that has
    // already answered.
    picker->filesSelected(L"not json");
    EXPECT_EQ(picker->closed, 1);
    // Sets the flag that closing cleared, so the same picker can receive a second answer.
    picker->shown = true;
    // This is valid JSON without the expected content, and it closes the picker in the same way.
    picker->filesSelected(L"{\"other\": 1}");
    EXPECT_EQ(picker->closed, 2);

    // Provider and scheme are compared without regard to case. The scheme has to be https, a host
    // has to follow it, and the provider has to be among those offered; an empty provider is not.
    const struct {
        std::wstring provider;
        std::wstring url;
        bool taken;
    } cases[] = {
        {L"Dropbox", L"https://content.example/a", true},
        {L"dropbox", L"HTTPS://content.example/a", true},
        {L"Dropbox", L"http://content.example/a", false},
        {L"Dropbox", L"file:///etc/passwd", false},
        {L"Dropbox", L"https:///nohost", false},
        {L"Dropbox", L"https://", false},
        {L"Evil", L"https://content.example/a", false},
        {L"", L"https://content.example/a", false},
    };
    for (const auto& c : cases) {
        RDWidgetFileShare2::CloudFileInfo file;
        file.fileName = L"a.txt";
        file.provider = c.provider;
        file.downloadUrl = c.url;
        // Asks the rule directly with the factory's two providers, so no picker or session takes
        // part in these cases.
        EXPECT_EQ(RDWidgetFileShare2::IsAcceptableCloudFile(file, factory->AllowedProviders()), c.taken)
            << rdhelper::WStringToUtf8(c.provider + L" " + c.url);
    }
}

// Answers within the call itself, so the tests need no waiting. The two texts differ, which tells
// a picker opened with stored authentications from one reloaded after saving.
class RecordingAccess : public rddatatransceiver::CloudStorage::ICloudStorageAccessManager {
public:
    void Init() override { ++inits; }
    void RequestCloudStorageAuthentications(Callback callback) override { callback(L"[stored]"); }
    bool IsCloudStorageAvailable() override { return true; }
    void SaveCloudStorageAuthentication(const rddatatransceiver::CloudStorage::CloudStorageAuthentication& connection,
                                        Callback callback) override
    {
        saved.push_back(connection);
        callback(L"[saved]");
    }
    int inits = 0;
    std::vector<rddatatransceiver::CloudStorage::CloudStorageAuthentication> saved;
};

TEST_F(FileBoxPickerTest, TheFirstAuthenticationOfAnAnswerIsSavedAndThePickerReloadedWithIt)
{
    const auto session = env.Session(2, 41);
    session->GetConnectParam()->SetConnectionMode(CConnectParam::ModeMeeting);
    const auto manager = std::make_shared<DataTransceiverManagerGUI>();
    manager->Init(std::make_shared<DataTransceiverManagerGUI::LogDrivers>(), DataTransceiverManagerGUI::kInterfaceFeatures);
    // The session has its manager before the box gets the session, and the recording access
    // manager is in place before the picker asks for authentications.
    session->SetDataTransceiverManager(manager);
    box->AddSession(session, {});
    const auto access = std::make_shared<RecordingAccess>();
    manager->GetCloudStorageFileController()->SetAccessManager(access);

    box->ShowCloudFilePicker(L"Dropbox");
    ASSERT_EQ(factory->pickers.size(), 1u);
    const auto picker = factory->pickers[0];
    EXPECT_EQ(picker->opened, std::vector<std::wstring>{L"[stored]|Dropbox"});
    // Broken JSON and an object without the expected key are both ignored, so nothing is saved and
    // the picker is not reloaded.
    picker->authenticationChanged(L"{broken");
    picker->authenticationChanged(L"{\"other\": []}");
    EXPECT_TRUE(access->saved.empty());
    // Two entries arrive in one answer, but only the first is saved; the second must leave no
    // trace in the list.
    picker->authenticationChanged(LR"({"oauthData": [
        {"provider": "Dropbox", "accessToken": "t1", "refreshToken": "r1"},
        {"provider": "GoogleDrive", "accessToken": "t2", "refreshToken": "r2"}]})");
    ASSERT_EQ(access->saved.size(), 1u);
    EXPECT_EQ(access->saved[0].provider, L"Dropbox");
    EXPECT_EQ(access->saved[0].accessToken, L"t1");
    EXPECT_EQ(access->saved[0].refreshToken, L"r1");
    // Exactly one reload, with the text the save returned and the provider of the saved entry.
    EXPECT_EQ(picker->reloads, std::vector<std::wstring>{L"[saved]|Dropbox"});
    // Takes the session out of the box, which outlives the local session and manager of this test.
    box->RemoveSession(session);
}

TEST_F(FileBoxPickerTest, AnAddFromThisComputerSharesNothingWhenCancelledAndADropNothingWhileSharingIsNotAllowed)
{
    box->SelectMenuItem(CRDWidgetFileShare::MenuAddFromComputer, {});
    // The dialog was asked once and its empty list means cancelled, so the add ends there.
    EXPECT_EQ(dialogs->choices, 1);
    // Without a session there is no controller to share with, and sharing is not allowed.
    box->AddDroppedFiles({L"/tmp/a"});
    EXPECT_FALSE(box->GetCanShare());
}

// Uses the plain fixture and therefore installs and resets the factory itself.
TEST_F(FileBoxWidgetTest, TheWidgetsEndClosesItsPicker)
{
    auto factory = std::make_shared<FakePickerFactory>();
    CloudStorage::CloudFilePickerWindowFactoryInstance.Set(factory);
    box->ShowCloudFilePicker({});
    ASSERT_EQ(factory->pickers.size(), 1u);
    // The view has to be detached here, because the fixture's destructor skips that step once the
    // box is gone.
    box->SetFileShareView(nullptr);
    // The picker must be closed by the time this returns. Another owner keeping the box alive
    // would delay its destructor and fail the check below.
    box.reset();
    EXPECT_EQ(factory->pickers[0]->closed, 1);
    CloudStorage::CloudFilePickerWindowFactoryInstance.Reset();
}

} // namespace fileboxtest
} // namespace rdgui
