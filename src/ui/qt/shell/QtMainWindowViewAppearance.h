// What a customised edition's main window takes of its custom module properties: the header's
// logo, title and explanation in the configuration's text colour, the header box's colours and
// the window's background colour. Kept apart from QtMainWindowView.h, which stays free of Qt
// headers for the code that only names the window.
#pragma once

#include <QColor>
#include <QIcon>
#include <QString>

namespace rdgui {

class CustomModuleProperties;

struct QtMainWindowViewAppearance {
    QString title;
    QString explanation;
    QIcon logo;
    QColor textColor;
    QColor backgroundColor;
    QColor headerBoxBackgroundColor;
    QColor headerBoxBorderColor;

    // The colours of a configuration that names none of its own, texts and logo empty.
    static QtMainWindowViewAppearance WithDefaultColors();
    // The standard edition's header: its standard box colours, texts and logo empty.
    static QtMainWindowViewAppearance Standard();
    static QtMainWindowViewAppearance Of(const CustomModuleProperties& properties);
};

} // namespace rdgui
