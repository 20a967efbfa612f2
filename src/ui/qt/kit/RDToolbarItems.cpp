#include "ui/qt/kit/RDToolbarItems.h"

#include "ui/qt/kit/PropertyObserver.h"

#include <QAction>
#include <QFontMetrics>
#include <QMenu>

namespace rdgui {

RDToolbarSegmentedItem::RDToolbarSegmentedItem(const QString& identifier, Parameters models, IconForImage icons,
                                               QWidget* parent)
    : RDSegmentedControl(parent)
{
    setObjectName(identifier);
    setIconForImage(std::move(icons));
    const std::size_t modelCount = models.size();
    setItemParameters(std::move(models));
    update();
    m_menuForm = std::make_unique<QAction>();
    m_menuForm->setText(toolTipSegment(0));
    // The submenu is kept beside the action, not set on it: a menu set on an action answers that
    // action as its own, and the first segment's button would no longer open it.
    if (QMenu* menu = menuForSegment(0)) {
        m_menuFormSubmenu = menu;
        m_menuForm->setData(tagForSegment(0));
    }
    setHideLabel(false);
    setHideMenuIndicator(false);
    sizeToFit();
    m_maximumSize = size();
    if (modelCount < 2) {
        setHideLabel(true);
        setHideMenuIndicator(true);
        sizeToFit();
    }
    if (!itemParameters().empty() && itemParameters().front())
        m_visibilityPriority = itemParameters().front()->visibilityPriority;
    setMinimumSize(size());
}

RDToolbarSegmentedItem::~RDToolbarSegmentedItem() = default;

int RDToolbarSegmentedItem::position() const
{
    return !itemParameters().empty() && itemParameters().front() ? itemParameters().front()->position : 0;
}

RDToolbarLabelItem::RDToolbarLabelItem(const QString& identifier, const RDToolbarItemParameter& model,
                                       QWidget* parent)
    : QLabel(QString::fromLatin1(kSampleText), parent)
{
    setObjectName(identifier);
    // The bound text (the partner's ID or name) is shown as it is, never read as markup.
    setTextFormat(Qt::PlainText);
    setTextInteractionFlags(Qt::NoTextInteraction);
    setWordWrap(false);
    if (model.typeSpecificInfo.value(QStringLiteral("bezeled")).toBool()) {
        setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
        setAlignment(Qt::AlignCenter);
    }
    adjustSize();
    setMinimumSize(size());
    setMaximumSize(kMaximumWidth, height());
    m_menuForm = std::make_unique<QAction>();
    m_menuForm->setEnabled(false);
    setText(QString());
    if (model.bindObj && !model.bindKey.isEmpty())
        PropertyObserver::observe(
            model.bindObj, model.bindKey.toLatin1().constData(),
            [this](const QVariant& value) { setBoundText(value.toString()); }, true, this);
}

RDToolbarLabelItem::~RDToolbarLabelItem() = default;

void RDToolbarLabelItem::setBoundText(const QString& text)
{
    m_text = text;
    m_menuForm->setText(text);
    const QFontMetrics metrics(font());
    const int margins = contentsMargins().left() + contentsMargins().right() + 2 * frameWidth();
    const int wanted = metrics.horizontalAdvance(text) + margins;
    if (wanted > kMaximumWidth) {
        setText(metrics.elidedText(text, Qt::ElideRight, kMaximumWidth - margins));
        setMaximumSize(kMaximumWidth, height());
        resize(kMaximumWidth, height());
    } else {
        setText(text);
        resize(std::max(wanted, minimumWidth()), height());
        setMaximumSize(std::max(size().width(), minimumWidth()), height());
    }
}

RDToolbarSpacerItem::RDToolbarSpacerItem(const QString& identifier, const RDToolbarItemParameter& model,
                                         QWidget* parent)
    : QWidget(parent), m_tag(model.tag)
{
    setObjectName(identifier);
    setProperty("tag", model.tag);
    const QVariant width = model.typeSpecificInfo.value(QStringLiteral("width"));
    m_hasView = width.isValid();
    setFixedSize(m_hasView ? std::max(0, width.toInt()) : 0, 1);
}

} // namespace rdgui
