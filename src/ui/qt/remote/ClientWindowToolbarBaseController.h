// The toolbar of a remote-control window as a model: between activation and deactivation it holds
// the shown items in order, between two flexible spaces that part them into a left group
// (positions below 100), a middle group (100 to 199) and a right group (200 and above), each
// ascending. Subclasses give the item parameters and decide which items are shown; the widgets of
// the items are built from their parameters. Every controller has a toolbar identifier of its own
// and builds items only for that toolbar. Main thread.
#pragma once

#include "ui/qt/remote/RDToolbarItemParameter.h"

#include <QObject>
#include <QString>

class QWidget;

#include <memory>
#include <vector>

namespace rdgui {

// Told the tag of the item, or the segment, the user clicked.
class ClientWindowToolbarDelegate {
public:
    virtual ~ClientWindowToolbarDelegate() = default;
    virtual void toolbarClicked(int tag) = 0;
};

class ClientWindowToolbarBaseController : public QObject {
    Q_OBJECT

public:
    // The name of the two flexible spaces among the shown items.
    static constexpr const char* kFlexibleSpaceIdentifier = "flexibleSpace";
    static constexpr const char* kSeparatorIdentifier = "separator";

    // The delegate is not owned and must outlive the toolbar's clicks.
    explicit ClientWindowToolbarBaseController(ClientWindowToolbarDelegate* delegate, QObject* parent = nullptr);

    // Two flexible spaces, the subclass's parameters, then its observers.
    void activate();
    // Drops the items and the parameters, then the observers.
    void deactivate();
    bool isActive() const { return m_active; }
    // A random 32-bit number in decimal, fixed at creation.
    const QString& toolbarIdentifier() const { return m_toolbarIdentifier; }

    // At the place its parameter's position calls for; nothing when an item of that identifier or
    // of that position is shown, or no parameter has it.
    void insertItemWithItemIdentifier(const QString& identifier);
    // Whether an item of that identifier is shown.
    bool findToolbarItemInToolbarWithIdentifier(const QString& identifier) const;
    // The first shown item of that identifier.
    void removeToolbarItemWithIdentifier(const QString& identifier);
    void showDefaultImage(const QString& identifier);
    void showAlternateImage(const QString& identifier);

    // The shown items in order, flexible spaces included.
    std::vector<QString> itemIdentifiers() const;
    // The image the identified item shows, empty when it is not shown.
    QString shownImage(const QString& identifier) const;
    const std::vector<std::shared_ptr<RDToolbarItemParameter>>& toolbarItemParameters() const { return m_parameters; }
    // A click on a segment of a shown item (0 the item itself) sends its tag to the delegate.
    void click(const QString& identifier, int segment = 0);

    // The widget of the identified item, built from its parameter, for this controller's toolbar
    // only: null for another toolbar, an identifier without a parameter, or an unknown type. A
    // segmented item is one button per segment whose clicks send the segment's tag; a segment
    // with a menu opens it instead. The caller owns the widget.
    QWidget* itemForItemIdentifier(const QString& toolbarIdentifier, const QString& identifier) const;
    // The flexible space and the separator for this controller's toolbar, nothing for another.
    std::vector<QString> toolbarAllowedItemIdentifiers(const QString& toolbarIdentifier) const;
    std::vector<QString> toolbarDefaultItemIdentifiers(const QString& toolbarIdentifier) const;

signals:
    // The shown items, their order or a shown image changed; the toolbar's view follows.
    void itemsChanged();

protected:
    virtual std::vector<std::shared_ptr<RDToolbarItemParameter>> defaultToolbarItemParameters() = 0;
    virtual void setupObserver() {}
    virtual void removeObserver() {}

private:
    struct Item {
        QString identifier;
        std::shared_ptr<RDToolbarItemParameter> parameter;
        QString image;
    };

    std::shared_ptr<RDToolbarItemParameter> Parameter(const QString& identifier) const;
    Item* ShownItem(const QString& identifier);

    ClientWindowToolbarDelegate* const m_delegate;
    const QString m_toolbarIdentifier;
    bool m_active = false;
    std::vector<std::shared_ptr<RDToolbarItemParameter>> m_parameters;
    std::vector<Item> m_items;
};

} // namespace rdgui
