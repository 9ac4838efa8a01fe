/*
 * Builds the API keys settings card: a header, an explanatory paragraph, a clickable row that
 * hands off to the providers tab through onOpenProviders_, and a spend graph below. Sections added
 * later are slotted between the key card and the spend card through the stored column layout.
 */
#include "VivirovVizivurad/Views/Settings/APIVaultView.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "VivirovVizivurad/Views/Appearance/RefinedElevation.h"
#include "VivirovVizivurad/Core/Look/SystemFont.h"
#include "VivirovVizivurad/Core/Look/ThemeSnapshot.h"
#include "VivirovVizivurad/Views/ChatColumn/ViewPaint.h"
#include "VivirovVizivurad/Views/Settings/SettingsPieces.h"
#include "VivirovVizivurad/Views/Settings/SpendGraphCard.h"

namespace vivirov {

namespace {

// The whole raised row is one button: a click anywhere on it counts.
class CardRowButton : public QAbstractButton {
public:
    explicit CardRowButton(QWidget* parent) : QAbstractButton(parent) { setCursor(Qt::PointingHandCursor); }
    // The row's layout decides its size; 200 × 48 is used only while no layout is attached.
    QSize sizeHint() const override { return layout() ? layout()->sizeHint() : QSize(200, 48); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Paints the raised card inset 1 px on the left, top and right and 3 px at the bottom.
        RefinedElevation{12, std::nullopt, 0.5}.paint(painter, QRectF(rect()).adjusted(1, 1, -1, -3), palette());
    }
};

} // namespace

APIVaultView::APIVaultView(std::function<void()> onOpenProviders, QWidget* parent)
    : QWidget(parent), onOpenProviders_(std::move(onOpenProviders)) {
    const ThemePalette& palette = ThemeSnapshot::palette;
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(24);

    auto* vault = new QVBoxLayout;
    vault->setSpacing(12);
    auto* header = cardHeader(QStringLiteral("key.fill"), QStringLiteral("API Keys"), this);
    header->addWidget(symbolLabel(QStringLiteral("lock.shield"), 11, ViewPaint::secondary(this), this));
    auto* store = fixedLabel(QStringLiteral("Keyring"), 10.5, QFont::DemiBold, this);
    ViewPaint::setForeground(store, ViewPaint::secondary(this));
    header->addWidget(store);
    vault->addLayout(header);
    paragraph_ = fixedLabel(QStringLiteral("Stored in your login keyring \u2014 never written to disk in plaintext. Keys "
                                           "auto-mask 5 s after entry to deter screen-recording leaks."),
                            11, QFont::Normal, this);
    paragraph_->setWordWrap(true);
    ViewPaint::setForeground(paragraph_, ViewPaint::secondary(this));
    vault->addWidget(paragraph_);

    // The row is a button with its own layout of icon, two text lines and chevron, so its sizeHint
    // comes from that layout.
    manage_ = new CardRowButton(this);
    manage_->setAccessibleName(QStringLiteral("Manage providers & keys"));
    auto* row = new QHBoxLayout(manage_);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(8);
    auto* icon = symbolLabel(QStringLiteral("network"), 12, palette.cyan, manage_);
    icon->setFixedWidth(18);
    row->addWidget(icon);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(fixedLabel(QStringLiteral("Manage providers & keys"), 13, QFont::DemiBold, manage_));
    auto* providers = fixedLabel(
        QStringLiteral("OpenAI \u00B7 Anthropic \u00B7 Gemini \u00B7 Grok \u00B7 OpenAI-compatible \u00B7 custom endpoints"),
        11, QFont::Normal, manage_);
    ViewPaint::setForeground(providers, ViewPaint::secondary(this));
    texts->addWidget(providers);
    row->addLayout(texts);
    row->addStretch();
    row->addWidget(symbolLabel(QStringLiteral("chevron.right"), 11, ViewPaint::tertiary(this), manage_));
    // The labels let clicks through to the row beneath them.
    for (QWidget* child : manage_->findChildren<QWidget*>()) child->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Only the children present at this point are made transparent; a widget added to the row
    // later would catch clicks itself. An empty onOpenProviders_ makes the click do nothing.
    connect(manage_, &QAbstractButton::clicked, this, [this] {
        if (onOpenProviders_) onOpenProviders_();
    });
    vault->addWidget(manage_);
    column->addLayout(vault);

    spend_ = new SpendGraphCard(SpendChart::sampleWeek(), this);
    column->addWidget(spend_);
    column->addStretch();
    // Kept so addSection can find the spend card's position later.
    column_ = column;
}

void APIVaultView::addSection(QWidget* section) {
    section->setParent(this);
    // Inserting at the spend card's current index puts each new section directly above it and
    // below earlier ones. With items [key card, spend, stretch], the first section goes to index
    // 1; the second then finds spend at 2 and goes to index 2.
    column_->insertWidget(column_->indexOf(spend_), section);
}

} // namespace vivirov
