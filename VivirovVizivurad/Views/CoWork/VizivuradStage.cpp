/*
 * Builds the co-work stage: a dot-grid background under a column that holds an optional reveal
 * bar, a stack of pages and the composer row. The pages are the suggestion hero, the co-work
 * transcript with an artifact row slot above it, and the focused dispatch's result; refreshContent
 * picks one from whether a dispatch is focused, messages exist and an artifact is set. Signals
 * from the pillar context and the view model first update the artifact row or the result view,
 * then pick the page again, so the choice sees the new widgets. The background follows the pointer
 * and the swarm's throughput, and an artifact focus overlay can cover the whole stage.
 */
#include "VivirovVizivurad/Views/CoWork/VizivuradStage.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

#include "VivirovVizivurad/Views/Appearance/BreathingRing.h"
#include "VivirovVizivurad/Views/Appearance/Symbols.h"
#include "VivirovVizivurad/Core/Look/SystemFont.h"
#include "VivirovVizivurad/Core/Look/ThemeSnapshot.h"
#include "VivirovVizivurad/Views/Artifacts/ArtifactView.h"
#include "VivirovVizivurad/Core/Chat/PillarContext.h"
#include "VivirovVizivurad/Core/Chat/QuintoraViewModel.h"
#include "VivirovVizivurad/Views/ChatColumn/ChatIconButton.h"
#include "VivirovVizivurad/Core/Transcript/TranscriptModel.h"
#include "VivirovVizivurad/Views/ChatColumn/TranscriptView.h"
#include "VivirovVizivurad/Views/ChatColumn/ViewPaint.h"
#include "VivirovVizivurad/Views/CoWork/ArtifactFocusOverlay.h"
#include "VivirovVizivurad/Views/CoWork/ArtifactRowSlot.h"
#include "VivirovVizivurad/Views/CoWork/CoWorkComposer.h"
#include "VivirovVizivurad/Views/CoWork/DispatchResultView.h"
#include "VivirovVizivurad/Views/CoWork/DotGridBackground.h"
#include "VivirovVizivurad/Views/CoWork/SuggestionCard.h"
#include "VivirovVizivurad/Core/Activity/SwarmOrchestrator.h"
#include "VivirovVizivurad/Core/Dictation/DictationController.h"

namespace vivirov {
namespace {

// Adaptive columns 230 to 300 points wide, 16 apart, within 640. The cards
// are placed by hand: as many columns as the width holds, so a narrow stage
// gets one column (and a taller grid) rather than cut cards.
class SuggestionGrid : public QWidget {
public:
    static constexpr int maxWidth = 640, minColumn = 230, maxColumn = 300, gap = 16;

    explicit SuggestionGrid(QWidget* parent) : QWidget(parent) {
        setMaximumWidth(maxWidth);
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
    // The preferred width is two minimum columns plus a gap, 476, with the height that width
    // needs.
    QSize sizeHint() const override { return {2 * minColumn + gap, heightForWidth(2 * minColumn + gap)}; }
    QSize minimumSizeHint() const override { return {minColumn, heightForWidth(minColumn)}; }
    bool hasHeightForWidth() const override { return true; }
    // The row count is the card count divided by the columns, rounded up, and each row is as tall
    // as the tallest card at the column width: 4 cards in 2 columns give 2 rows and one gap, and
    // no cards give a height of 0.
    int heightForWidth(int width) const override {
        const int columns = columnsFor(width);
        const int rows = (int(cards_.size()) + columns - 1) / columns;
        return rows * cardHeight(columnWidth(width, columns)) + std::max(0, rows - 1) * gap;
    }
    // The card is reparented here, so the grid owns it; updateGeometry asks the enclosing layout
    // for a new height before the cards are placed.
    void add(QWidget* card) {
        card->setParent(this);
        cards_.push_back(card);
        updateGeometry();
        place();
    }

protected:
    // Only a change in column count calls updateGeometry, since that is what changes the row
    // count; place runs on every resize to follow the new width.
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        const int columns = columnsFor(width());
        if (columns != columns_) {
            columns_ = columns;
            updateGeometry(); // a new row count asks for a new height
        }
        place();
    }

private:
    // The width is capped at 640 and each column needs 230 plus a gap: 640 gives (640 + 16) / 246
    // = 2 columns and 475 gives 1, so the second column appears from 476. The floor of 1 keeps a
    // tiny width from giving 0 columns and a division by zero.
    static int columnsFor(int width) { return std::max(1, (std::min(width, maxWidth) + gap) / (minColumn + gap)); }
    static int columnWidth(int width, int columns) {
        // At 640 with 2 columns the share is (640 - 16) / 2 = 312, clamped to 300; at 500 it is
        // 242. The lower bound of 1 keeps the width positive when the stage is narrower than the
        // gaps.
        return std::clamp((std::min(width, maxWidth) - (columns - 1) * gap) / columns, 1, maxColumn);
    }
    int cardHeight(int width) const {
        int height = 0;
        for (QWidget* card : cards_)
            height = std::max({height, card->sizeHint().height(), card->hasHeightForWidth() ? card->heightForWidth(width) : 0});
        return height;
    }
    void place() {
        const int columns = columnsFor(width());
        const int column = columnWidth(width(), columns);
        // Every card gets one shared height, so the rows line up.
        const int height = cardHeight(column);
        const int used = columns * column + (columns - 1) * gap;
        // The columns are centred in the grid's width: at 640, two 300-wide columns use 616 and
        // leave 12 on each side.
        const int left = std::max(0, (width() - used) / 2);
        for (size_t i = 0; i < cards_.size(); ++i) {
            const int row = int(i) / columns, col = int(i) % columns;
            cards_[i]->setGeometry(left + col * (column + gap), row * (height + gap), column, height);
        }
    }

    std::vector<QWidget*> cards_;
    int columns_ = 0;
};

// Centres `inner` in a row at most `maxWidth` wide.
QWidget* centred(QWidget* inner, int maxWidth, QMargins margins, QWidget* parent) {
    // The inner widget's stretch of 100 against 1 on each side lets it take almost the whole row
    // up to maxWidth; past that the two side stretches split the rest evenly, which centres it.
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(margins);
    inner->setMaximumWidth(maxWidth);
    layout->addStretch(1);
    layout->addWidget(inner, 100);
    layout->addStretch(1);
    return row;
}

} // namespace

// The transcript model is built over the co-work context in the initialiser list, before the
// transcript view that reads it is created below.
VizivuradStage::VizivuradStage(QuintoraViewModel& vm, SwarmOrchestrator& swarm,
                               std::unique_ptr<DictationController> dictation, QWidget* parent)
    : QWidget(parent), vm_(vm), swarm_(swarm),
      transcriptModel_(std::make_unique<TranscriptModel>(vm.coworkContext())) {
    // Mouse tracking here and on the column lets plain pointer moves, with no button held, reach
    // mouseMoveEvent and drive the grid.
    setMouseTracking(true);
    // The grid and the column are plain children outside any layout; resizeEvent sizes both to the
    // stage, and the grid, created first, stays beneath the column.
    grid_ = new DotGridBackground(this);
    grid_->setTps(swarm_.tps());
    column_ = new QWidget(this);
    column_->setMouseTracking(true);
    auto* stack = new QVBoxLayout(column_);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);

    revealBar_ = new QWidget(column_);
    auto* bar = new QHBoxLayout(revealBar_);
    bar->setContentsMargins(16, 32, 16, 4);
    auto* reveal = new ChatIconButton(QStringLiteral("sidebar.leading"), 13, ViewPaint::secondary(this), false,
                                      ThemeSnapshot::palette.cyan, QStringLiteral("Show navigator"), revealBar_);
    reveal->setFixedSize(30, 26);
    reveal_ = reveal;
    bar->addWidget(reveal_);
    bar->addStretch(1);
    // The bar starts hidden to match a navigator that is shown by default; setNavigatorShown
    // toggles it.
    revealBar_->hide();
    connect(reveal_, &QAbstractButton::clicked, this, &VizivuradStage::revealNavigator);
    stack->addWidget(revealBar_);

    // The pages are added as hero, transcript and result; refreshContent switches by widget, not
    // by index.
    pages_ = new QStackedWidget(column_);
    hero_ = buildHero();
    // On a short or narrow stage the hero scrolls rather than lose its cards.
    heroScroll_ = new QScrollArea(pages_);
    heroScroll_->setFrameShape(QFrame::NoFrame);
    heroScroll_->setWidgetResizable(true);
    heroScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    heroScroll_->setAttribute(Qt::WA_TranslucentBackground);
    heroScroll_->viewport()->setAutoFillBackground(false);
    hero_->setAutoFillBackground(false);
    heroScroll_->setWidget(hero_);
    pages_->addWidget(heroScroll_);
    transcriptPage_ = new QWidget(pages_);
    auto* transcriptColumn = new QVBoxLayout(transcriptPage_);
    transcriptColumn->setContentsMargins(0, 0, 0, 0);
    transcriptColumn->setSpacing(0);
    transcript_ = new TranscriptView(*transcriptModel_, transcriptPage_);
    transcriptColumn->addWidget(transcript_, 1);
    pages_->addWidget(transcriptPage_);
    resultSlot_ = new QWidget(pages_);
    auto* resultLayout = new QVBoxLayout(resultSlot_);
    resultLayout->setContentsMargins(0, 0, 0, 0);
    pages_->addWidget(resultSlot_);
    stack->addWidget(pages_, 1);

    // The composer is created without a parent; the centred row's layout reparents it.
    composer_ = new CoWorkComposer(vm_, std::move(dictation));
    composerRow_ = centred(composer_, CoWorkComposer::maxWidth, QMargins(24, 0, 24, 24), column_);
    stack->addWidget(composerRow_);
    // The ring lies over the composer's outline and lets every click through.
    ring_ = new BreathingRing(swarm_, 24, composer_);
    ring_->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The ring is a child of the composer, so the stage watches the composer's resizes to keep the
    // ring the same size.
    composer_->installEventFilter(this);

    PillarContext& pillar = vm_.coworkContext();
    connect(&pillar, &PillarContext::messagesChanged, this, &VizivuradStage::refreshContent);
    connect(&pillar, &PillarContext::currentArtifactChanged, this, [this] {
        refreshArtifactRow();
        refreshContent();
    });
    connect(&vm_, &QuintoraViewModel::focusedDispatchChanged, this, [this] {
        refreshResult();
        refreshContent();
    });
    connect(&swarm_, &SwarmOrchestrator::drivesChanged, this, [this] { grid_->setTps(swarm_.tps()); });
    // The artifact row and the result view are built before refreshContent picks the first page.
    refreshArtifactRow();
    refreshResult();
    refreshContent();
}

VizivuradStage::~VizivuradStage() = default;

QWidget* VizivuradStage::buildHero() {
    auto* hero = new QWidget(pages_);
    hero->setMouseTracking(true);
    auto* column = new QVBoxLayout(hero);
    column->setContentsMargins(32, 0, 32, 0);
    column->setSpacing(24);
    column->addStretch(1);

    auto* spark = new QLabel(hero);
    spark->setAlignment(Qt::AlignCenter);
    {
        // The symbol filled with the palette's cyan, violet and orange, corner to corner.
        const qreal ratio = devicePixelRatioF();
        // The symbol is drawn in white as a mask. The gradient is painted over a transparent
        // pixmap of the same size, and DestinationIn keeps it only where the mask is opaque. The
        // 34 by 34 rectangle is in logical units because the pixmap carries the device pixel
        // ratio.
        QPixmap mask = Symbols::pixmap(QStringLiteral("sparkles"), 34, Qt::white, ratio);
        QPixmap tinted(mask.size());
        tinted.setDevicePixelRatio(ratio);
        tinted.fill(Qt::transparent);
        QPainter painter(&tinted);
        QLinearGradient gradient(0, 0, 34, 34);
        gradient.setColorAt(0, ThemeSnapshot::palette.cyan);
        gradient.setColorAt(0.5, ThemeSnapshot::palette.violet);
        gradient.setColorAt(1, ThemeSnapshot::palette.orange);
        painter.fillRect(QRectF(0, 0, 34, 34), gradient);
        painter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        painter.drawPixmap(0, 0, mask);
        painter.end();
        spark->setPixmap(tinted);
    }
    column->addWidget(spark);

    auto* titles = new QVBoxLayout;
    titles->setSpacing(8);
    auto* title = new QLabel(QStringLiteral("Let's build something together"), hero);
    title->setObjectName(QStringLiteral("cowork-hero-title"));
    title->setFont(systemFont(28, QFont::DemiBold, FontDesign::rounded));
    title->setAlignment(Qt::AlignCenter);
    // A stage narrowed by the sidebar, the navigator and the inspector wraps the title rather than cut it.
    title->setWordWrap(true);
    titles->addWidget(title);
    auto* line = new QLabel(
        QStringLiteral("Describe a task and I'll dispatch the swarm \u2014 drafting, building, analyzing, or shipping."),
        hero);
    line->setFont(systemFont(14));
    line->setWordWrap(true);
    line->setAlignment(Qt::AlignCenter);
    ViewPaint::setForeground(line, ViewPaint::secondary(this));
    titles->addWidget(line);
    column->addLayout(titles);

    auto* grid = new SuggestionGrid(hero);
    for (const auto& suggestion : StageModel::suggestions()) {
        auto* card = new SuggestionCard(suggestion, grid);
        // The prompt is copied out once, so the lambda holds its own text.
        const std::string prompt = suggestion.prompt.toStdString();
        // The card fills the composer and sends nothing.
        connect(card, &QAbstractButton::clicked, this, [this, prompt] { vm_.setInput(prompt); });
        grid->add(card);
        cards_.push_back(card);
    }
    // The grid is centred horizontally; the stretches above and below centre the hero vertically
    // when the scroll area is taller than it.
    column->addWidget(grid, 0, Qt::AlignHCenter);
    column->addStretch(1);
    return hero;
}

// The reveal button shows only while the navigator is hidden.
void VizivuradStage::setNavigatorShown(bool shown) { revealBar_->setVisible(!shown); }

void VizivuradStage::refreshContent() {
    const PillarContext& pillar = vm_.coworkContext();
    content_ = StageModel::content(vm_.focusedDispatch().has_value(), !pillar.messages().empty(),
                                   pillar.currentArtifact().has_value());
    // Only the three contents StageModel returns are handled; StageModel decides which one wins
    // when several conditions hold.
    switch (content_) {
    case StageModel::Content::result: pages_->setCurrentWidget(resultSlot_); break;
    case StageModel::Content::hero: pages_->setCurrentWidget(heroScroll_); break;
    case StageModel::Content::transcript: pages_->setCurrentWidget(transcriptPage_); break;
    }
}

void VizivuradStage::refreshArtifactRow() {
    const auto& artifact = vm_.coworkContext().currentArtifact();
    if (!artifact) {
        if (!artifactSlot_) return;
        artifactRow_ = nullptr;
        // Its own close control removes the row at once; otherwise it moves out.
        ArtifactRowSlot* leaving = std::exchange(artifactSlot_, nullptr);
        leaving->leave(!closingArtifact_, [leaving] { leaving->deleteLater(); });
        return;
    }
    if (artifactRow_) return artifactRow_->setArtifact(*artifact);
    artifactRow_ = new ArtifactView(
        *artifact,
        [this] {
            // closingArtifact_ is true only while clearArtifact runs, so it makes the removal
            // immediate only when the refresh happens inside that call.
            closingArtifact_ = true;
            vm_.coworkContext().clearArtifact();
            closingArtifact_ = false;
        },
        [this] {
            if (const auto& shown = vm_.coworkContext().currentArtifact()) openFocus(*shown);
        },
        true);
    // The slot goes in at index 0 of the transcript page, above the transcript view, and then
    // animates in.
    artifactSlot_ = new ArtifactRowSlot(artifactRow_, transcriptPage_);
    static_cast<QVBoxLayout*>(transcriptPage_->layout())->insertWidget(0, artifactSlot_);
    artifactSlot_->enter();
}

void VizivuradStage::refreshResult() {
    const auto& focused = vm_.focusedDispatch();
    // A newer copy of the job on screen comes in place: its steps arrive as it runs.
    if (result_ && focused && result_->dispatch().id == focused->id) {
        result_->setDispatch(*focused);
        return;
    }
    // Past the early return, a remaining view shows another job or no dispatch is focused, so it
    // is dropped: focusing A then B hides and frees A's view and then builds one for B.
    if (result_ && (!focused || result_->dispatch() != *focused)) {
        // The close click that asked for this may still be on its way out.
        result_->hide();
        result_->deleteLater();
        result_ = nullptr;
    }
    if (!focused || result_) return;
    result_ = new DispatchResultView(
        *focused, [this] { vm_.setFocusedDispatch(std::nullopt); },
        [this](const Artifact& artifact) { openFocus(artifact); }, resultSlot_);
    resultSlot_->layout()->addWidget(result_);
}

void VizivuradStage::openFocus(const Artifact& artifact) {
    // Haptics have no counterpart on this desktop.
    closeFocus();
    overlay_ = new ArtifactFocusOverlay(artifact, [this] { closeFocus(); }, this);
    // The overlay is sized to the whole stage and raised above the column; resizeEvent keeps it
    // sized after that.
    overlay_->setGeometry(rect());
    overlay_->show();
    overlay_->raise();
    overlay_->appear();
}

void VizivuradStage::closeFocus() {
    if (!overlay_) return;
    // It leaves on its transition; a new one may open meanwhile.
    QPointer<ArtifactFocusOverlay> leaving = std::exchange(overlay_, nullptr);
    leaving->leave([leaving] {
        if (!leaving) return;
        leaving->hide();
        leaving->deleteLater();
    });
}

void VizivuradStage::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // A faint wash of the primary colour at 0.015 opacity, which the grid and the column, as
    // children, are painted over.
    painter.fillRect(rect(), ViewPaint::primary(this, 0.015));
}

void VizivuradStage::setCornerReserve(int width, int height) {
    // The composer row is refitted at once rather than at the next resize.
    cornerReserve_ = QSize(width, height);
    fitComposerRow();
}

void VizivuradStage::fitComposerRow() {
    // The composer normally sits centred with 24 on each side, and the reserve's width is checked
    // against the space left beside it. For a stage 500 wide and a composer cap of at least 452,
    // the composer spans 452 and leaves 24 per side. A reserve 40 wide exceeds that, so if 500 -
    // 24 - 40 = 436 still holds the composer's size hint, the right margin becomes 40; otherwise
    // the top margin becomes the reserve's height and the composer drops below the corner.
    const int side = 24, reserve = cornerReserve_.width();
    const int centredWidth = std::min(CoWorkComposer::maxWidth, width() - 2 * side);
    QMargins margins(side, 0, side, side);
    if ((width() - centredWidth) / 2 < reserve) {
        if (width() - side - reserve >= composer_->sizeHint().width()) margins.setRight(reserve);
        else margins.setTop(cornerReserve_.height());
    }
    // The margins are set only when they change, which spares a relayout on every resize.
    if (composerRow_->layout()->contentsMargins() != margins) composerRow_->layout()->setContentsMargins(margins);
}

void VizivuradStage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The composer margins are refitted for the new width; the grid and the column, outside any
    // layout, are then stretched over the whole stage.
    fitComposerRow();
    grid_->setGeometry(rect());
    column_->setGeometry(rect());
    if (overlay_) overlay_->setGeometry(rect());
}

void VizivuradStage::mouseMoveEvent(QMouseEvent* event) {
    // Moves over the content that it does not take reach the grid behind it.
    grid_->setPointer(grid_->mapFrom(this, event->position()));
    QWidget::mouseMoveEvent(event);
}

void VizivuradStage::leaveEvent(QEvent* event) {
    // Leaving the stage clears the pointer, so the grid stops following it.
    grid_->setPointer(std::nullopt);
    QWidget::leaveEvent(event);
}

bool VizivuradStage::eventFilter(QObject* watched, QEvent* event) {
    // The base result is returned, so the composer still receives its own resize.
    if (watched == composer_ && event->type() == QEvent::Resize) ring_->setGeometry(composer_->rect());
    return QWidget::eventFilter(watched, event);
}

} // namespace vivirov
