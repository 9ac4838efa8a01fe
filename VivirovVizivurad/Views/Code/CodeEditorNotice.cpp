/*
 * Builds a band for the editor pane: a warning symbol, a wrapping plain-text label and a dismiss
 * button, painted on an orange tint with a stronger orange rule along its bottom edge. Visibility
 * follows the text alone: a non-empty setText shows the band and an empty one hides it. The
 * dismiss button only runs the callback; the band stays until its text is cleared.
 */
#include "VivirovVizivurad/Views/Code/CodeEditorNotice.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QToolButton>

#include "VivirovVizivurad/Core/Look/ThemeSnapshot.h"
#include "VivirovVizivurad/Views/Code/CodeViewParts.h"

namespace vivirov {

CodeEditorNotice::CodeEditorNotice(std::function<void()> onDismiss, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("code-editor-notice"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 8, 10, 8);
    row->setSpacing(10);
    row->addWidget(CodeViewParts::symbol(QStringLiteral("exclamationmark.triangle.fill"), 13, ThemeSnapshot::palette.orange),
                   0, Qt::AlignTop);
    text_ = new QLabel;
    text_->setObjectName(QStringLiteral("code-editor-notice-text"));
    text_->setFont(ThemeSnapshot::ui(12, QFont::Medium, FontDesign::standard));
    // A long name wraps rather than being cut: the reason is the point.
    text_->setWordWrap(true);
    // Plain text, so a file name containing markup characters shows as written.
    text_->setTextFormat(Qt::PlainText);
    text_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    row->addWidget(text_, 1);
    dismiss_ = CodeViewParts::iconButton(QStringLiteral("xmark"), 10, CodeViewParts::secondary(this), QStringLiteral("Dismiss"));
    dismiss_->setFixedSize(22, 22);
    // The callback is moved into the lambda; an empty one is skipped.
    connect(dismiss_, &QToolButton::clicked, this, [onDismiss = std::move(onDismiss)] {
        if (onDismiss) onDismiss();
    });
    row->addWidget(dismiss_, 0, Qt::AlignTop);
    // Hidden until setText gives it something to say.
    setVisible(false);
}

void CodeEditorNotice::setText(const QString& text) {
    text_->setText(text);
    setVisible(!text.isEmpty());
}

QString CodeEditorNotice::text() const { return text_->text(); }

void CodeEditorNotice::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QColor band = ThemeSnapshot::palette.orange;
    band.setAlphaF(0.12f);
    painter.fillRect(rect(), band);
    QColor rule = ThemeSnapshot::palette.orange;
    rule.setAlphaF(0.35f);
    // A one-pixel rule at 35% orange across the bottom row.
    painter.fillRect(QRect(0, height() - 1, width(), 1), rule);
}

} // namespace vivirov
