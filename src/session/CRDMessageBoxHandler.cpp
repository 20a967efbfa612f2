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
    if (m_boxes.empty())
        return;
    try {
        CloseAllMessageBoxes();
    } catch (const std::exception& e) {
        rdhelper::LogException(L"CRDMessageBoxHandler::~CRDMessageBoxHandler", e);
    } catch (...) {
    }
}

void CRDMessageBoxHandler::AddMessageBox(const std::shared_ptr<IMessageBox>& box)
{
    RemoveClosedMessageBoxes();
    std::lock_guard lock(m_lock);
    m_boxes.push_back(box);
}

void CRDMessageBoxHandler::RemoveClosedMessageBoxes()
{
    // Released after the lock: a box's own destructor may reach this list.
    std::list<std::shared_ptr<IMessageBox>> closed;
    std::lock_guard lock(m_lock);
    for (auto it = m_boxes.begin(); it != m_boxes.end();) {
        const auto next = std::next(it);
        if (!*it || (!(*it)->IsShown() && (*it)->IsIdle()))
            closed.splice(closed.end(), m_boxes, it);
        it = next;
    }
}

void CRDMessageBoxHandler::RemoveMessageBox(const std::shared_ptr<IMessageBox>& box)
{
    std::shared_ptr<IMessageBox> removed;
    std::lock_guard lock(m_lock);
    const auto found = std::find(m_boxes.begin(), m_boxes.end(), box);
    if (found == m_boxes.end())
        return;
    // Released after the lock: the box's own destructor may reach this list.
    removed = std::move(*found);
    m_boxes.erase(found);
}

void CRDMessageBoxHandler::CloseMessageBox(uint32_t category, uint32_t id)
{
    std::lock_guard lock(m_lock);
    for (auto it = m_boxes.begin(); it != m_boxes.end(); ++it) {
        const std::shared_ptr<IMessageBox>& box = *it;
        if (box && box->IsShown() && box->GetCategory() == category && box->GetId() == id) {
            box->Close();
            m_boxes.erase(it);
            return;
        }
    }
}

void CRDMessageBoxHandler::CloseNewestShownMessageBox()
{
    std::shared_ptr<IMessageBox> newest;
    {
        std::lock_guard lock(m_lock);
        for (auto it = m_boxes.rbegin(); it != m_boxes.rend(); ++it)
            if (*it && (*it)->IsShown()) {
                newest = *it;
                m_boxes.erase(std::next(it).base());
                break;
            }
    }
    // Closed outside the lock: closing may run the box's callbacks, which may reach this list.
    if (newest)
        newest->Close();
}

void CRDMessageBoxHandler::CloseAllMessageBoxes()
{
    std::vector<std::shared_ptr<IMessageBox>> boxes;
    {
        std::lock_guard lock(m_lock);
        boxes.assign(m_boxes.begin(), m_boxes.end());
    }
    for (const std::shared_ptr<IMessageBox>& box : boxes)
        if (box)
            box->Close();
    std::lock_guard lock(m_lock);
    m_boxes.clear();
}

} // namespace rdshared
