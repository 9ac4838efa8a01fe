/*
 * Draws one clickable search hit: the title and time on the first line and a two-line rich-text
 * snippet below. Its labels let mouse events pass through, so the QAbstractButton gets every click
 * and emits clicked. restyle recolours the three labels from SidebarRow's colour helpers.
 * paintEvent shades the row only while it is current or hovered.
 */
#include "VivirovVizivurad/Views/App/Sidebar/SearchResultRow.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "VivirovVizivurad/Core/Navigation/ChatSearchModel.h"
#include "VivirovVizivurad/Core/Navigation/SidebarModel.h"
#include "VivirovVizivurad/Core/Store/ChatMessage.h"
#include "VivirovVizivurad/Views/App/Sidebar/SidebarRow.h"
#include "VivirovVizivurad/Core/Look/ThemeSnapshot.h"

namespace vivirov {
namespace {

// Builds each label at a scaled pixel size with the given weight.
QLabel* label(const QString& text, int pixels, QFont::Weight weight, QWidget* parent) {
    auto* made = new QLabel(text, parent);
    QFont font = made->font();
    font.setPixelSize(qRound(pixels * ThemeSnapshot::scale));
    font.setWeight(weight);
    made->setFont(font);
    // Clicks go to the row.
    made->setAttribute(Qt::WA_TransparentForMouseEvents);
    return made;
}

} // namespace

SearchResultRow::SearchResultRow(const ChatSearchHit& hit, QWidget* parent) : QAbstractButton(parent), hit_(hit) {
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The hit's title goes through the same SidebarModel::sessionTitle as the session rows; the
    // random UUID only fills the ref that function takes.
    const QString title = SidebarModel::sessionTitle(ChatSessionRef{UUID::random(), hit.title});
    setAccessibleName(title);
    setToolTip(title);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 6, 12, 6);
    column->setSpacing(2);
    auto* top = new QHBoxLayout;
    top->setSpacing(8);
    title_ = label(title, 12, QFont::Medium, this);
    // An Ignored width lets a long title shrink instead of widening the sidebar; the stretch
    // factor of 1 pushes the time to the right edge.
    title_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    time_ = label(ChatSearchModel::timeText(hit.createdAt), 10, QFont::Normal, this);
    top->addWidget(title_, 1);
    top->addWidget(time_);
    column->addLayout(top);
    snippet_ = label(ChatSearchModel::snippetHtml(hit.snippet), 11, QFont::Normal, this);
    snippet_->setTextFormat(Qt::RichText);
    snippet_->setWordWrap(true);
    snippet_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    // Fixed at two lines plus 1 px, so a line spacing of 14 px gives 29 px and longer snippets are
    // clipped.
    snippet_->setFixedHeight(2 * snippet_->fontMetrics().lineSpacing() + 1);
    snippet_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    column->addWidget(snippet_);
    restyle();
}

void SearchResultRow::restyle() {
    auto tint = [this](QLabel* target, const QColor& color) {
        QPalette palette = target->palette();
        palette.setColor(QPalette::WindowText, color);
        target->setPalette(palette);
    };
    tint(title_, SidebarRow::primary(this));
    tint(time_, SidebarRow::tertiary(this));
    tint(snippet_, SidebarRow::secondary(this));
}

void SearchResultRow::setCurrent(bool current) {
    // Repaints only on a real change.
    if (current_ == current) return;
    current_ = current;
    update();
}

void SearchResultRow::paintEvent(QPaintEvent*) {
    // Nothing is drawn unless the row is current or under the mouse; WA_Hover (set in the
    // constructor) makes hover changes repaint.
    if (!current_ && !underMouse()) return;
    QPainter painter(this);
    QColor fill = palette().color(QPalette::WindowText);
    // The fill is the text colour at 9% for the current row and at 5% for a hovered row.
    fill.setAlphaF(current_ ? 0.09f : 0.05f);
    painter.fillRect(rect(), fill);
}

} // namespace vivirov
