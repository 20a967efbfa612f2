// A notification presenter that records what the pool asks of it, one line per call
// ("post 1 Title|Text|5", "replace 1 ...", "close 1"), and reports clicks and closes when a test
// says so.
#pragma once

#include "ui/shell/INotificationPresenter.h"

#include <boost/format.hpp>

#include <string>
#include <vector>

namespace rdtest {

class FakeNotificationPresenter : public rdgui::INotificationPresenter {
public:
    void SetListener(Listener listener) override { m_listener = std::move(listener); }
    void Post(Key key, const rdgui::NotificationContent& content) override { Record("post", key, &content); }
    void Replace(Key key, const rdgui::NotificationContent& content) override { Record("replace", key, &content); }
    void Close(Key key) override { Record("close", key, nullptr); }

    void Click(Key key) const { m_listener.activated(key); }
    void CloseByItself(Key key, bool byUser) const { m_listener.closed(key, byUser); }
    bool Listens() const { return bool(m_listener.activated); }

    std::vector<std::string> calls;

private:
    void Record(const char* what, Key key, const rdgui::NotificationContent* content)
    {
        std::string line = (boost::format("%1% %2%") % what % key).str();
        if (content)
            line += " " + std::string(content->title.begin(), content->title.end()) + "|" +
                    std::string(content->text.begin(), content->text.end()) + "|" +
                    (boost::format("%1%") % content->timeoutSeconds).str();
        calls.push_back(line);
    }

    Listener m_listener;
};

} // namespace rdtest
