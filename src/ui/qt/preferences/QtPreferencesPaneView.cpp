#include "ui/qt/preferences/QtPreferencesPaneView.h"

#include "ui/qt/kit/QtStringConversion.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QSignalBlocker>

namespace rdgui {

QtPreferencesPaneView::QtPreferencesPaneView(std::shared_ptr<PreferencesBaseViewController> pane, QWidget* parent)
    : QWidget(parent), m_pane(std::move(pane))
{
    setObjectName(QString::fromStdString(m_pane->nibName()));
    m_connections.emplace_back(m_pane->ConnectChanged([this](const std::string& what) {
        if (what == "controlsEnabled" || what == "property")
            Refresh();
    }));
}

QtPreferencesPaneView::~QtPreferencesPaneView() = default;

void QtPreferencesPaneView::Bind(QWidget& control, std::shared_ptr<PreferencesBaseProperty> property,
                                 std::function<void()> show)
{
    m_bindings.push_back({&control, std::move(property), std::move(show)});
    Refresh();
}

void QtPreferencesPaneView::BindCheckBox(QCheckBox& box, const std::shared_ptr<PreferencesObjectProperty>& property)
{
    connect(&box, &QCheckBox::toggled, this, [property](bool on) { property->setPropertyValue(on); });
    Bind(box, property, [&box, property] {
        const QSignalBlocker quiet(&box);
        box.setChecked(property->propertyValue().BoolValue());
    });
}

void QtPreferencesPaneView::BindPassword(QLineEdit& field, const std::shared_ptr<PreferencesPasswordProperty>& property,
                                         bool confirmation)
{
    field.setEchoMode(QLineEdit::Password);
    field.setMaxLength(static_cast<int>(PasswordObfuscator::kMaxPasswordLength));
    connect(&field, &QLineEdit::textEdited, this, [property, confirmation](const QString& text) {
        PasswordObfuscator value;
        value.setDisplayPassword(wstringFrom(text));
        if (confirmation)
            property->setValueConfirm(value);
        else
            property->setPropertyValue(value);
    });
    Bind(field, property, [&field, property, confirmation] {
        const PasswordObfuscator& value = confirmation ? property->valueConfirm() : property->propertyValue();
        const QString text = stringWithWString(value.privatePassword());
        if (field.text() != text) {
            const QSignalBlocker quiet(&field);
            field.setText(text);
        }
    });
}

void QtPreferencesPaneView::Refresh()
{
    if (m_showing)
        return;
    m_showing = true;
    for (const Binding& binding : m_bindings)
        if (binding.show)
            binding.show();
    m_showing = false;
    UpdateEnabled();
}

void QtPreferencesPaneView::UpdateEnabled()
{
    for (const Binding& binding : m_bindings)
        binding.control->setEnabled(m_pane->controlsEnabled() && binding.property->isEnabled());
}

} // namespace rdgui
