#pragma once
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

#include "VivirovKit/Agentic/ArtifactEngine.h"
#include "VivirovVizivurad/Core/Dispatch/StageModel.h"

class QAbstractButton;
class QStackedWidget;

class QScrollArea;

namespace vivirov {

class ArtifactFocusOverlay;
class ArtifactRowSlot;
class ArtifactView;
class BreathingRing;
class CoWorkComposer;
class DispatchResultView;
class DotGridBackground;
class DictationController;
class QuintoraViewModel;
class SuggestionCard;
class SwarmOrchestrator;
class TranscriptModel;
class TranscriptView;

// The co-work canvas: the dot grid at the back; then the bar that brings a
// hidden navigator back, the content (a dispatch's result, the welcome hero
// with four suggestions, or the co-work transcript under its artifact) and
// the floating composer; above all, one artifact in focus.
class VizivuradStage : public QWidget {
    Q_OBJECT
public:
    static constexpr int maxColumnWidth = 920;

    VizivuradStage(QuintoraViewModel& vm, SwarmOrchestrator& swarm,
                   std::unique_ptr<DictationController> dictation = nullptr, QWidget* parent = nullptr);
    ~VizivuradStage() override;

    // Keeps the composer clear of the `width` points at the stage's right
    // edge where the window floats buttons: beside them while it keeps its
    // natural width there (centred while that clears them), else under an
    // empty band `height` points high in which they stand.
    void setCornerReserve(int width, int height);
    QWidget* composerRow() const { return composerRow_; }

    // Whether the navigator beside the stage is shown; false shows the reveal bar.
    void setNavigatorShown(bool shown);

    StageModel::Content content() const { return content_; }
    DotGridBackground* dotGrid() const { return grid_; }
    QWidget* hero() const { return hero_; }
    const std::vector<SuggestionCard*>& suggestionCards() const { return cards_; }
    TranscriptView* transcript() const { return transcript_; }
    ArtifactView* artifactRow() const { return artifactRow_; }
    // The artifact row's place, which moves it in and out.
    ArtifactRowSlot* artifactSlot() const { return artifactSlot_; }
    DispatchResultView* resultView() const { return result_; }
    ArtifactFocusOverlay* focusOverlay() const { return overlay_; }
    CoWorkComposer* composer() const { return composer_; }
    BreathingRing* ring() const { return ring_; }
    QAbstractButton* revealButton() const { return reveal_; }
    QWidget* revealBar() const { return revealBar_; }

signals:
    // The reveal bar's button: show the navigator again.
    void revealNavigator();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* buildHero();
    void refreshContent();
    void fitComposerRow();
    void refreshArtifactRow();
    void refreshResult();
    void openFocus(const Artifact& artifact);
    void closeFocus();

    QuintoraViewModel& vm_;
    SwarmOrchestrator& swarm_;
    std::unique_ptr<TranscriptModel> transcriptModel_;
    DotGridBackground* grid_;
    QWidget* column_;
    QWidget* revealBar_;
    QAbstractButton* reveal_;
    QStackedWidget* pages_;
    QWidget* hero_;
    QScrollArea* heroScroll_ = nullptr;
    std::vector<SuggestionCard*> cards_;
    QWidget* transcriptPage_;
    TranscriptView* transcript_;
    ArtifactView* artifactRow_ = nullptr;
    ArtifactRowSlot* artifactSlot_ = nullptr;
    bool closingArtifact_ = false;
    QWidget* resultSlot_;
    DispatchResultView* result_ = nullptr;
    CoWorkComposer* composer_;
    QWidget* composerRow_;
    QSize cornerReserve_;
    BreathingRing* ring_;
    ArtifactFocusOverlay* overlay_ = nullptr;
    StageModel::Content content_ = StageModel::Content::hero;
};

} // namespace vivirov
