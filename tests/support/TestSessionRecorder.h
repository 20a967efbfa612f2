// A session recorder with the host side's part played by the test: it holds a screen bitmap that
// its keyframes and region updates are encoded from, records cached updates as they are (a cache
// key without data counts as a miss), lists the participants the test names as having an audio or
// video source beside those the session lists, and can be given an own camera encoder. The
// protected steps are opened up.
#pragma once

#include "core/BCommand.h"
#include "screen/CBitmapBuffer.h"
#include "screen/CSessionRecorder.h"

#include <memory>
#include <set>
#include <vector>

namespace rdtest {

class TestSessionRecorder : public rdgui::CSessionRecorder {
public:
    static std::shared_ptr<TestSessionRecorder> Create()
    {
        return std::shared_ptr<TestSessionRecorder>(new TestSessionRecorder);
    }

    void RegisterForEvents() override {}
    void UnregisterFromEvents() override {}
    void AutoStart() override {}
    void HandleEvent(rdshared::eEventType, const std::shared_ptr<rdshared::CEventProperties>&) override {}
    void OnStateChanged() override { ++stateChanges; }

    // As the host side does it: the file opens, then the whole screen goes in as the keyframe.
    bool GenerateKeyframe() override
    {
        KeyframeReady();
        CreateUpdateFromBuffer(screen, CRect(0, 0, int32_t(screen->GetWidth()), int32_t(screen->GetHeight())), true);
        return true;
    }

    void CreateUpdateFromRegion(const CRect& rect) override
    {
        regions.push_back(rect);
        if (screen)
            CreateUpdateFromBuffer(screen, rect, false);
    }
    bool SerializeUpdate(const rdhelper::BCommand& update, rdhelper::ByteArrayTuple& serialized) override
    {
        if (update.HasParam(14) && !update.HasParam(5))
            return false;
        serialized = update.Serialize();
        return true;
    }
    bool RestoreCachedTiles(const rdhelper::BCommand& update) override
    {
        ++restores;
        AddCommand(update, false);
        return true;
    }
    bool HasAudioVideoSource(const std::shared_ptr<rdshared::CServerClientBase>& session,
                             const rdhelper::ParticipantIdentifier& participant) const override
    {
        return audioVideoSources.count(participant) != 0 || CSessionRecorder::HasAudioVideoSource(session, participant);
    }
    std::shared_ptr<IOwnVideoEncoder> CreateOwnVideoEncoder(rdhelper::BCommand& initialization) override
    {
        if (camera)
            initialization = rdhelper::BCommand(44, 4);
        return camera;
    }

    using CSessionRecorder::AddCommand;
    using CSessionRecorder::CreateUpdateFromBuffer;
    using CSessionRecorder::FinalizeAndCloseTempFile;
    using CSessionRecorder::RecordingTime;
    using CSessionRecorder::SetNewStateAndTriggerEvent;
    using CSessionRecorder::SetWallClock;
    std::recursive_mutex& StateLock() { return m_StateLock; }
    void SetMaxBlockBytes(uint32_t bytes)
    {
        std::lock_guard lock(m_BufferLock);
        m_MaxBlockBytes = bytes;
    }

    std::shared_ptr<rdshared::CBitmapBuffer> screen;
    std::set<rdhelper::ParticipantIdentifier> audioVideoSources;
    std::shared_ptr<IOwnVideoEncoder> camera;
    std::vector<CRect> regions;
    int restores = 0;
    int stateChanges = 0;

private:
    TestSessionRecorder() = default;
};

} // namespace rdtest
