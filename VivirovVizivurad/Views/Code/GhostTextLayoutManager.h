#pragma once
#include <QColor>
#include <QPlainTextDocumentLayout>
#include <QString>

class QTextDocument;

namespace vivirov {

// The editor's document layout with an inline ghost suffix: a completion
// suggestion drawn after a character position, in a faint colour, as if it
// were typed there, without being part of the text. It draws the blocks it
// is asked for like the plain layout's own painter would, then the suffix
// when its position lies among them. The editor does not install it; a text
// view that shows suggestions sets it as its document's layout and feeds the
// three fields.
class GhostTextLayoutManager : public QPlainTextDocumentLayout {
    Q_OBJECT
public:
    // Where the suffix shows: `location` is a character position of the
    // text (clamped into it); `length` is not consulted.
    struct Range {
        int location = 0;
        int length = 0;
    };

    explicit GhostTextLayoutManager(QTextDocument* document);

    QString ghostSuffix;
    Range ghostRange;
    QColor ghostColor;

    // Draws every block that meets the context's clip (all when it has
    // none), with the document's top-left at the painter's origin, then the
    // suffix.
    void draw(QPainter* painter, const PaintContext& context) override;
    // Draws the blocks holding positions [from, to), the first at `origin`,
    // then the suffix when its position lies among them.
    void drawGlyphs(QPainter* painter, int from, int to, const QPointF& origin, const QPalette& palette);

private:
    void drawGhost(QPainter* painter, int from, int to, const QPointF& origin) const;
};

} // namespace vivirov
