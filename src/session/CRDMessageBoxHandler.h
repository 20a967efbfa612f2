// The message boxes an owner (a session, a login) has open, so that one can be closed by its
// category and id and all of them when the owner goes.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>

namespace rdshared {

class IMessageBox;

class CRDMessageBoxHandler {
public:
    CRDMessageBoxHandler();
    // Closes every box still listed.
    virtual ~CRDMessageBoxHandler();
    CRDMessageBoxHandler(const CRDMessageBoxHandler&) = delete;
    CRDMessageBoxHandler& operator=(const CRDMessageBoxHandler&) = delete;

    // Forgets the boxes that are neither shown nor waiting for an answer, then lists the new one.
    void AddMessageBox(const std::shared_ptr<IMessageBox>& box);
    // Forgets the boxes that are neither shown nor waiting for an answer.
    void RemoveClosedMessageBoxes();
    // Forgets the box without closing it.
    void RemoveMessageBox(const std::shared_ptr<IMessageBox>& box);
    // Closes and forgets the first shown box of the category and id.
    void CloseMessageBox(uint32_t category, uint32_t id);
    // Closes and forgets the box listed last of those still shown; nothing when none is.
    void CloseNewestShownMessageBox();
    // Closes every listed box, in list order and outside the lock, then forgets them all.
    void CloseAllMessageBoxes();

private:
    struct Boxes {
        std::mutex lock;
        std::list<std::shared_ptr<IMessageBox>> list;
    };
    // Made with the first box and kept to the end: most handlers (a session list's rows come and
    // go by the hundred) never hold one, and an empty list with its lock is most of such a row.
    Boxes* Held() const { return m_boxes.load(std::memory_order_acquire); }
    Boxes& Hold();

    std::atomic<Boxes*> m_boxes{nullptr};
};

} // namespace rdshared
