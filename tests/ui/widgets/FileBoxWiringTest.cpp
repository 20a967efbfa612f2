// The interface's data-transceiver manager and the file box: the features it makes, which sessions
// get their file box wired to the controllers, a file box that becomes ready later or opens after
// the session started, a second wiring
// that replaces the first, and the file-box instance's limit for one shared file.
#include "data/DataTransceiverManagerGUI.h"

#include "core/BCommand.h"
#include "data/CloudFileListCommands.h"
#include "data/CloudStorageFileController.h"
#include "data/CloudStorageFileInfo.h"
#include "data/DTFileController.h"
#include "data/DataTransceiverFileBox.h"
#include "data/IDataTransceiverInstanceFileBox.h"
#include "gui/host/CServerThreadInfo.h"
#include "gui/web/ICloudFilePickerWindow.h"
#include "gui/widgets/WidgetFixture.h"
#include "session/RCAccessControl.h"
#include "session/CConnectParam.h"
#include "session/CParticipantManager.h"
#include "session/CPseudoSocket.h"
#include "support/MeetingCommands.h"
#include "support/ScratchFolder.h"
#include "ui/widgets/FileBoxFixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <list>
#include <memory>
#include <string>

namespace rdgui {
namespace fileboxwiringtest {

using filebox::TestFileBox;
using rdhelper::ParticipantIdentifier;
using rdshared::CConnectParam;
using Update = RDWidgetFileShare2::FSUpdateEvent;

constexpr uint32_t kSessionId = 50;
// Both identifiers carry session number 50 and differ in their second part alone, 7 for this side
// and 8 for the partner.
constexpr ParticipantIdentifier kOwn{kSessionId, 7};
constexpr ParticipantIdentifier kPartner{kSessionId, 8};

// A test usually runs MakeSession, then OpenFileBox, then PartnerInit, and reads the wiring off
// with Reports. The manager under test is a member that MakeSession hands to the session, so a
// test wanting a new one must replace the member before calling MakeSession.
class FileBoxWiringTest : public testing::Test {
protected:
    // The widget manager and the file box's widget class have to be in place before a box is
    // requested. The registered factory returns a TestFileBox, which is what lets OpenFileBox cast
    // its result and the tests read the box's messages and entries.
    FileBoxWiringTest()
    {
        CWidgetManager::SetInstance(env.manager);
        WidgetClassRegistry::Instance().Register(RDWidgetFileShare2::kWidgetType,
                                                 [](const auto& control, const auto&, bool collapsed) {
                                                     return TestFileBox::Make(control, collapsed);
                                                 });
    }
    // Undoes the constructor's work in reverse. The session leaves its widgets while the widget
    // manager is still installed and the class still registered.
    ~FileBoxWiringTest() override
    {
        // A test that makes its own session leaves this pointer null, and then there is nothing to
        // detach.
        if (session)
            env.manager->RemoveSessionFromWidgets(CWidgetManager::kAllTypes, session);
        WidgetClassRegistry::Instance().Unregister(RDWidgetFileShare2::kWidgetType);
        CWidgetManager::SetInstance(nullptr);
    }

    // A session of the mode with the own participant and the partner, its manager set up.
    void MakeSession(uint32_t mode, int side = 2)
    {
        // A further call replaces the session and the participants. The destructor detaches the
        // last session alone, so a test that loops removes each session it opened a box for before
        // making the next.
        session = env.Session(side, kSessionId);
        const auto& params = session->GetConnectParam();
        params->SetConnectionMode(mode);
        params->DataTransceiver = true;
        participants = std::make_shared<rdshared::CParticipantManager>();
        params->ParticipantManager = participants;
        participants->SetConnectParams(params);
        participants->SetMyParticipantIdentifier(kOwn);
        // Both participants go in between the start and the completion of a full synchronisation.
        // The session gets its socket and manager after that, so InitSession runs with
        // participants, socket and manager all present.
        participants->MarkFullSynchronisationStarted();
        participants->AddParticipant(*rdtest::meeting::Participant(kOwn, 0, L"Own"));
        participants->AddParticipant(*rdtest::meeting::Participant(kPartner, 0, L"Partner"));
        participants->SynchronizationComplete();
        session->SetSocket(socket);
        session->SetDataTransceiverManager(manager);
        session->InitSession(session);
    }
    // The session's file box, made as the side panel makes it (which attaches the session).
    std::shared_ptr<TestFileBox> OpenFileBox()
    {
        // The cast yields null both when no widget was made and when it is of another class, so
        // callers check the result before using it.
        return std::dynamic_pointer_cast<TestFileBox>(
            env.manager->RequestClientWidget(RDWidgetFileShare2::kWidgetType, session, 0, 1, 0, 0));
    }
    // The partner's Init starts the session's file box.
    void PartnerInit()
    {
        // The Init is handed straight to the manager as if it had arrived from the partner; no
        // socket takes part. It carries the partner's identifier as its sender.
        auto init = std::make_shared<rdhelper::BCommand>(DataTransceiverManagerGUI::kTypeInit,
                                                         rdhelper::BCommand::ClassSession);
        init->SetParticipantId(kPartner);
        init->SetParamU32(1, 0x4242);
        init->SetParamU8(2, 1);
        manager->ReceivedCommand(init);
        // Work that the Init posted to the loop finishes here, so callers can check the outcome as
        // soon as this helper returns.
        env.loop->RunPending();
    }
    // Whether the box hears the meeting file controller: a report reaches it as a message.
    std::size_t Reports(const std::shared_ptr<TestFileBox>& box)
    {
        // Gives the number of messages one report adds: 0 for a box that is not registered, 1 for
        // a single registration, 2 if the box were registered twice. Messages from before are
        // subtracted, and the loop is not run, so the report has to arrive within NotifyUpdate
        // itself.
        const std::size_t before = box->messages.size();
        manager->GetFileController()->NotifyUpdate({}, Update::IsDirectory);
        return box->messages.size() - before;
    }

    // Declared first and therefore destroyed last: the session, participants, manager and socket
    // below are released while the widget environment still exists.
    widgettest::WidgetEnvironment env{{}};
    std::shared_ptr<rdshared::CPseudoSocket> socket = rdshared::CPseudoSocket::Create();
    std::shared_ptr<DataTransceiverManagerGUI> manager = std::make_shared<DataTransceiverManagerGUI>();
    std::shared_ptr<rdshared::CParticipantManager> participants;
    std::shared_ptr<widgettest::TestSession> session;
};

// 0x1D is 16 + 8 + 4 + 1, so the bit of value 2 is clear. Of the four parts asked for, three must
// exist and the send-file one must be null.
TEST_F(FileBoxWiringTest, TheInterfaceAsksForTheFileBoxTheClipboardAndTheClassicFileTransfer)
{
    MakeSession(CConnectParam::ModeMeeting);
    EXPECT_EQ(DataTransceiverManagerGUI::kInterfaceFeatures, 0x1Du);
    EXPECT_NE(manager->GetFileBox(), nullptr);
    EXPECT_NE(manager->GetClipboard(), nullptr);
    EXPECT_NE(manager->GetClassicalFileTransfer(), nullptr);
    EXPECT_EQ(manager->GetSendFile(), nullptr);
}

TEST_F(FileBoxWiringTest, OnlyRemoteControlAndMeetingSessionsGetTheirFileBoxWired)
{
    const struct {
        uint32_t mode;
        // What the case expects of the static rule, of the box hearing a report and of the
        // file-box instance existing. All three have to agree for a mode.
        bool wired;
    } cases[] = {{1, true}, {9, true}, {2, false}, {3, false}, {5, false}, {8, false}};
    for (const auto& c : cases) {
        EXPECT_EQ(DataTransceiverManagerGUI::WiresFileBox(c.mode), c.wired) << c.mode;
        // A new manager for each mode, since an instance made in an earlier case would otherwise
        // still be found by GetFileBox()->GetInstance().
        manager = std::make_shared<DataTransceiverManagerGUI>();
        MakeSession(c.mode);
        const auto box = OpenFileBox();
        // The box itself opens in every listed mode, wired or not, so a count of 0 below means
        // missing wiring and not a missing box.
        ASSERT_NE(box, nullptr);
        PartnerInit();
        EXPECT_EQ(Reports(box), c.wired ? 1u : 0u) << c.mode;
        EXPECT_EQ(manager->GetFileBox()->GetInstance() != nullptr, c.wired) << c.mode;
        // Has to happen before the next pass overwrites the session pointer; the loop then runs so
        // that nothing pending from this case reaches the next.
        env.manager->RemoveSessionFromWidgets(CWidgetManager::kAllTypes, session);
        env.loop->RunPending();
    }
}

TEST_F(FileBoxWiringTest, WiringAgainLeavesOneRegistration)
{
    MakeSession(CConnectParam::ModeMeeting);
    const auto box = OpenFileBox();
    ASSERT_NE(box, nullptr);
    PartnerInit();
    // PartnerInit has already left the box wired. Connecting and then starting again with the same
    // session must neither add a second registration, which would count 2, nor lose the first,
    // which would count 0.
    manager->ConnectFileBoxWidget(session->GetConnectParam(), socket, session);
    manager->Start(session->GetConnectParam(), socket, session);
    env.loop->RunPending();
    EXPECT_EQ(Reports(box), 1u);
}

TEST_F(FileBoxWiringTest, AFileBoxThatIsStartedLaterIsWiredThen)
{
    // The own participant does not announce the file box: the instance waits for the partner's Init.
    MakeSession(CConnectParam::ModeMeeting);
    const auto box = OpenFileBox();
    ASSERT_NE(box, nullptr);
    env.loop->RunPending();
    // The instance is fetched once, before the Init. The later check on the same pointer shows
    // that this very instance becomes initialised, not a successor.
    const auto instance = manager->GetFileBox()->GetInstance();
    ASSERT_NE(instance, nullptr);
    EXPECT_FALSE(instance->IsInitialized());
    // An instance that exists but is not initialised must not yet pass reports to the box.
    EXPECT_EQ(Reports(box), 0u);
    PartnerInit();
    EXPECT_TRUE(instance->IsInitialized());
    EXPECT_EQ(Reports(box), 1u);
}

// The incoming side of a remote-control session opens its file box only once the partner shares a
// file: started without a box, the session still hears the partner's Init (and so its file list),
// and the box that opens later is wired at once.
TEST_F(FileBoxWiringTest, AnIncomingSessionStartedWithoutAFileBoxHearsThePartnerAndItsLaterBoxIsWired)
{
    const struct {
        uint32_t mode;
        int side;
        // Whether Start alone, with no box open, creates an instance. Side 1 does so for remote
        // control and meetings, not for mode 2; side 2 of a remote-control session does not
        // either.
        bool hears;
    } cases[] = {{CConnectParam::ModeRemoteControl, 1, true}, {CConnectParam::ModeMeeting, 1, true},
                 {2u, 1, false}, {CConnectParam::ModeRemoteControl, 2, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << ", side " << c.side);
        manager = std::make_shared<DataTransceiverManagerGUI>();
        MakeSession(c.mode, c.side);
        // No box has been requested at this point, so an instance found next owes nothing to a
        // widget.
        manager->Start(session->GetConnectParam(), socket, session);
        const auto instance = manager->GetFileBox()->GetInstance();
        if (!c.hears) {
            // Nothing was opened in such a case, so the widget clean-up at the end of the loop can
            // be skipped.
            EXPECT_EQ(instance, nullptr);
            continue;
        }
        ASSERT_NE(instance, nullptr);
        PartnerInit();
        EXPECT_TRUE(instance->IsInitialized());
        const auto box = OpenFileBox();
        ASSERT_NE(box, nullptr);
        env.loop->RunPending();
        // Opening the box must keep the instance that has already taken the partner's Init. A
        // replacement would have missed it and would be waiting for another.
        EXPECT_EQ(manager->GetFileBox()->GetInstance(), instance);
        EXPECT_EQ(Reports(box), 1u);
        env.manager->RemoveSessionFromWidgets(CWidgetManager::kAllTypes, session);
        env.loop->RunPending();
    }
}

TEST_F(FileBoxWiringTest, TheFileBoxTakesAFileOfItsLimitAndRefusesOneByteMore)
{
    MakeSession(CConnectParam::ModeMeeting);
    const auto box = OpenFileBox();
    ASSERT_NE(box, nullptr);
    PartnerInit();
    const auto instance = manager->GetFileBox()->GetInstance();
    ASSERT_NE(instance, nullptr);
    // 26214400 is 25 * 1024 * 1024, which is the 25 MB named in the message below.
    EXPECT_EQ(instance->GetMaxFileSize(), 26214400u);

    rdtest::ScratchFolder folder;
    // Makes an empty file and then sets its length, so a file of 25 MB is had without writing its
    // content. Closing the stream first makes sure the file exists when it is resized.
    const auto sized = [&](const std::string& name, uint64_t size) {
        const auto path = folder.Path() / name;
        std::ofstream(path).close();
        std::filesystem::resize_file(path, size);
        return path;
    };
    // Exactly the limit is still accepted: no message appears, which also shows that the box
    // started this check with none.
    std::list<std::filesystem::path> limit{sized("limit.bin", 26214400)};
    manager->GetFileController()->ShareFiles(limit);
    env.loop->RunPending();
    EXPECT_TRUE(box->messages.empty());
    // 26214400 + 1 is the smallest size refused. Comparing the whole vector demands that this
    // refusal is the only message.
    std::list<std::filesystem::path> over{sized("over.bin", 26214401)};
    manager->GetFileController()->ShareFiles(over);
    env.loop->RunPending();
    EXPECT_EQ(box->messages, std::vector<std::wstring>{L"A file is larger than the limit of 25 MB."});
}

TEST_F(FileBoxWiringTest, APartnersCloudFileListReachesTheBoxThroughTheCloudController)
{
    // The partner's files are seen by everyone (its file flag); only who may share has a list.
    MakeSession(CConnectParam::ModeMeeting);
    participants->Received_MeetingCommand(rdtest::meeting::Flag(kPartner, 4, true));
    participants->Received_MeetingCommand(rdtest::meeting::Rights(kPartner, 11, 2));
    const auto box = OpenFileBox();
    ASSERT_NE(box, nullptr);
    PartnerInit();
    using rddatatransceiver::CloudStorage::CloudStorageFileInfo;
    // The second entry's name contains path parts. The received list drops such an entry as a
    // whole instead of shortening its name, so of two files one is left.
    rddatatransceiver::CloudStorage::CloudFiles list{
        std::make_shared<CloudStorageFileInfo>(L"plan.pdf", 1200, L"https://files.example/plan", kPartner),
        std::make_shared<CloudStorageFileInfo>(L"../../x", 10, L"https://files.example/x", kPartner)};
    auto command = rddatatransceiver::CloudStorage::BuildFileListCommand(list);
    // The sender is set by hand and matches the owner named in both entries.
    command->SetParticipantId(kPartner);
    EXPECT_TRUE(manager->AcceptNewRemoteFile(command));
    env.loop->RunPending();
    // The controller keeps only plain names; the box lists what it keeps.
    ASSERT_EQ(box->GetEntryCount(), 1u);
    EXPECT_EQ(box->GetEntryName(box->GetEntryIds()[0]), L"plan.pdf");
    // The same command is refused by a manager that was never given a session, so the result
    // depends on the manager's state and not on the command alone.
    EXPECT_FALSE(std::make_shared<DataTransceiverManagerGUI>()->AcceptNewRemoteFile(command));
}

// Stands in for the host's picker. It offers one provider and makes no window; none is needed
// because the test passes the picker's result to the box directly.
class Providers : public CloudStorage::ICloudFilePickerWindowFactory {
public:
    std::shared_ptr<CloudStorage::ICloudFilePickerWindow> CreatePickerWindow() override { return nullptr; }
    std::vector<std::wstring> AllowedProviders() const override { return {L"Dropbox"}; }
};

TEST_F(FileBoxWiringTest, ThePickersChosenFilesAreSharedUnderTheirBaseNamesOnlyOverHttpsOfAnOfferedProvider)
{
    // The factory is global, so it is set before the box is opened and reset at the end of the
    // test.
    CloudStorage::CloudFilePickerWindowFactoryInstance.Set(std::make_shared<Providers>());
    MakeSession(CConnectParam::ModeMeeting);
    const auto box = OpenFileBox();
    ASSERT_NE(box, nullptr);
    PartnerInit();
    // Each entry tests one rule. The first passes and is cut to its base name, "../../x.txt"
    // becoming "x.txt"; the second fails for its http address, and the third for a provider not on
    // the offered list, although its address is https.
    box->OnCloudFilePickerFilesSelected(LR"({"files": [
        {"provider": "Dropbox", "fileName": "../../x.txt", "downloadUrl": "https://files.example/x", "size": 12},
        {"provider": "Dropbox", "fileName": "plain.txt", "downloadUrl": "http://files.example/p", "size": 12},
        {"provider": "Elsewhere", "fileName": "other.txt", "downloadUrl": "https://files.example/o", "size": 12}]})");
    env.loop->RunPending();
    // The result is checked in the controller, which holds what is shared with the others, and
    // then in the box, which must list the same single file.
    const auto shared = manager->GetCloudStorageFileController()->GetFileInfos();
    ASSERT_EQ(shared.size(), 1u);
    EXPECT_EQ(shared[0]->GetFileName(), L"x.txt");
    EXPECT_EQ(shared[0]->GetFileSize(), 12u);
    ASSERT_EQ(box->GetEntryCount(), 1u);
    EXPECT_EQ(box->GetEntryName(box->GetEntryIds()[0]), L"x.txt");
    CloudStorage::CloudFilePickerWindowFactoryInstance.Reset();
}

TEST_F(FileBoxWiringTest, ANewRemoteFileOpensTheIncomingSessionsFileBoxOnlyWhenFilesMayBeSharedWithIt)
{
    // The two passes differ in this value alone, so it must be what decides whether the box opens.
    for (const auto value : {rdclientbase::RCAccessControl::Denied, rdclientbase::RCAccessControl::Allowed}) {
        auto params = std::make_shared<CConnectParam>();
        // Number 51 keeps this session apart from the identifiers of session 50 used by the other
        // tests.
        params->SessionID = kSessionId + 1;
        params->SetConnectionMode(CConnectParam::ModeRemoteControl);
        rdclientbase::RCAccessControl access(rdclientbase::RCAccessControl::Custom);
        access.setShareFilesWithMe(value);
        params->AccessControl = access;
        const auto incoming = CServerThreadInfo::CreateForSocketNumber(params, kSessionId + 1);
        ASSERT_NE(incoming, nullptr);
        // The session starts from its own record; the login's outcome sets it.
        incoming->GetConnectParam()->AccessControl = access;
        incoming->SetControl(env.control);
        incoming->HandleNewRemoteFileInFileShareWidget();
        env.loop->RunPending();
        const auto box = env.manager->FindWidget(RDWidgetFileShare2::kWidgetType, incoming);
        // No box was requested by the test, so one found here was opened by
        // HandleNewRemoteFileInFileShareWidget.
        EXPECT_EQ(box != nullptr, value == rdclientbase::RCAccessControl::Allowed);
        // The fixture's own session pointer stays null in this test, so its destructor would not
        // detach this session.
        env.manager->RemoveSessionFromWidgets(CWidgetManager::kAllTypes, incoming);
        env.loop->RunPending();
    }
}

} // namespace fileboxwiringtest
} // namespace rdgui
