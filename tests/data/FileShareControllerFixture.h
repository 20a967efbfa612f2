// Two sides of a meeting's file box joined by the pseudo-socket pair, each with its meeting file
// controller, the main-thread loop the controllers hand their work to, and an observer that
// records what they report. A's participant has the file flag, so B sees A's files.
#pragma once

#include "core/BCommand.h"
#include "core/ModuleType.h"
#include "data/DTFileController.h"
#include "data/DataTransceiverFileBox.h"
#include "data/DataTransceiverManager.h"
#include "data/DataTransceiverSessionOptions.h"
#include "data/FileVisibility.h"
#include "data/IFileInfoUpdateObserver.h"
#include "session/CConnectParam.h"
#include "session/CEventHub.h"
#include "session/CParticipantManager.h"
#include "session/CPseudoSocket.h"
#include "support/Eventually.h"
#include "support/PseudoSocketPair.h"
#include "support/ScratchFolder.h"
#include "ui/kit/CMainThreadCall.h"

#include <boost/signals2/connection.hpp>
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace rdtest {

namespace fs = rddatatransceiver::FileSharing;

// What a controller reported, in order: ("added", id), ("update", event) or ("file", event, id).
struct Report {
    // `value` holds the event number and stays 0 for "added"; `file` stays 0 for "update", which
    // concerns no single file.
    std::string kind;
    uint32_t value = 0;
    uint32_t file = 0;
    // Compares all three members, so Saw finds a report only when kind, event and file agree.
    bool operator==(const Report&) const = default;
};

inline Report Added(uint32_t id) { return {"added", 0, id}; }
inline Report Update(fs::FSUpdateEvent event) { return {"update", uint32_t(event), 0}; }
inline Report FileEvent(fs::FSFileInfoEvent event, uint32_t id) { return {"file", uint32_t(event), id}; }

// GoogleTest finds this through the argument's namespace and uses it to print reports in failed
// comparisons. Events appear as their numbers.
inline void PrintTo(const Report& report, std::ostream* out)
{
    *out << report.kind << "(" << report.value << ", " << report.file << ")";
}

class RecordingObserver : public fs::IFileInfoUpdateObserver {
public:
    void OnUpdate(std::weak_ptr<fs::IFileShareController>, fs::FSUpdateEvent event) override
    {
        // The greeting sent on registration is dropped, so `reports` holds only what happens
        // afterwards, whether the greeting came at once or through the loop.
        if (event != fs::FSUpdateEvent::Initialize)
            reports.push_back(Update(event));
    }
    bool OnFileInfoEvent(fs::FSFileInfoEvent event, uint32_t fileId) override
    {
        reports.push_back(FileEvent(event, fileId));
        // Declining leaves the event free to reach observers registered after this one.
        return false;
    }
    void OnFileAdded(std::weak_ptr<fs::IFileShareController>, uint32_t fileId) override
    {
        reports.push_back(Added(fileId));
    }
    void OnRegistered() override {}

    bool Saw(const Report& report) const { return std::find(reports.begin(), reports.end(), report) != reports.end(); }
    std::vector<Report> reports;
};

// Base for tests that let two controllers talk to each other in one process. Both sides are built
// alike and differ in the participant flags, which are set for A's participant alone. Side doubles
// as the index into the arrays of managers, controllers and observers. Work for the main thread
// waits in `loop` until a test calls Pump.
class FileShareControllerFixture : public testing::Test {
protected:
    using Side = PseudoSocketPair::Side;
    static constexpr uint32_t kFlagAnnounce = 1;

    void SetUp() override
    {
        rdhelper::SetModuleType(1);
        // Set before a manager or controller exists, since they hand their work to this loop.
        rdgui::CMainThreadCall::SetLoop(loop);
        pair.PublishFileStreams();
        for (const Side side : {Side::A, Side::B}) {
            managers[side] = std::make_shared<rddatatransceiver::DataTransceiverManager>();
            managers[side]->Init(nullptr, rddatatransceiver::DataTransceiverManager::kFlagFileBox);
            pair[side].params->SetConnectionMode(rdshared::CConnectParam::ModeRemoteControl);
            connections.push_back(pair[side].socket->ConnectReceiveHandler(
                [this, side](const std::shared_ptr<rdhelper::BCommand>& command) {
                    // Commands of other classes are declined with false; the session class goes to
                    // the virtual Received, where a derived fixture can step in.
                    if (command->GetParamU8(rdhelper::BCommand::ParamCommandClass).value !=
                        rdhelper::BCommand::ClassSession)
                        return false;
                    return Received(side, command);
                },
                managers[side]));
            managers[side]->SetSessionOptions(rddatatransceiver::DataTransceiverSessionOptions::SideIncoming,
                                              pair[side].socket, pair[side].params, false);
            controllers[side] = managers[side]->GetFileController();
            // Observers are registered before the file boxes are created, so reports from the
            // start-up are recorded too.
            controllers[side]->RegisterObserver(observers[side]);
            // Each side has its own participant manager, so the flag of A's participant has to be
            // set in both.
            pair[side].manager->SetParticipantFlag(pair[Side::A].participant, fs::kParticipantFlagFiles, true);
        }
        pair[Side::A].manager->SetParticipantFlag(pair[Side::A].participant, kFlagAnnounce, true);
        // A separate loop, so that both sides have their handlers and controllers in place before
        // either box is created and begins to send.
        for (const Side side : {Side::A, Side::B})
            ASSERT_TRUE(managers[side]->GetFileBox()->CreateInstance(
                rddatatransceiver::DataTransceiverFileBox::kMode, pair[side].socket, pair[side].params,
                rddatatransceiver::DataTransceiverFileBox::kMaxFileSize, {}));
        for (const Side side : {Side::B, Side::A})
            controllers[side]->InitDataTransceiver();
        // B becomes ready through traffic from the other side and queued work, so the queue is run
        // while waiting. If this fails the test body is skipped, but TearDown still runs.
        ASSERT_TRUE(Pump([&] { return managers[Side::B]->GetFileBox()->GetInstance()->IsInitialized(); }));
    }
    // The order matters: traffic settles and the handlers, which hold a plain `this`, are cut
    // before anything they use is released. Queued work then runs while the controllers still
    // exist. Releasing controllers and managers can cause more traffic and more work, so both are
    // drained once more before the loop is taken away.
    void TearDown() override
    {
        EXPECT_TRUE(pair.WaitUntilIdle());
        for (auto& connection : connections)
            connection.disconnect();
        loop->RunPending();
        controllers[0].reset();
        controllers[1].reset();
        managers[0].reset();
        managers[1].reset();
        EXPECT_TRUE(pair.WaitUntilIdle());
        loop->RunPending();
        rdgui::CMainThreadCall::SetLoop(nullptr);
        // SetUp changed the module type for the whole process, so the earlier value is put back
        // for the tests that follow.
        rdhelper::SetModuleType(m_moduleBefore);
    }

    // Other class-4 commands than the data transceiver's; false passes them on.
    virtual bool Received(Side side, const std::shared_ptr<rdhelper::BCommand>& command)
    {
        managers[side]->ReceivedCommand(command);
        return true;
    }

    // Runs the main thread's queue until the condition holds.
    template <class Condition> bool Pump(Condition condition)
    {
        // Each attempt runs the queue before it asks, so the condition sees the effects of work
        // that other threads have just handed over. Both happen on the calling thread.
        return Eventually([&] {
            loop->RunPending();
            return condition();
        });
    }

    // Writes the name and then letters up to `size`, so files of different names differ in
    // content. File("a.txt", 8) holds "a.txtfgh", as the letters go by position. A size below the
    // name's length leaves just the name. The stream closes on return, so the caller finds the
    // file complete.
    std::filesystem::path File(const std::string& name, std::size_t size = 0)
    {
        const auto path = shared.Path() / name;
        std::ofstream out(path, std::ios::binary);
        out << name;
        for (std::size_t i = name.size(); i < size; ++i)
            out.put(char('a' + i % 26));
        return path;
    }

    // The controller's visible file of that name, 0 when there is none.
    uint32_t IdOf(Side side, const std::wstring& name)
    {
        for (const auto& file : controllers[side]->GetFileInfos())
            if (file->GetFileName() == name)
                return file->GetID();
        return 0;
    }
    // An unknown identifier gives 0, so waiting for a particular state also covers the time before
    // the file appears.
    int32_t StateOf(Side side, uint32_t id)
    {
        const auto file = controllers[side]->GetFileInfo(id);
        return file ? file->GetState() : 0;
    }

    // The rights of `participant` (by default the side's own) as the side's session reports them.
    void RaiseRights(Side side, uint32_t rights, std::optional<Side> participant = std::nullopt,
                     int32_t category = fs::kFileBoxRightCategory)
    {
        // The hub serves the whole process, so the session identifier in the event is what ties it
        // to one side. Passing another participant or category produces an event that is not about
        // the side's own file rights.
        auto properties = std::make_shared<rdshared::CEventProperties>();
        properties->SetInt(rdshared::EventParam::SessionID, int32_t(pair[side].params->SessionID.load()));
        properties->SetInt64(rdshared::EventParam::ParticipantID,
                             int64_t(pair[participant.value_or(side)].participant.ToUInt64()));
        properties->SetInt(rdshared::EventParam::StreamType, category);
        properties->SetInt(rdshared::EventParam::StreamRights, int32_t(rights));
        rdshared::CEventHub::GetInstance()->RaiseEvent(rdshared::EVENT_MEETING_MODIFY_STREAM_RIGHT, properties);
    }

    // Read when the fixture is constructed, which GoogleTest does before SetUp overwrites the
    // module type.
    const uint32_t m_moduleBefore = rdhelper::GetModuleType();
    std::shared_ptr<rdgui::MainThreadLoop> loop = std::make_shared<rdgui::MainThreadLoop>();
    PseudoSocketPair pair;
    // File puts its files here, apart from `download`, so a received copy cannot fall on its own
    // source.
    ScratchFolder shared;
    ScratchFolder download;
    std::shared_ptr<rddatatransceiver::DataTransceiverManager> managers[2];
    std::shared_ptr<fs::DTFileController> controllers[2];
    std::shared_ptr<RecordingObserver> observers[2] = {std::make_shared<RecordingObserver>(),
                                                        std::make_shared<RecordingObserver>()};
    // Kept so that TearDown can cut the receive handlers itself, ahead of the members they reach
    // through `this`.
    std::vector<boost::signals2::connection> connections;
};

} // namespace rdtest
