/*
 * Keeps participants' forms by monitor and draws those of the current one. A Start method takes an
 * identifier from NextIdentifier, which also enforces the bounds on forms, and stores the form
 * through SetForm. Later calls reach it through CurrentForm while it is changeable, and an End
 * method freezes it. The order lists, form tables, allocation queues and point count must agree,
 * so Forget and Clear update them together. Paint copies the cached run of finished forms and
 * draws the rest above it, so whatever alters that run must invalidate the cache.
 */
#include "ui/qt/sessionwidgets/WhiteboardOverlayView.h"

#include <QPainter>

#include <boost/format.hpp>

#include <algorithm>
#include <map>
#include <typeinfo>

namespace rdgui {

namespace {

QPointF ToQt(OverlayPoint point) { return {point.x, point.y}; }

// The participant key of an identifier: everything before its last hyphen.
QString KeyOf(const QString& identifier) { return identifier.left(identifier.lastIndexOf(QLatin1Char('-'))); }

// What AddPoint counted for a form: the elements of a stroke; shapes and texts are bounded apart.
std::size_t StrokePoints(const WhiteboardForm* form)
{
    // The exact type is compared because rectangles and ellipses derive from WhiteboardBezierPath
    // too, and a cast would subtract points for them that AddPoint never counted. The null test
    // comes first, since typeid on a null pointer's target throws.
    return form && typeid(*form) == typeid(WhiteboardBezierPath)
               ? std::size_t(static_cast<const WhiteboardBezierPath*>(form)->Path().elementCount())
               : 0;
}

} // namespace

QFont WhiteboardOverlayView::MapFont(const OverlayFont& font)
{
    static const QString sans = QStringLiteral("DejaVu Sans");
    static const QString serif = QStringLiteral("DejaVu Serif");
    static const QString mono = QStringLiteral("DejaVu Sans Mono");
    static const std::map<std::wstring, const QString*> families = {
        {L"Lucida Grande", &sans}, {L"Helvetica", &sans}, {L"Times", &serif}, {L"Courier", &mono}};
    // The match is exact and case-sensitive: "helvetica" gets the sans family only because every
    // unknown name does.
    const auto found = families.find(font.family);
    QFont mapped(found != families.end() ? *found->second : sans);
    if (font.size > 0)
        mapped.setPointSizeF(font.size);
    return mapped;
}

std::optional<QColor> WhiteboardOverlayView::FormColor(const OverlayColor& color)
{
    if (!color)
        return std::nullopt;
    QColor form = QColor::fromRgba(*color);
    // The colour's own alpha is replaced, not scaled: 0x40FF0000 becomes red with an alpha of 204
    // out of 255.
    form.setAlphaF(kFormAlpha);
    return form;
}

void WhiteboardOverlayView::SetCurrentMonitor(int monitor)
{
    m_currentMonitor = monitor;
    // The cache holds one monitor's drawing, so without this the previous monitor's forms would
    // appear on the new one.
    InvalidateCache();
    RedrawAll();
}

void WhiteboardOverlayView::SetSize(QSize size)
{
    if (size == m_size)
        return;
    m_size = size;
    InvalidateCache();
    RedrawAll();
}

void WhiteboardOverlayView::RedrawAll() const
{
    if (m_redraw)
        m_redraw(QRectF());
}

void WhiteboardOverlayView::RedrawRect(const QRectF& rect) const
{
    // The callback takes an empty rectangle as the whole view, so an outline without extent causes
    // a full redraw, not none.
    if (m_redraw)
        m_redraw(rect);
}

// Numbers a participant's forms from 0, across all monitors: the key "7" gets "7-0", then "7-1".
// The identifier enters the order and both queues before a form exists under it, so it counts
// towards the bounds even if no form follows.
QString WhiteboardOverlayView::NextIdentifier(const std::wstring& participant)
{
    const QString key = QString::fromStdWString(participant);
    const auto counter = m_counters.find(key);
    // Only a new key is refused: with 64 known, the 65th gets an empty string while the others
    // draw on. Dropping forms leaves the counters alone, so it takes Clear to free a place.
    if (counter == m_counters.end() && m_counters.size() >= kMaxParticipants) {
        RD_LOG_LIMITED(m_logLimiter, L"WhiteboardOverlayView participants", rdhelper::LogLevel::Warning,
                       boost::wformat(L"WhiteboardOverlayView: more than %1% participants draw, a new one is refused") %
                           kMaxParticipants);
        return {};
    }
    const long n = counter == m_counters.end() ? 0 : counter->second + 1;
    m_counters[key] = n;
    const QString identifier = key + QLatin1Char('-') + QString::number(n);
    m_sortedIdentifiers[m_currentMonitor].push_back(identifier);
    const Allocated allocated{m_currentMonitor, identifier};
    m_allocated.push_back(allocated);
    auto& own = m_allocatedBy[key];
    own.push_back(allocated);
    // The new entry is at the back of both queues, so trimming from the front spares it. A
    // participant's 2001st entry pushes out that participant's oldest, whichever monitor it is on.
    while (own.size() > kMaxFormsPerParticipant)
        DropOldest(own);
    while (m_allocated.size() > kMaxForms)
        DropOldest(m_allocated);
    return identifier;
}

void WhiteboardOverlayView::DropOldest(std::deque<Allocated>& from)
{
    // Copied, since Forget erases the entry from both queues and goes on using its monitor and
    // identifier; a reference to the front would dangle.
    const Allocated oldest = from.front();
    Forget(oldest);
}

void WhiteboardOverlayView::Forget(const Allocated& allocated)
{
    const auto same = [&](const Allocated& a) { return a.monitor == allocated.monitor && a.identifier == allocated.identifier; };
    const auto erase = [&](std::deque<Allocated>& from) {
        if (const auto found = std::find_if(from.begin(), from.end(), same); found != from.end())
            from.erase(found);
    };
    erase(m_allocated);
    // The key is cut at the last hyphen, so a key with hyphens survives: "a-b-3" gives "a-b".
    const auto by = m_allocatedBy.find(KeyOf(allocated.identifier));
    if (by != m_allocatedBy.end())
        erase(by->second);
    auto& sorted = m_sortedIdentifiers[allocated.monitor];
    if (const auto found = std::find(sorted.begin(), sorted.end(), allocated.identifier); found != sorted.end())
        sorted.erase(found);
    auto& table = m_forms[allocated.monitor];
    // Must come before the erase below, because the stroke's points are read from the form itself.
    // The minimum keeps the unsigned total from wrapping below zero.
    if (const auto form = table.find(allocated.identifier); form != table.end())
        m_points -= std::min(m_points, StrokePoints(form->second.get()));
    table.erase(allocated.identifier);
    // The removal can shift the identifiers that m_cachedCount counts, and the image may still
    // show the dropped form.
    InvalidateCache();
}

void WhiteboardOverlayView::AddPoint()
{
    ++m_points;
    // The oldest entry goes, whoever drew it. Shapes, texts and identifiers without a form lower
    // the total by nothing, so several may go before a stroke makes room.
    while (m_points > kMaxPointsInAll && !m_allocated.empty())
        DropOldest(m_allocated);
}

// Replaces and destroys a form already stored under the identifier. The identifier must be in the
// current monitor's order, or Paint never reaches the form, and the form must not be null, as
// painting and DeactivateTextInput dereference it unchecked.
void WhiteboardOverlayView::SetForm(const QString& identifier, std::unique_ptr<WhiteboardForm> form)
{
    m_forms[m_currentMonitor][identifier] = std::move(form);
}

QString WhiteboardOverlayView::CurrentIdentifier(const std::wstring& participant) const
{
    const QString key = QString::fromStdWString(participant);
    const auto counter = m_counters.find(key);
    return counter == m_counters.end() ? QString() : key + QLatin1Char('-') + QString::number(counter->second);
}

// Finds the participant's latest form if it is of the asked type and still open. The counter is
// shared by all monitors but the tables are not, so a form begun on one monitor is out of reach
// while another is current. The pointer is valid only until the form is replaced or forgotten.
template <class Form>
Form* WhiteboardOverlayView::CurrentForm(const std::wstring& participant)
{
    const QString identifier = CurrentIdentifier(participant);
    if (identifier.isEmpty())
        return nullptr;
    const auto table = m_forms.find(m_currentMonitor);
    if (table == m_forms.end())
        return nullptr;
    const auto found = table->second.find(identifier);
    if (found == table->second.end())
        return nullptr;
    auto* form = dynamic_cast<Form*>(found->second.get());
    return form && form->IsChangeable() ? form : nullptr;
}

const WhiteboardForm* WhiteboardOverlayView::FormForKey(const QString& identifier) const
{
    const auto table = m_forms.find(m_currentMonitor);
    if (table == m_forms.end())
        return nullptr;
    const auto found = table->second.find(identifier);
    return found == table->second.end() ? nullptr : found->second.get();
}

// The list may hold identifiers without a form, such as the one left by an ended text; FormForKey
// gives null for them.
std::vector<QString> WhiteboardOverlayView::CurrentSortedIdentifiers() const
{
    const auto found = m_sortedIdentifiers.find(m_currentMonitor);
    return found == m_sortedIdentifiers.end() ? std::vector<QString>{} : found->second;
}

std::size_t WhiteboardOverlayView::FormCount() const
{
    std::size_t count = 0;
    for (const auto& [monitor, table] : m_forms)
        count += table.size();
    return count;
}

void WhiteboardOverlayView::StartPathWithPoint(OverlayPoint point, double lineWidth, OverlayColor color,
                                               const std::wstring& participant, bool erase)
{
    const QString identifier = NextIdentifier(participant);
    if (identifier.isEmpty())
        return;
    auto path = std::make_unique<WhiteboardBezierPath>();
    path->inverted = erase;
    // An eraser clears whatever its colour; it needs one to be stroked at all.
    path->lineColor = FormColor(color ? color : OverlayColor(0xFF000000u));
    path->lineWidth = lineWidth;
    path->startPoint = ToQt(point);
    path->Path().moveTo(ToQt(point));
    SetForm(identifier, std::move(path));
    // Counted once the form is stored: should the bound drop this very stroke, Forget must find it
    // to subtract its points.
    AddPoint();
}

// False means that the participant has no open stroke here; a point dropped at the bound still
// gives true. The starting point is an element too, so the bound of 10000 leaves room for 9999
// more.
bool WhiteboardOverlayView::AppendToPathWithPoint(OverlayPoint point, const std::wstring& participant)
{
    auto* path = CurrentForm<WhiteboardBezierPath>(participant);
    if (!path)
        return false;
    // A path over its bound stays open and takes no more points.
    if (path->Path().elementCount() < kMaxPathPoints) {
        path->Path().lineTo(ToQt(point));
        RedrawRect(path->OutlineRect());
        // Comes last, because it may drop this stroke and leave path dangling.
        AddPoint();
    }
    return true;
}

void WhiteboardOverlayView::EndPathWithPoint(OverlayPoint point, const std::wstring& participant)
{
    auto* path = CurrentForm<WhiteboardBezierPath>(participant);
    if (!path)
        return;
    // Noted before the point is added: a path of 9999 elements reaches 10000 here, and testing
    // again afterwards would leave that point uncounted.
    const bool added = path->Path().elementCount() < kMaxPathPoints;
    if (added)
        path->Path().lineTo(ToQt(point));
    path->SetChangeable(false);
    RedrawRect(path->OutlineRect());
    if (added)
        AddPoint();
}

// Gives a new shape its style and start point, but asks for no redraw; the Change methods do that.
// For a refused participant the shape is simply destroyed.
void WhiteboardOverlayView::StartShape(std::unique_ptr<WhiteboardBezierPath> shape, OverlayPoint point,
                                       double lineWidth, const OverlayColor& lineColor, const OverlayColor& fillColor,
                                       const std::wstring& participant)
{
    const QString identifier = NextIdentifier(participant);
    if (identifier.isEmpty())
        return;
    shape->lineColor = FormColor(lineColor);
    shape->fillColor = FormColor(fillColor);
    shape->lineWidth = lineWidth;
    shape->startPoint = ToQt(point);
    SetForm(identifier, std::move(shape));
}

void WhiteboardOverlayView::StartRectangleWithPoint(OverlayPoint point, double lineWidth, OverlayColor lineColor,
                                                    OverlayColor fillColor, const std::wstring& participant)
{
    StartShape(std::make_unique<WhiteboardRectangle>(), point, lineWidth, lineColor, fillColor, participant);
}

void WhiteboardOverlayView::ChangeRectangleWithPoint(OverlayPoint point, OverlayPoint startPoint,
                                                     const std::wstring& participant)
{
    const auto* rectangle = CurrentForm<WhiteboardRectangle>(participant);
    if (!rectangle)
        return;
    // The new rectangle takes over the identifier and so the place in the drawing order. SetForm
    // destroys the old one, so the pointer must not be used after this.
    SetForm(CurrentIdentifier(participant), WhiteboardRectangle::FromTemplate(*rectangle, ToQt(startPoint), ToQt(point)));
    // The whole view, since a shrinking rectangle must also vanish from where it was.
    RedrawAll();
}

void WhiteboardOverlayView::EndRectangleWithParticipantIdentifier(const std::wstring& participant)
{
    if (auto* rectangle = CurrentForm<WhiteboardRectangle>(participant))
        rectangle->SetChangeable(false);
}

void WhiteboardOverlayView::StartEllipseWithPoint(OverlayPoint point, double lineWidth, OverlayColor lineColor,
                                                  OverlayColor fillColor, const std::wstring& participant)
{
    StartShape(std::make_unique<WhiteboardEllipse>(), point, lineWidth, lineColor, fillColor, participant);
}

void WhiteboardOverlayView::ChangeEllipseWithPoint(OverlayPoint point, OverlayPoint startPoint,
                                                   const std::wstring& participant)
{
    const auto* ellipse = CurrentForm<WhiteboardEllipse>(participant);
    if (!ellipse)
        return;
    // Here too the old form is gone once SetForm returns. It was open, so the cache never held it.
    SetForm(CurrentIdentifier(participant), WhiteboardEllipse::FromTemplate(*ellipse, ToQt(startPoint), ToQt(point)));
    RedrawAll();
}

void WhiteboardOverlayView::EndEllipseWithParticipantIdentifier(const std::wstring& participant)
{
    if (auto* ellipse = CurrentForm<WhiteboardEllipse>(participant))
        ellipse->SetChangeable(false);
}

void WhiteboardOverlayView::StartTextAtPoint(OverlayPoint point, const OverlayFont& font, OverlayColor color,
                                             const std::wstring& participant)
{
    const QString identifier = NextIdentifier(participant);
    if (identifier.isEmpty())
        return;
    // Unlike strokes and shapes, the colour is passed with its own alpha and not through
    // FormColor; none gives opaque black.
    SetForm(identifier, std::make_unique<WhiteboardText>(MapFont(font),
                                                         QColor::fromRgba(color.value_or(0xFF000000u)), ToQt(point)));
    RedrawAll();
}

// The text is handed over as the complete string; nothing here joins it to what an earlier call
// gave. The cut counts UTF-16 units, so a character stored as a surrogate pair takes two of the
// 4096.
template <class Text>
bool WhiteboardOverlayView::SetText(const std::wstring& text, const std::wstring& participant)
{
    auto* form = CurrentForm<Text>(participant);
    if (!form)
        return false;
    form->SetString(QString::fromStdWString(text).left(kMaxTextLength));
    RedrawAll();
    return true;
}

bool WhiteboardOverlayView::AppendText(const std::wstring& text, const std::wstring& participant)
{
    return SetText<WhiteboardText>(text, participant);
}

// If the text was "7-0", "7-1" is now taken without a form, and the next text starts as "7-2".
void WhiteboardOverlayView::EndTextWithParticipantIdentifier(const std::wstring& participant)
{
    if (auto* text = CurrentForm<WhiteboardText>(participant))
        text->SetChangeable(false);
    // The author's current identifier now names no form: more text starts a new one.
    NextIdentifier(participant);
    RedrawAll();
}

void WhiteboardOverlayView::StartTextBubbleAtPoint(OverlayPoint point, const OverlayFont& font, OverlayColor color,
                                                   const std::wstring& participant)
{
    const QString identifier = NextIdentifier(participant);
    if (identifier.isEmpty())
        return;
    auto bubble = std::make_unique<WhiteboardTextBubble>(MapFont(font),
                                                         QColor::fromRgba(color.value_or(0xFF000000u)), ToQt(point));
    bubble->SetString(QString());
    SetForm(identifier, std::move(bubble));
    RedrawAll();
}

bool WhiteboardOverlayView::AppendTextToBubble(const std::wstring& text, const std::wstring& participant)
{
    return SetText<WhiteboardTextBubble>(text, participant);
}

void WhiteboardOverlayView::EndTextBubbleAtPoint(OverlayPoint point, const std::wstring& participant)
{
    if (auto* bubble = CurrentForm<WhiteboardTextBubble>(participant)) {
        bubble->SetChangeable(false);
        bubble->SetEndPoint(ToQt(point));
    }
    // Runs whether or not a bubble was open. AppendTextToBubble then returns false until a new
    // bubble starts.
    NextIdentifier(participant);
    RedrawAll();
}

// Since the counters go too, numbering restarts at 0 and participants refused earlier can find a
// place. The size and current monitor stay.
void WhiteboardOverlayView::Clear()
{
    m_sortedIdentifiers.clear();
    m_counters.clear();
    m_forms.clear();
    m_allocated.clear();
    m_allocatedBy.clear();
    m_points = 0;
    InvalidateCache();
    RedrawAll();
}

// Takes no new identifiers, because CurrentForm already turns frozen forms away. The cache stays
// valid: the forms frozen here were open and so not in it.
void WhiteboardOverlayView::DeactivateTextInput()
{
    for (auto& [monitor, table] : m_forms)
        for (auto& [identifier, form] : table)
            if (form->IsText())
                form->SetChangeable(false);
    RedrawAll();
}

std::size_t WhiteboardOverlayView::UpdateCache(const std::vector<QString>& order, const FormTable& table) const
{
    if (!m_cacheValid || m_cache.size() != m_size) {
        m_cache = QImage(m_size, QImage::Format_ARGB32_Premultiplied);
        m_cache.fill(Qt::transparent);
        m_cachedCount = 0;
        m_cacheValid = true;
    }
    // Only finished forms go in: they never change again. The first open one ends the run.
    std::size_t end = m_cachedCount;
    // With five identifiers and the third open, two are cached; once it is finished, the next
    // paint adds the third to fifth and the count is five. An identifier without a form does not
    // end the run.
    while (end < order.size()) {
        const auto found = table.find(order[end]);
        if (found != table.end() && found->second->IsChangeable())
            break;
        ++end;
    }
    if (end > m_cachedCount) {
        QPainter painter(&m_cache);
        // The same hint as in Paint, so that a form looks no different once it moves into the
        // cache.
        painter.setRenderHint(QPainter::Antialiasing);
        for (std::size_t i = m_cachedCount; i < end; ++i)
            if (const auto found = table.find(order[i]); found != table.end())
                found->second->DrawOnWhiteboard(painter);
        m_cachedCount = end;
    }
    return m_cachedCount;
}

void WhiteboardOverlayView::Paint(QPainter& painter) const
{
    const auto sorted = m_sortedIdentifiers.find(m_currentMonitor);
    const auto table = m_forms.find(m_currentMonitor);
    if (sorted == m_sortedIdentifiers.end() || table == m_forms.end())
        return;
    const std::size_t cached = UpdateCache(sorted->second, table->second);
    painter.save();
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.drawImage(QPointF(0, 0), m_cache);
    painter.setRenderHint(QPainter::Antialiasing);
    // Finished forms behind an open one are drawn afresh on each paint, because caching them early
    // would put them beneath it.
    for (std::size_t i = cached; i < sorted->second.size(); ++i)
        if (const auto found = table->second.find(sorted->second[i]); found != table->second.end())
            found->second->DrawOnWhiteboard(painter);
    painter.restore();
}

QImage WhiteboardOverlayView::Render() const
{
    QImage image(m_size, QImage::Format_ARGB32_Premultiplied);
    // Before the overlay is placed it has no size, and nothing to paint on.
    if (image.isNull())
        return image;
    image.fill(Qt::transparent);
    QPainter painter(&image);
    // Goes through Paint, so the image has the overlay's drawing order and includes forms that are
    // still open.
    Paint(painter);
    return image;
}

} // namespace rdgui
