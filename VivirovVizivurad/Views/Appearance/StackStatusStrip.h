#pragma once
#include <QColor>
#include <QWidget>

#include <string>
#include <vector>

#include "VivirovKit/Fleet/VivirovModelInfo.h"

class QHBoxLayout;
class QLabel;
class QMenu;
class QToolButton;

namespace vivirov {

class LLMProvider;
class ModelSwapService;
class QuintoraViewModel;
class StackHealthMonitor;

// A small coloured dot and a one-line text in a capsule.
class StatusPill : public QWidget {
    Q_OBJECT
public:
    StatusPill(const QString& name, QWidget* parent = nullptr);
    // The pill's hover help is always its whole text, so a pill the strip
    // shortens still says in full what it is.
    void set(const QColor& dot, const QString& text);
    QColor dot() const { return dot_; }
    QString text() const { return text_; }
    // A shorter text the pill shows in place of its whole one while the
    // strip asks it to (a side server's name without its port); none keeps
    // the whole text.
    void setShortForm(const QString& text) { shortForm_ = text; }
    QString shortForm() const { return shortForm_; }
    void setShortened(bool on);
    // The whole text, or the short form while shortened.
    QString label() const;
    // What the pill shows in its width: its label, cut with an ellipsis
    // where the strip is short of room, or none (the dot alone).
    QString shownText() const;
    QSize sizeHint() const override;
    // The dot alone: a narrow strip shortens its pills before it clips them.
    // A pill that keeps some text (the provider's name) shrinks no further
    // than that many pixels of it.
    QSize minimumSizeHint() const override;
    void keepTextWidth(int pixels) { keptText_ = pixels; }
    // The width the pill may shrink to when the strip is short of room.
    int leastWidth() const;
    // The pill does not shrink below this width (nor below its least).
    void setFloor(int pixels);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor dot_;
    QString text_;
    QString shortForm_;
    bool shortened_ = false;
    int keptText_ = 0;
    int floor_ = 0;
};

// The one-line strip at the top of the chat column: the active provider with
// the primary local server's health, the hot-swap menu of the primary's
// model, the agent mode, the side servers' health, the streaming and tool
// pills, the last turn's statistics, and on the right the hardware label and
// the primary's context size. Its text is the 10-pixel system font at the
// user's text size, and the strip's items take the width their text needs.
// Short of room they give way, least important first: the statistics, the
// hardware label's tier ("24GB-interactive" shows "24GB"), the hardware
// label, the provider's name down to its start, the side servers' ports
// ("bridge :8090" shows "bridge") and then their names (the dot alone), and
// only then do the other pills' texts end in an ellipsis. Whatever is
// shortened keeps its whole text in its hover help.
class StackStatusStrip : public QWidget {
    Q_OBJECT
public:
    static constexpr int maxMenuEntries = 12;
    static inline const QString kNoModels = QStringLiteral("No .gguf/.tcm under ~/models or in the model library");
    static inline const QString kNoServer = QStringLiteral("No llama-server found on PATH or in ~/repos/llama.cpp/build/bin");
    static inline const QString kGetServer =
        QStringLiteral("Install llama.cpp's llama-server (github.com/ggml-org/llama.cpp) and put it on PATH");
    static inline const QString kSwapHelp = QStringLiteral("Hot-swap primary brain on :8080");

    StackStatusStrip(QuintoraViewModel& vm, StackHealthMonitor& health, ModelSwapService& swaps,
                     QWidget* parent = nullptr);

    // The shown items left to right, by object name.
    QStringList shownItems() const;
    StatusPill* pill(const QString& name) const;
    QToolButton* swapButton() const { return swap_; }
    QMenu* swapMenu() const { return menu_; }
    QLabel* statsLabel() const { return stats_; }
    QLabel* hardwareLabel() const { return hardware_; }
    QLabel* contextLabel() const { return context_; }
    // Models listed since the strip was last shown.
    int modelListings() const { return listings_; }
    // The hardware label's short form: the memory size without the tier.
    static QString hardwareShortForm(const QString& label);
    // As narrow as the strip goes: every pill at its least width.
    QSize minimumSizeHint() const override;

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();
    // Fonts at the user's text size.
    void restyle();
    // Which pills keep their whole text in the strip's width.
    void fitPills();
    std::vector<StatusPill*> shownPills() const;
    // The provider chip's dot for the active provider.
    QColor providerDot(const LLMProvider* provider) const;
    void rebuildMenu();
    void listModels();

    QuintoraViewModel& vm_;
    StackHealthMonitor& health_;
    ModelSwapService& swaps_;
    QHBoxLayout* row_;
    StatusPill* provider_;
    QToolButton* swap_;
    QMenu* menu_;
    StatusPill* mode_;
    StatusPill* bridge_;
    StatusPill* rozazu_;
    StatusPill* micro_;
    StatusPill* streaming_;
    StatusPill* tool_;
    QLabel* stats_;
    QLabel* hardware_;
    QLabel* context_;
    std::vector<VivirovModelInfo> models_;
    bool hasServer_ = true; // until the first listing says otherwise
    int listings_ = 0;
};

} // namespace vivirov
