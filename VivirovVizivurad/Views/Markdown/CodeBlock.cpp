/*
 * Shows one code block as a rounded card. A header row carries a glyph, the upper-cased language
 * (or "CODE") and a copy button, over a no-wrap FittedTextView sized to the code by fit(). copy
 * puts code_ on the clipboard, switches to the Copied look, and asks the scheduler to reset it
 * after copiedMs. The default scheduler is a QTimer single-shot, which tests can replace.
 * paintEvent fills the card, darkens the header strip clipped to the card's corners, and strokes
 * the outline.
 */
#include "VivirovVizivurad/Views/Markdown/CodeBlock.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "VivirovVizivurad/Views/Appearance/Symbols.h"
#include "VivirovVizivurad/Core/Look/SystemFont.h"
#include "VivirovVizivurad/Core/Look/ThemeSnapshot.h"
#include "VivirovVizivurad/Views/Markdown/FastMarkdownRenderer.h"
#include "VivirovVizivurad/Views/Markdown/FittedTextView.h"

namespace vivirov {

namespace {
constexpr double cornerRadius = 12;

// Read from the application palette on each call, so every caller gets the palette current at that
// moment.
QColor secondary() { return QApplication::palette().color(QPalette::PlaceholderText); }
} // namespace

CodeBlock::CodeBlock(const std::optional<QString>& language, const QString& code, QWidget* parent)
    : QWidget(parent), code_(code) {
    // With this block as the timer's context, a pending job is dropped if the block is destroyed
    // first.
    schedule_ = [this](int ms, std::function<void()> job) { QTimer::singleShot(ms, this, std::move(job)); };

    header_ = new QWidget(this);
    auto* headerRow = new QHBoxLayout(header_);
    headerRow->setContentsMargins(12, 7, 12, 7);
    headerRow->setSpacing(8);
    auto* glyph = new QLabel(header_);
    glyph->setPixmap(Symbols::pixmap(QStringLiteral("chevron.left.forwardslash.chevron.right"), 12,
                                     secondary(), devicePixelRatioF()));
    // A missing language becomes "code", which toUpper turns into "CODE".
    language_ = new QLabel(language.value_or(QStringLiteral("code")).toUpper(), header_);
    language_->setFont(systemFont(10, QFont::DemiBold, FontDesign::monospaced));
    // The colour is baked into the style sheet once; later palette changes do not reach this
    // label.
    language_->setStyleSheet(QStringLiteral("color: %1;").arg(secondary().name(QColor::HexArgb)));
    copyButton_ = new QToolButton(header_);
    copyButton_->setAutoRaise(true);
    copyButton_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    copyButton_->setFont(systemFont(10.5, QFont::Medium));
    copyButton_->setCursor(Qt::PointingHandCursor);
    connect(copyButton_, &QToolButton::clicked, this, &CodeBlock::copy);
    headerRow->addWidget(glyph);
    headerRow->addWidget(language_);
    headerRow->addStretch(1);
    headerRow->addWidget(copyButton_);

    codeView_ = new FittedTextView(this);
    codeView_->setNoWrap();
    codeView_->setFont(systemFont(12.5, QFont::Normal, FontDesign::monospaced));
    codeView_->setStyleSheet(QStringLiteral("QTextBrowser { background: transparent; color: %1; }")
                                 .arg(FastMarkdownRenderer::codeText().name()));
    codeView_->setPlainText(code);
    codeView_->fit();

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(header_);
    auto* inset = new QVBoxLayout();
    inset->setContentsMargins(12, 12, 12, 12);
    inset->addWidget(codeView_);
    column->addLayout(inset);
    // Sets the initial "Copy" text, icon and colour, which the constructor otherwise leaves unset.
    setCopied(false);
}

QString CodeBlock::label() const { return language_->text(); }
QString CodeBlock::copyText() const { return copyButton_->text(); }

void CodeBlock::copy() {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(code_);
    setCopied(true);
    // A replaced scheduler may run the job after the block is gone; the guard turns that into a
    // no-op.
    QPointer<CodeBlock> self(this);
    schedule_(copiedMs, [self] {
        // Each copy's reset is independent. With copies at 0 s and 1.0 s, the first reset at 1.6 s
        // clears "Copied" 0.6 s after the second copy; the second reset at 2.6 s sets the state
        // false again.
        if (self) self->setCopied(false);
    });
}

void CodeBlock::setCopied(bool copied) {
    copied_ = copied;
    const QColor color = copied ? ThemeSnapshot::palette.cyan : secondary();
    copyButton_->setText(copied ? QStringLiteral("Copied") : QStringLiteral("Copy"));
    copyButton_->setIcon(Symbols::icon(copied ? QStringLiteral("checkmark") : QStringLiteral("doc.on.doc"),
                                       color, 12));
    copyButton_->setStyleSheet(
        QStringLiteral("QToolButton { color: %1; border: none; background: transparent; }").arg(color.name()));
}

void CodeBlock::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset puts the 1 px outline on pixel centres inside the widget's rectangle.
    const QRectF bounds = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath card;
    card.addRoundedRect(bounds, cornerRadius, cornerRadius);
    painter.fillPath(card, FastMarkdownRenderer::codeBackground());
    painter.save();
    painter.setClipPath(card);
    // 255 × 0.28 truncates to an alpha of 71. Clipping to the card makes the strip's top corners
    // follow the rounding.
    painter.fillRect(QRectF(0, 0, width(), header_->height()), QColor(0, 0, 0, int(255 * 0.28)));
    painter.restore();
    // 255 × 0.08 truncates to an alpha of 20, giving a faint white outline over the fill.
    painter.setPen(QPen(QColor(255, 255, 255, int(255 * 0.08)), 1));
    painter.drawPath(card);
}

} // namespace vivirov
