// Expands a selection of files and folders into the records of everything beneath its folders,
// on a thread per listing, and hands the expanded group back through a plain callback.
#pragma once

#include "data/LegacyFileInfoGroup.h"

#include <cstdint>
#include <list>

namespace rddatatransceiver {

struct TreeListMessage {
    // 1: the walk ended, `group` is the result (valid during the call only), on the listing's
    //    thread. 2: the group holds no folder, `group` is the caller's own, inside StartListing.
    // 3: may the listing start its thread? `group` is null; the answer decides.
    int32_t code = 0;
    uint32_t listingId = 0;
    const LegacyFileInfoGroup* group = nullptr;
};

using TreeListCallback = bool (*)(void* userData, const TreeListMessage* message);

class ITreeListThread {
public:
    virtual ~ITreeListThread() = default;
    virtual bool Init(const LegacyFileInfoGroup& group) = 0;
    virtual void Start() = 0;
    // The owner goes: no callback follows, and the listing frees itself once its thread ended.
    virtual void Release() = 0;
};

class CAsyncTreeList {
public:
    CAsyncTreeList(void* userData, TreeListCallback callback);
    // Releases every listing; may run on a listing's thread inside its code-1 callback.
    ~CAsyncTreeList();
    CAsyncTreeList(const CAsyncTreeList&) = delete;
    CAsyncTreeList& operator=(const CAsyncTreeList&) = delete;

    // False when the group holds no folder (the callback has had code 2 then). Not thread-safe:
    // one user calls it, one call at a time.
    bool StartListing(uint32_t listingId, const LegacyFileInfoGroup& group);

    bool Notify(const TreeListMessage& message) const { return m_callback(m_userData, &message); }
    uint32_t Count() const { return m_count; }

private:
    std::list<ITreeListThread*> m_listings;
    uint32_t m_count = 0;
    void* const m_userData;
    const TreeListCallback m_callback;
};

} // namespace rddatatransceiver
