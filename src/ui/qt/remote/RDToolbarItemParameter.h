// One item of a remote-control window's toolbar as its controller describes it: what the item is,
// where it stands, its texts, images and menu, and for a segmented item the further segments.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <memory>
#include <vector>

class QMenu;

namespace rdgui {

struct RDToolbarItemParameter {
    enum Type : int { Segmented = 0, Label = 1, Spacer = 2, FlexibleSpace = 3 };

    QString identifier;
    int type = Segmented;
    int tag = 0;
    int position = 0;
    QString label;
    QString tooltip;
    // Names of the application's images.
    QString image;
    QString alternateImage;
    QPointer<QMenu> menu;
    int visibilityPriority = 0;
    // A label item shows this property of the object.
    QString bindKey;
    QPointer<QObject> bindObj;
    QVariantMap typeSpecificInfo;
    bool hidden = false;
    bool enabled = true;
    std::vector<std::shared_ptr<RDToolbarItemParameter>> subToolbarItemParameters;

    // A null parameter is ignored.
    void addSubToolbarItemParameter(std::shared_ptr<RDToolbarItemParameter> parameter)
    {
        if (parameter)
            subToolbarItemParameters.push_back(std::move(parameter));
    }
};

} // namespace rdgui
