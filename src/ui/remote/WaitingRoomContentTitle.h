// The title that the instant-support waiting room hands its view to show: the one model object of
// a waiting room's window title.
#pragma once

#include <string>
#include <utility>

namespace rdgui {

class WaitingRoomContentTitle {
public:
    explicit WaitingRoomContentTitle(std::wstring title) : m_title(std::move(title)) {}

    const std::wstring& GetTitle() const { return m_title; }
    void SetTitle(std::wstring title) { m_title = std::move(title); }

private:
    std::wstring m_title;
};

} // namespace rdgui
