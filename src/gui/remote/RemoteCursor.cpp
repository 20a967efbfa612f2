#include "gui/remote/RemoteCursor.h"

#include "core/BCommand.h"

namespace rdgui {

std::shared_ptr<RemoteCursor> RemoteCursor::Create() { return std::make_shared<RemoteCursor>(); }

void RemoteCursor::Received_Cursor(const std::shared_ptr<const rdhelper::BCommand>& command)
{
    std::lock_guard lock(m_lock);
    m_command = command;
}

void RemoteCursor::SetPalette(std::shared_ptr<const std::vector<uint32_t>> palette)
{
    std::lock_guard lock(m_lock);
    m_palette = std::move(palette);
}

void RemoteCursor::SetOrigin(int32_t x, int32_t y)
{
    std::lock_guard lock(m_lock);
    m_origin = CPoint(x, y);
}

void RemoteCursor::SetScaling(double scaling)
{
    std::lock_guard lock(m_lock);
    m_scaling = scaling;
}

std::shared_ptr<const rdhelper::BCommand> RemoteCursor::GetLastCommand() const
{
    std::lock_guard lock(m_lock);
    return m_command;
}

std::shared_ptr<const std::vector<uint32_t>> RemoteCursor::GetPalette() const
{
    std::lock_guard lock(m_lock);
    return m_palette;
}

CPoint RemoteCursor::GetOrigin() const
{
    std::lock_guard lock(m_lock);
    return m_origin;
}

double RemoteCursor::GetScaling() const
{
    std::lock_guard lock(m_lock);
    return m_scaling;
}

} // namespace rdgui
