// A snapshot implementation driven by a test: it describes the content the test set, counts what
// the snapshot asked of it, can hold SnapshotCreate until the test lets it go, and answers data
// requests at once or when the test says.
#pragma once

#include "clipboard/ClipboardSnapshot.h"
#include "clipboard/ClipboardSnapshotImpl.h"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace clipboardtest {

namespace dt = rddatatransceiver;

// What every implementation made by one factory shares with the test.
struct FakeSnapshotScript {
    std::mutex lock;
    std::condition_variable changed;
    // The rows of the next content; nothing reports no content at all.
    std::optional<dt::ClipboardContentRows> rows = dt::ClipboardContentRows{};
    // A snapshot ID the clipboard's marker names, and its participant.
    std::optional<dt::ClipboardSnapshotID> markerId;
    rdhelper::ParticipantIdentifier provider;
    bool initFails = false;
    // Answers data requests from inside SnapshotProvideData with this; nothing leaves them open.
    std::optional<bool> answer = true;
    // While set, SnapshotCreate waits.
    bool holdCreate = false;

    int inits = 0;
    int creates = 0;
    // SnapshotCreate calls that have reported to the controller and returned.
    int createsDone = 0;
    std::vector<dt::ClipboardSnapshotID> createdIds;
    std::vector<uint32_t> createLimits;
    std::vector<bool> createCommonFormats;
    int provideRequests = 0;
    std::vector<dt::ClipboardSnapshotID> shutdowns;

    int Creates()
    {
        std::lock_guard guard(lock);
        return creates;
    }
    int CreatesDone()
    {
        std::lock_guard guard(lock);
        return createsDone;
    }
    void SetRows(dt::ClipboardContentRows newRows)
    {
        std::lock_guard guard(lock);
        rows = std::move(newRows);
    }
    void Hold(bool hold)
    {
        std::lock_guard guard(lock);
        holdCreate = hold;
        changed.notify_all();
    }
};

class FakeSnapshotImpl : public dt::ClipboardSnapshotImpl {
public:
    explicit FakeSnapshotImpl(std::shared_ptr<FakeSnapshotScript> script) : m_script(std::move(script)) {}

    static dt::ClipboardSnapshotImpl::Factory Factory(std::shared_ptr<FakeSnapshotScript> script)
    {
        return [script] { return std::make_shared<FakeSnapshotImpl>(script); };
    }

    bool SnapshotInit(dt::ClipboardSnapshotID& id) override
    {
        std::lock_guard guard(m_script->lock);
        ++m_script->inits;
        if (m_script->markerId)
            id = *m_script->markerId;
        return !m_script->initFails;
    }
    bool SnapshotGetProvider(dt::ClipboardSnapshotID, rdhelper::ParticipantIdentifier& provider) override
    {
        std::lock_guard guard(m_script->lock);
        provider = m_script->provider;
        return m_script->markerId.has_value();
    }
    void SnapshotCreate(dt::ClipboardSnapshotID id, dt::ClipboardControllerWeakPtr controller, uint32_t limit,
                        bool addCommonFormats, bool, const rdhelper::ParticipantIdentifier& origin) override
    {
        std::shared_ptr<dt::ClipboardContent> content;
        {
            std::unique_lock guard(m_script->lock);
            ++m_script->creates;
            m_script->createdIds.push_back(id);
            m_script->createLimits.push_back(limit);
            m_script->createCommonFormats.push_back(addCommonFormats);
            m_script->changed.notify_all();
            m_script->changed.wait(guard, [this] { return !m_script->holdCreate; });
            if (m_script->rows)
                content = std::make_shared<dt::ClipboardContent>(id, *m_script->rows);
        }
        if (const auto live = controller.lock())
            live->ClipboardDataAvailable(id, content, origin);
        std::lock_guard guard(m_script->lock);
        ++m_script->createsDone;
    }
    void SnapshotProvideData(dt::ClipboardSnapshotID, uint32_t format, uint32_t index,
                             std::weak_ptr<dt::ClipboardSnapshot> snapshot) override
    {
        std::optional<bool> answer;
        {
            std::lock_guard guard(m_script->lock);
            ++m_script->provideRequests;
            answer = m_script->answer;
        }
        if (const auto live = snapshot.lock(); live && answer)
            live->SnapshotSignalAvailable(format, index, *answer);
    }
    void SnapshotTransmit(dt::ClipboardSnapshotID, uint32_t, uint32_t, bool, std::shared_ptr<dt::ITransmitter>) override {}
    void SnapshotShutdown(dt::ClipboardSnapshotID id) override
    {
        std::lock_guard guard(m_script->lock);
        m_script->shutdowns.push_back(id);
    }

private:
    const std::shared_ptr<FakeSnapshotScript> m_script;
};

// A row of the given size, as a snapshot lists a local format.
inline dt::ClipboardContentRowPtr Row(const std::wstring& name, uint64_t size)
{
    return std::make_shared<dt::ClipboardContentRow>(name, L"", size, rdhelper::ByteArrayTuple(),
                                                     dt::ClipboardContentRow::kSnapshotRowFlags);
}

} // namespace clipboardtest
