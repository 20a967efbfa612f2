/*
 * Builds the value that the main window's header is painted from, in three ways that share one
 * struct. WithDefaultColors looks the colours up by name, Standard starts from that result and
 * overrides part of it, and Of copies texts, logo and colours from a configuration's properties.
 * No state is kept between calls.
 */
#include "ui/qt/shell/QtMainWindowViewAppearance.h"

#include "ui/qt/shell/CustomModuleProperties.h"
#include "ui/qt/kit/RDColor.h"

namespace rdgui {

QtMainWindowViewAppearance QtMainWindowViewAppearance::WithDefaultColors()
{
    // The named colours the custom module properties take when a configuration names no colours.
    QtMainWindowViewAppearance appearance;
    appearance.textColor = RDColor::colorWithName(QStringLiteral("RDColorTextColor"));
    appearance.backgroundColor = RDColor::colorWithName(QStringLiteral("RDColorDefaultWindowBackgroundColor"));
    appearance.headerBoxBackgroundColor = RDColor::colorWithName(QStringLiteral("RDModuleCustomHeaderBoxBackgoundColor"));
    appearance.headerBoxBorderColor = RDColor::colorWithName(QStringLiteral("RDModuleCustomHeaderBoxBorderColor"));
    return appearance;
}

QtMainWindowViewAppearance QtMainWindowViewAppearance::Standard()
{
    // Of the default colours only the window background survives; the three assignments below
    // replace the others, so a colour added to the defaults also shows up here unless it is
    // overridden.
    QtMainWindowViewAppearance appearance = WithDefaultColors();
    appearance.textColor = RDColor::colorWithName(QStringLiteral("RDModuleHeaderTextColor"));
    appearance.headerBoxBackgroundColor = RDColor::colorWithName(QStringLiteral("RDModuleHeaderBoxBackgoundColor"));
    appearance.headerBoxBorderColor = RDColor::colorWithName(QStringLiteral("RDModuleHeaderBoxBorderColor"));
    return appearance;
}

QtMainWindowViewAppearance QtMainWindowViewAppearance::Of(const CustomModuleProperties& properties)
{
    // The fields are Qt values of their own, so the result can outlive the properties object it
    // was read from.
    QtMainWindowViewAppearance appearance;
    appearance.title = properties.titleText();
    appearance.explanation = properties.descriptionText();
    appearance.logo = properties.logoImage();
    appearance.textColor = properties.textColor();
    appearance.backgroundColor = properties.backgroundColor();
    appearance.headerBoxBackgroundColor = properties.headerBoxBackgroundColor();
    appearance.headerBoxBorderColor = properties.headerBoxBorderColor();
    return appearance;
}

} // namespace rdgui
