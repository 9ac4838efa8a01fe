#pragma once
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QPushButton;

namespace vivirov {

class GraphContext;
class GraphView;
class GraphViewModel;
class QuintoraViewModel;

// The "Knowledge Graph" window: the status line, the shown graph's counts
// and frame rate, the last clicked note, "Open Vault…" and the graph view.
// It follows the context to every graph it opens and highlights the notes
// the chat recalled.
class GraphWindow : public QWidget {
    Q_OBJECT
public:
    // Asks the user for a vault folder; none when cancelled.
    using FolderChooser = std::function<std::optional<QString>(QWidget* parent)>;

    GraphWindow(GraphContext& context, QuintoraViewModel* chat, FolderChooser chooser, QWidget* parent = nullptr);
    ~GraphWindow() override;

    GraphViewModel& model() { return *model_; }
    GraphView* view() const { return view_; }
    QLabel* statusLabel() const { return status_; }
    QLabel* countsLabel() const { return counts_; }
    QLabel* clickedLabel() const { return clicked_; }
    QPushButton* openVaultButton() const { return openVault_; }

    // The file dialog of the desktop.
    static FolderChooser dialogChooser();

private:
    void reattach();
    void refresh();
    void openVault();

    QPointer<GraphContext> context_; // the chat controller's; may go first
    QPointer<QuintoraViewModel> chat_;
    FolderChooser chooser_;
    std::unique_ptr<GraphViewModel> model_;
    GraphView* view_;
    QLabel* status_;
    QLabel* counts_;
    QLabel* clicked_;
    QPushButton* openVault_;
};

} // namespace vivirov
