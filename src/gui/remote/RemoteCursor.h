// The partner's mouse cursor of one remote desktop: the last cursor command (shape and
// position) with the palette, screen origin and scaling the view needs to draw and place it.
// The remote desktop feeds it on the main thread (cursor commands) and the client thread (display
// parameters); the panel reads it.
#pragma once

#include "session/CPoint.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace rdhelper {
class BCommand;
}

namespace rdgui {

class RemoteCursor {
public:
    static std::shared_ptr<RemoteCursor> Create();

    void Received_Cursor(const std::shared_ptr<const rdhelper::BCommand>& command);
    void SetPalette(std::shared_ptr<const std::vector<uint32_t>> palette);
    void SetOrigin(int32_t x, int32_t y);
    void SetScaling(double scaling);

    std::shared_ptr<const rdhelper::BCommand> GetLastCommand() const;
    std::shared_ptr<const std::vector<uint32_t>> GetPalette() const;
    CPoint GetOrigin() const;
    double GetScaling() const;

private:
    mutable std::mutex m_lock;
    std::shared_ptr<const rdhelper::BCommand> m_command;
    std::shared_ptr<const std::vector<uint32_t>> m_palette;
    CPoint m_origin;
    double m_scaling = 1.0;
};

} // namespace rdgui
