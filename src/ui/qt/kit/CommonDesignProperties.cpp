#include "ui/qt/kit/CommonDesignProperties.h"

#include "ui/qt/kit/RDColor.h"

namespace rdgui {

CommonDesignProperties::CommonDesignProperties(QObject* parent)
    : QObject(parent),
      m_ok(RDColor::colorWithName(RDColor::kStatusOKColor)),
      m_try(RDColor::colorWithName(RDColor::kStatusTryColor)),
      m_failed(RDColor::colorWithName(RDColor::kStatusFailedColor))
{
}

void CommonDesignProperties::setStatusOKColor(const QColor& color)
{
    if (color == m_ok)
        return;
    m_ok = color;
    emit statusOKColorChanged();
}

void CommonDesignProperties::setStatusTryColor(const QColor& color)
{
    if (color == m_try)
        return;
    m_try = color;
    emit statusTryColorChanged();
}

void CommonDesignProperties::setStatusFailedColor(const QColor& color)
{
    if (color == m_failed)
        return;
    m_failed = color;
    emit statusFailedColorChanged();
}

} // namespace rdgui
