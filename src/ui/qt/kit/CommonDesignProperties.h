// The three colours of a status indication (success, trying, failure) for the views that show
// one, taken from the interface framework's named colours.
#pragma once

#include <QColor>
#include <QObject>

namespace rdgui {

class CommonDesignProperties : public QObject {
    Q_OBJECT
    Q_PROPERTY(QColor statusOKColor READ statusOKColor WRITE setStatusOKColor NOTIFY statusOKColorChanged)
    Q_PROPERTY(QColor statusTryColor READ statusTryColor WRITE setStatusTryColor NOTIFY statusTryColorChanged)
    Q_PROPERTY(
        QColor statusFailedColor READ statusFailedColor WRITE setStatusFailedColor NOTIFY statusFailedColorChanged)

public:
    explicit CommonDesignProperties(QObject* parent = nullptr);

    QColor statusOKColor() const { return m_ok; }
    QColor statusTryColor() const { return m_try; }
    QColor statusFailedColor() const { return m_failed; }
    void setStatusOKColor(const QColor& color);
    void setStatusTryColor(const QColor& color);
    void setStatusFailedColor(const QColor& color);

signals:
    void statusOKColorChanged();
    void statusTryColorChanged();
    void statusFailedColorChanged();

private:
    QColor m_ok;
    QColor m_try;
    QColor m_failed;
};

} // namespace rdgui
