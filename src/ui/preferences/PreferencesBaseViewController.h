// The base of every pane of the preferences window: its identity (nib, title, identifier, icon),
// the list of its preference properties and what they add up to: dirty (some property is
// modified), requires a restart (some modified property needs one), enforced for any key, and
// whether its controls are open to this user. Changes are reported by name ("dirty",
// "requiresRestart", "enforcedForAnyKey", "controlsEnabled", and "property" when any property
// changed). The window tells a pane when it is shown and hidden. Main thread only.
#pragma once

#include "ui/preferences/DefaultsKeyObserver.h"
#include "ui/preferences/PreferencesProperty.h"

#include <boost/signals2/connection.hpp>
#include <boost/signals2/signal.hpp>

#include <memory>
#include <string>
#include <vector>

namespace rdgui {

class PreferencesBaseViewController {
public:
    using Property = std::shared_ptr<PreferencesBaseProperty>;
    using Properties = std::vector<Property>;
    using ChangedSignal = boost::signals2::signal<void(const std::string& what)>;
    using PostNotification = std::function<void(const std::string& name, const void* object)>;

    static constexpr const char* kPropertyAddedNotification = "PreferencesPropertyAddedNotification";
    static constexpr const char* kPropertyRemovedNotification = "PreferencesPropertyRemovedNotification";

    PreferencesBaseViewController(std::string nibName, std::wstring title);
    virtual ~PreferencesBaseViewController();
    PreferencesBaseViewController(const PreferencesBaseViewController&) = delete;
    PreferencesBaseViewController& operator=(const PreferencesBaseViewController&) = delete;

    virtual std::string tabIdentifier() const = 0;
    // Adds the pane's properties; the window calls it once, after making the pane.
    virtual void registerProperties() = 0;
    virtual std::string imageName() const { return "NSApplicationIcon"; }
    virtual void tabDidShow() {}
    virtual void tabDidHide() {}

    const std::string& nibName() const { return m_nibName; }
    const std::wstring& title() const { return m_title; }

    // A new property is reloaded and followed; removing it cuts it loose.
    void addProperty(const Property& property);
    void removeProperty(const Property& property);
    const Properties& preferenceProperties() const { return m_properties; }

    bool isDirty() const { return m_dirty; }
    bool requiresRestart() const { return m_requiresRestart; }
    bool isEnforcedForAnyKey() const { return m_enforcedForAnyKey; }
    bool controlsEnabled() const { return m_controlsEnabled; }

    boost::signals2::connection ConnectChanged(const ChangedSignal::slot_type& slot) const;
    void SetNotificationPoster(PostNotification post) { m_post = std::move(post); }

protected:
    void Changed(const std::string& what) const { m_changed(what); }

private:
    void PropertyChanged(const std::string& what);
    void Recompute();
    void UpdateControlsEnabled();

    const std::string m_nibName;
    const std::wstring m_title;
    Properties m_properties;
    std::vector<boost::signals2::scoped_connection> m_connections;
    bool m_dirty = false;
    bool m_requiresRestart = false;
    bool m_enforcedForAnyKey = false;
    bool m_controlsEnabled = true;
    PostNotification m_post;
    mutable ChangedSignal m_changed;
    DefaultsKeyObserver m_adminRights;
};

} // namespace rdgui
