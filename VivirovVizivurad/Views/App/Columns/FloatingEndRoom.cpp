/*
 * Gives each scrolled view of a screen the room it needs to keep its content clear of the floating
 * corner buttons. `give` gathers every scroll area under the screen, with the screen itself first
 * when it is one, and skips those that scroll inside another view's viewport. It measures each
 * remaining viewport in the screen's coordinates and uses `roomFor` and `roomBeside` to size the
 * bottom and right room. It hands that room to a transcript or code editor through their setters,
 * or to a plain page as extra layout margins. A hidden view is given 0, which takes back room it
 * got on an earlier call.
 */
#include "VivirovVizivurad/Views/App/Columns/FloatingEndRoom.h"

#include <QLayout>
#include <QScrollArea>
#include <QVariant>

#include <algorithm>

#include "VivirovVizivurad/Views/ChatColumn/TranscriptView.h"
#include "VivirovVizivurad/Views/Code/CodeTextView.h"

namespace vivirov {
namespace {

// Whether `area` lies in the scrolled content of another view below `screen`.
bool scrollsInsideAnother(const QAbstractScrollArea* area, const QWidget* screen) {
    // The walk up from the area's parent stops at `screen`; a widget on the way that is an
    // enclosing scroll area's viewport means the area moves with that outer content, so scroll
    // areas above `screen` are not counted.
    for (const QWidget* w = area->parentWidget(); w && w != screen; w = w->parentWidget())
        if (const auto* outer = qobject_cast<const QAbstractScrollArea*>(w->parentWidget()); outer && outer->viewport() == w)
            return true;
    return false;
}

// A page of widgets: its layout's bottom and right margins grow by the
// rooms, over the margins it was built with.
void padPage(QScrollArea* area, int room, int beside) {
    QWidget* page = area->widget();
    QLayout* layout = page ? page->layout() : nullptr;
    if (!layout) return;
    static const char* const base = "vivirovEndRoomBase";
    static const char* const baseRight = "vivirovSideRoomBase";
    QMargins margins = layout->contentsMargins();
    // The first call records the margins the page was built with as dynamic properties, and each
    // later call adds to those: base bottom 12 with room 40 gives 52 on every call, and room 0
    // restores 12, so repeated calls never stack.
    if (!page->property(base).isValid()) page->setProperty(base, margins.bottom());
    if (!page->property(baseRight).isValid()) page->setProperty(baseRight, margins.right());
    margins.setBottom(page->property(base).toInt() + room);
    margins.setRight(page->property(baseRight).toInt() + beside);
    // Margins are set only when they differ, so an unchanged call does not make the layout redo
    // its geometry.
    if (margins != layout->contentsMargins()) layout->setContentsMargins(margins);
}

} // namespace

int FloatingEndRoom::roomFor(const QRect& viewport, const QRect& floaters) {
    if (floaters.isEmpty() || viewport.isEmpty()) return 0;
    // The test is inclusive, so a floater rectangle whose edge touches the viewport's edge still
    // counts as lying over it.
    const bool across = floaters.left() <= viewport.right() && floaters.right() >= viewport.left();
    if (!across || floaters.top() > viewport.bottom() || floaters.bottom() < viewport.top()) return 0;
    // Example: a viewport from y 0 to 599 and floaters whose top is at 430 give 599 + 1 - 430 + 8
    // = 178, clamped to at most the viewport's height.
    return std::clamp(viewport.bottom() + 1 - floaters.top() + gap, 0, viewport.height());
}

int FloatingEndRoom::roomBeside(const QRect& viewport, const QRect& floaters) {
    if (floaters.isEmpty() || viewport.isEmpty()) return 0;
    const bool across = floaters.left() <= viewport.right() && floaters.right() >= viewport.left();
    if (!across || floaters.top() > viewport.bottom() || floaters.bottom() < viewport.top()) return 0;
    // Example: a viewport right edge at 799 and floaters starting at x 700 give 800 - 700 + 8 =
    // 108, capped at half the viewport's width.
    return std::clamp(viewport.right() + 1 - floaters.left() + gap, 0, viewport.width() / 2);
}

void FloatingEndRoom::give(QWidget* screen, const QRect& floaters) {
    if (!screen) return;
    QList<QAbstractScrollArea*> areas = screen->findChildren<QAbstractScrollArea*>();
    // The screen itself is placed first because `findChildren` returns only its descendants.
    if (auto* itself = qobject_cast<QAbstractScrollArea*>(screen)) areas.prepend(itself);
    for (QAbstractScrollArea* area : areas) {
        if (scrollsInsideAnother(area, screen)) continue;
        QWidget* port = area->viewport();
        // Mapping the viewport into `screen`'s coordinates puts it in the same frame as
        // `floaters`.
        QRect viewport(port->mapTo(screen, QPoint(0, 0)), port->size());
        auto* editor = qobject_cast<CodeTextView*>(area);
        // The editor's side room is outside its viewport: measured with it,
        // the room stays the same from one call to the next.
        if (editor) viewport.setRight(viewport.right() + editor->sideRoom());
        const bool shown = area->isVisible();
        const int room = shown ? roomFor(viewport, floaters) : 0;
        const int beside = shown ? roomBeside(viewport, floaters) : 0;
        if (auto* list = qobject_cast<TranscriptView*>(area)) {
            list->setEndRoom(room);
            list->setSideRoom(beside);
        } else if (editor) {
            editor->setEndRoom(room);
            editor->setSideRoom(beside);
        } else if (auto* page = qobject_cast<QScrollArea*>(area)) {
            padPage(page, room, beside);
        }
    }
}

} // namespace vivirov
