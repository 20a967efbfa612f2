// One listing of a CAsyncTreeList: walks the folders of its group depth first on a thread of its
// own, links listed but never entered. At most kMaxRunning listings of the process walk at once;
// further ones wait for a free turn, so that many large selections do not load the disk at once.
#pragma once

#include "data/AsyncTreeList.h"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace rdhelper {
class CThread;
}

namespace rddatatransceiver {

class CAsyncTreeListThreadLinux : public ITreeListThread {
public:
    static constexpr uint32_t kMaxRunning = 4;

    CAsyncTreeListThreadLinux(CAsyncTreeList* owner, uint32_t listingId);
    // Waits for the thread unless called on it.
    ~CAsyncTreeListThreadLinux() override;

    bool Init(const LegacyFileInfoGroup& group) override;
    void Start() override;
    void Release() override;

    // The listings of the process that walk, and those that wait for their turn.
    static uint32_t RunningCount();
    static uint32_t WaitingCount();

private:
    void ThreadMain();
    // False when the thread was asked to stop.
    bool AddFileInfo(const LegacyFileInfo& record, LegacyFileInfoGroup& result);
    bool ListDir(const std::wstring& folder, LegacyFileInfoGroup& result);
    bool StopRequested() const;

    LegacyFileInfoGroup m_input;
    LegacyFileInfoGroup* m_result = nullptr;
    std::shared_ptr<rdhelper::CThread> m_thread;
    // Guards the owner link, the released and ended marks: Release may come from any thread,
    // and from the listing's own inside its callback.
    mutable std::recursive_mutex m_lock;
    CAsyncTreeList* m_owner = nullptr;
    bool m_released = false;
    bool m_ended = false;
    const uint32_t m_ListingId;
};

} // namespace rddatatransceiver
