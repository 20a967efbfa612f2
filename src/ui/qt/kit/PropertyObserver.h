// Observes one Qt property of an object by name, as bindings do: the function gets the property's
// value at each of its change signals and, when asked, once at once with the current value.
// The observer ends with its owner (the observed object when none is given) or when deleted.
#pragma once

#include <QObject>
#include <QPointer>
#include <QVariant>

#include <functional>

namespace rdgui {

class PropertyObserver : public QObject {
    Q_OBJECT

public:
    using Callback = std::function<void(const QVariant& value)>;

    // Null, and nothing observed, when the object has no such property or no change signal for it.
    static PropertyObserver* observe(QObject* object, const char* property, Callback callback, bool initial,
                                     QObject* owner = nullptr);

private slots:
    void notified();

private:
    PropertyObserver(QObject* object, int propertyIndex, Callback callback, QObject* owner);

    QPointer<QObject> m_object;
    const int m_propertyIndex;
    const Callback m_callback;
};

} // namespace rdgui
