// The answer object of a received router command that asks for an acknowledgement. It sends the
// acknowledgement exactly once: when a handler sets a result, or with "not handled" when the last
// reference goes. Layers that handle the command further make children that share the content.
#pragma once

#include "core/ByteArrayTuple.h"
#include "core/RCmdErrorCategory.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace rdhelper {

class CRCmdAck : public std::enable_shared_from_this<CRCmdAck> {
public:
    struct TContent {
        rdrcmd::AckResult result = rdrcmd::AckResult_NotHandled;
        uint32_t payloadLength = 0;
        std::shared_ptr<uint8_t[]> payload;
    };
    using SendCallback = std::function<void(TContent&)>;

    // A root object with a fresh content (not handled, no payload).
    static std::shared_ptr<CRCmdAck> Create(SendCallback send);
    // An object that shares this one's content and fires this one after its own callback.
    // Throws std::bad_weak_ptr when this object is not owned by a shared pointer.
    std::shared_ptr<CRCmdAck> CreateChild(SendCallback send);

    // For the factories only (the key cannot be made outside): object, count and content in one allocation.
    class Key {
        friend class CRCmdAck;
        Key() = default;
    };
    CRCmdAck(Key, SendCallback send, std::shared_ptr<CRCmdAck> parent, TContent* content);

    CRCmdAck(const CRCmdAck&) = delete;
    CRCmdAck& operator=(const CRCmdAck&) = delete;
    // Sends through a callback that has not run yet.
    virtual ~CRCmdAck();

    void SetResult(const ByteArrayTuple& payload, rdrcmd::AckResult result);
    // The result the acknowledgement will carry when it goes out later; sends nothing now.
    void SetResultCode(rdrcmd::AckResult result) { m_content->result = result; }
    // Runs this object's callback once, then the parent's, up to the root.
    void Fire();

    const TContent& GetContent() const { return *m_content; }

private:
    SendCallback m_send;
    std::shared_ptr<CRCmdAck> m_parent;
    // A root's own content; children point at the root's.
    TContent m_ownedContent;
    TContent* m_content;
};

} // namespace rdhelper
