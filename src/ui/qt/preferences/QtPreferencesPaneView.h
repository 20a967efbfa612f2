// The common part of the preferences panes' views: controls bound to preference properties. A
// bound control shows the property's value whenever it changes and is enabled only while the
// property is enabled (not enforced, and open to this user) and the pane's controls are; what the
// user enters becomes the property's value, which the window's Apply commits.
#pragma once

#include "ui/preferences/PreferencesBaseViewController.h"
#include "ui/preferences/PreferencesObjectProperty.h"
#include "ui/preferences/PreferencesPasswordProperty.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class QCheckBox;
class QLineEdit;

namespace rdgui {

class QtPreferencesPaneView : public QWidget {
    Q_OBJECT

public:
    QtPreferencesPaneView(std::shared_ptr<PreferencesBaseViewController> pane, QWidget* parent);
    ~QtPreferencesPaneView() override;

    const std::shared_ptr<PreferencesBaseViewController>& Pane() const { return m_pane; }
    // Shows every control's property again.
    void Refresh();

protected:
    // `show` writes the property into the control; the control's own signal writes it back.
    void Bind(QWidget& control, std::shared_ptr<PreferencesBaseProperty> property, std::function<void()> show);
    void BindCheckBox(QCheckBox& box, const std::shared_ptr<PreferencesObjectProperty>& property);
    void BindPassword(QLineEdit& field, const std::shared_ptr<PreferencesPasswordProperty>& property, bool confirmation);

private:
    struct Binding {
        QWidget* control;
        std::shared_ptr<PreferencesBaseProperty> property;
        std::function<void()> show;
    };
    void UpdateEnabled();

    const std::shared_ptr<PreferencesBaseViewController> m_pane;
    std::vector<Binding> m_bindings;
    std::vector<boost::signals2::scoped_connection> m_connections;
    bool m_showing = false;
};

} // namespace rdgui
