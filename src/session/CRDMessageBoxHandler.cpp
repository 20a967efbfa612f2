#include "session/CRDMessageBoxHandler.h"

#include "core/Logging.h"
#include "session/IMessageBox.h"

#include <algorithm>
#include <exception>
#include <iterator>
#include <vector>

namespace rdshared {

CRDMessageBoxHandler::CRDMessageBoxHandler() = default;

CRDMessageBoxHandler::~CRDMessageBoxHandler()
{
    // Nothing else reaches a handler that is going: most never held a box.
    Boxes* const boxes = Held();
    if (!boxes)
        return;
    if (!boxes->list.empty()) {
        try {
            CloseAllMessageBoxes();
        } catch (const std::exception& e) {
            rdhelper::LogException(L"CRDMessageBoxHandler::~CRDMessageBoxHandler", e);
        } catch (...) {
        }
    }
    delete boxes;
}

CRDMessageBoxHandler::Boxes& CRDMessageBoxHandler::Hold()
{
    if (Boxes* const held = Held())
        return *held;
    auto made = std::make_unique<Boxes>();
    Boxes* expected = nullptr;
    // Two first boxes at once: one list is kept, the other made for nothing.
    if (m_boxes.compare_exchange_strong(expected, made.get(), std::memory_order_acq_rel, std::memory_order_acquire))
        return *made.release();
    return *expected;
}

void CRDMessageBoxHandler::AddMessageBox(const std::shared_ptr<IMessageBox>& box)
{
    RemoveClosedMessageBoxes();
    Boxes& boxes = Hold();
    std::lock_guard lock(boxes.lock);
    boxes.list.push_back(box);
}

void CRDMessageBoxHandler::RemoveClosedMessageBoxes()
{
    Boxes* const boxes = Held();
    if (!boxes)
        return;
    // Released after the lock: a box's own destructor may reach this list.
    std::list<std::shared_ptr<IMessageBox>> closed;
    std::lock_guard lock(boxes->lock);
    for (auto it = boxes->list.begin(); it != boxes->list.end();) {
        const auto next = std::next(it);
        if (!*it || (!(*it)->IsShown() && (*it)->IsIdle()))
            closed.splice(closed.end(), boxes->list, it);
        it = next;
    }
}

void CRDMessageBoxHandler::RemoveMessageBox(const std::shared_ptr<IMessageBox>& box)
{
    Boxes* const boxes = Held();
    if (!boxes)
        return;
    std::shared_ptr<IMessageBox> removed;
    std::lock_guard lock(boxes->lock);
    const auto found = std::find(boxes->list.begin(), boxes->list.end(), box);
    if (found == boxes->list.end())
        return;
    // Released after the lock: the box's own destructor may reach this list.
    removed = std::move(*found);
    boxes->list.erase(found);
}

void CRDMessageBoxHandler::CloseMessageBox(uint32_t category, uint32_t id)
{
    Boxes* const boxes = Held();
    if (!boxes)
        return;
    std::lock_guard lock(boxes->lock);
    for (auto it = boxes->list.begin(); it != boxes->list.end(); ++it) {
        const std::shared_ptr<IMessageBox>& box = *it;
        if (box && box->IsShown() && box->GetCategory() == category && box->GetId() == id) {
            box->Close();
            boxes->list.erase(it);
            return;
        }
    }
}

void CRDMessageBoxHandler::CloseNewestShownMessageBox()
{
    Boxes* const boxes = Held();
    if (!boxes)
        return;
    std::shared_ptr<IMessageBox> newest;
    {
        std::lock_guard lock(boxes->lock);
        for (auto it = boxes->list.rbegin(); it != boxes->list.rend(); ++it)
            if (*it && (*it)->IsShown()) {
                newest = *it;
                boxes->list.erase(std::next(it).base());
                break;
            }
    }
    // Closed outside the lock: closing may run the box's callbacks, which may reach this list.
    if (newest)
        newest->Close();
}

void CRDMessageBoxHandler::CloseAllMessageBoxes()
{
    Boxes* const held = Held();
    if (!held)
        return;
    std::vector<std::shared_ptr<IMessageBox>> boxes;
    {
        std::lock_guard lock(held->lock);
        boxes.assign(held->list.begin(), held->list.end());
    }
    for (const std::shared_ptr<IMessageBox>& box : boxes)
        if (box)
            box->Close();
    std::lock_guard lock(held->lock);
    held->list.clear();
}

} // namespace rdshared
