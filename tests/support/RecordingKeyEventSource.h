// A key event source that records what the key injector posts, for tests of the session keyboard:
// the events in order, with the transactions' sources counted. failNext makes posts fail.
#pragma once

#include "gui/host/KeyEventSource.h"

#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace rdtest {

struct RecordedKeyEvents {
    // A key event, a typed unit, or a release of everything.
    struct ReleaseAll {
        friend bool operator==(const ReleaseAll&, const ReleaseAll&) = default;
    };
    using Event = std::variant<rdgui::InjectedKeyEvent, uint16_t, ReleaseAll>;

    std::vector<Event> events;
    int sourcesMade = 0;
    bool refuseSources = false;
    bool failPosts = false;

    // The key events alone.
    std::vector<rdgui::InjectedKeyEvent> Keys() const
    {
        std::vector<rdgui::InjectedKeyEvent> keys;
        for (const Event& event : events)
            if (const auto* key = std::get_if<rdgui::InjectedKeyEvent>(&event))
                keys.push_back(*key);
        return keys;
    }
};

class RecordingKeyEventSource : public rdgui::KeyEventSource {
public:
    explicit RecordingKeyEventSource(std::shared_ptr<RecordedKeyEvents> record) : m_record(std::move(record)) {}
    bool postKeyEvent(const rdgui::InjectedKeyEvent& event) override
    {
        if (m_record->failPosts)
            return false;
        m_record->events.emplace_back(event);
        return true;
    }
    bool postUnicodeEvent(uint16_t unicode) override
    {
        if (m_record->failPosts)
            return false;
        m_record->events.emplace_back(unicode);
        return true;
    }
    void releaseAll() override { m_record->events.emplace_back(RecordedKeyEvents::ReleaseAll{}); }

private:
    std::shared_ptr<RecordedKeyEvents> m_record;
};

class RecordingKeyEventSourceFactory : public rdgui::KeyEventSourceFactory {
public:
    RecordingKeyEventSourceFactory() : m_record(std::make_shared<RecordedKeyEvents>()) {}
    std::shared_ptr<rdgui::KeyEventSource> createEventSource(const void*) override
    {
        if (m_record->refuseSources)
            return nullptr;
        ++m_record->sourcesMade;
        return std::make_shared<RecordingKeyEventSource>(m_record);
    }
    RecordedKeyEvents& Record() { return *m_record; }

private:
    std::shared_ptr<RecordedKeyEvents> m_record;
};

} // namespace rdtest
