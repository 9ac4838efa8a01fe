#pragma once
#include <QPointer>
#include <QWidget>

#include <string>
#include <vector>

#include "VivirovVizivurad/Views/Settings/SettingsPieces.h"

class QLabel;
class QToolButton;
class QVBoxLayout;

namespace vivirov {

class MemoryGauge;
class ModelDownloadManager;
class PillButton;
class QuintoraViewModel;

// One local model file: its name and size, "Loaded" or a button that loads
// it into the engine, and a delete button (never for the loaded one).
class InstalledModelRow : public RowFrame {
    Q_OBJECT
public:
    InstalledModelRow(const std::string& path, bool current, QWidget* parent = nullptr);
    const std::string& path() const { return path_; }
    bool isCurrent() const { return highlight(); }
    QString sizeText() const;
    PillButton* loadButton() const { return load_; }
    QToolButton* deleteButton() const { return delete_; }

signals:
    void loadRequested(const std::string& path);
    void deleteRequested(const std::string& path);

private:
    std::string path_;
    QLabel* size_;
    PillButton* load_ = nullptr;
    QToolButton* delete_;
};

// The GGUF files on disk, the one the engine runs, and the memory estimator.
// A load that fails is reported here, naming the file and why, until the
// next load.
class InstalledModelsTab : public QWidget {
    Q_OBJECT
public:
    InstalledModelsTab(QuintoraViewModel& vm, ModelDownloadManager& models, QWidget* parent = nullptr);
    ~InstalledModelsTab() override;

    const std::vector<InstalledModelRow*>& rows() const { return rows_; }
    SectionHeader* header() const { return header_; }
    QLabel* emptyHintLabel() const { return empty_; }
    // The last failed load's text; hidden while there is none.
    QLabel* loadFailure() const { return failure_; }
    MemoryGauge* gauge() const { return gauge_; }

protected:
    // The library follows the disk while it is on screen.
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void rebuildRows();
    void syncBusy();
    void load(const std::string& path);
    void swapEnded();

    QuintoraViewModel& vm_;
    ModelDownloadManager& models_;
    SectionHeader* header_;
    QLabel* empty_;
    QLabel* failure_;
    QVBoxLayout* rowsLayout_;
    std::vector<InstalledModelRow*> rows_;
    MemoryGauge* gauge_;
    std::string pendingLoad_; // the file this tab asked the engine to load
    // The manager asked to watch the disk for this tab; it may go first
    // when the window closes.
    QPointer<ModelDownloadManager> watching_;
};

} // namespace vivirov
