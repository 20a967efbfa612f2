#include "ui/qt/kit/PropertyObserver.h"

#include <QMetaMethod>
#include <QMetaProperty>

namespace rdgui {

PropertyObserver::PropertyObserver(QObject* object, int propertyIndex, Callback callback, QObject* owner)
    : QObject(owner ? owner : object), m_object(object), m_propertyIndex(propertyIndex), m_callback(std::move(callback))
{
}

PropertyObserver* PropertyObserver::observe(QObject* object, const char* property, Callback callback, bool initial,
                                            QObject* owner)
{
    if (!object || !callback)
        return nullptr;
    const int index = object->metaObject()->indexOfProperty(property);
    if (index < 0)
        return nullptr;
    const QMetaProperty meta = object->metaObject()->property(index);
    if (!meta.hasNotifySignal())
        return nullptr;
    auto* observer = new PropertyObserver(object, index, std::move(callback), owner);
    const QMetaMethod slot =
        observer->metaObject()->method(observer->metaObject()->indexOfSlot("notified()"));
    QObject::connect(object, meta.notifySignal(), observer, slot);
    if (initial)
        observer->notified();
    return observer;
}

void PropertyObserver::notified()
{
    if (m_object)
        m_callback(m_object->metaObject()->property(m_propertyIndex).read(m_object));
}

} // namespace rdgui
