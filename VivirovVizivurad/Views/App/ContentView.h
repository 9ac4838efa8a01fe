#pragma once
#include <QWidget>

#include "VivirovVizivurad/Views/App/Columns/DeepReadSwitch.h"
#include "VivirovVizivurad/Views/QuickAsk/QuickAskController.h"
#include "VivirovVizivurad/Core/Workspace/WorkspaceScannerModel.h"

class QSettings;
class QSplitter;

namespace vivirov {

class CodeWorkspaceModel;
class ContentViewModel;
class DetailPane;
class InspectorColumn;
class InspectorReveal;
class ModelDownloadManager;
class LeadingHairline;
class LoadingToast;
class NavigationSidebarView;
class SettingsVaultView;
class SidebarModel;
class WorkspaceScannerView;

// The main window's root, under the window manager's own title bar: a
// three-column splitter (sidebar over the workspace panel, the route
// screens with their overlays, the inspector, which stays as a zero-width
// column while hidden),
// the window shortcuts, deep-read mode, the engine loading toast, the
// Settings & Vault sheet and the Quick Ask panel's controller.
// The columns follow a change of look themselves, in place (see DetailPane
// and InspectorColumn for what they build afresh); a new controller rebuilds
// them, and the model's state survives.
class ContentView : public QWidget {
    Q_OBJECT
public:
    // `models` is the window's one download manager; without one the view
    // makes its own.
    ContentView(ContentViewModel& model, QSettings& settings, WorkspaceScannerModel::FolderChooser chooser,
                ModelDownloadManager* models = nullptr, QWidget* parent = nullptr);

    QSplitter* splitter() const { return splitter_; }
    NavigationSidebarView* sidebar() const { return sidebar_; }
    WorkspaceScannerView* scanner() const { return scanner_; }
    DetailPane* detail() const { return detail_; }
    InspectorColumn* inspector() const { return inspector_; }
    LeadingHairline* inspectorEdge() const { return inspectorEdge_; }
    const InspectorReveal& inspectorReveal() const { return *inspectorReveal_; }
    LoadingToast* loadingToast() const { return toast_; }
    bool showsVault() const { return vaultSheet_ != nullptr; }
    SettingsVaultView* vaultSheet() const { return vaultSheet_; }
    ModelDownloadManager& models() { return *models_; }
    CodeWorkspaceModel& codeWorkspace() { return *codeModel_; }

    QuickAskController& quickAsk() { return quickAsk_; }

    // Darkens the window for reading, or gives it back the look it had.
    void applyDeepRead(bool on);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void buildColumns();
    void fitSidebar();
    void placeSidebar();
    void placeInspector();
    void adoptCodeFolder();
    void showLoading();
    void syncVault();
    void deepReadChanged();
    void setupQuickAsk();
    void controllerArrived();
    void controllerLeft();

    ContentViewModel& model_;
    QSettings& settings_;
    WorkspaceScannerModel::FolderChooser chooser_;
    CodeWorkspaceModel* codeModel_ = nullptr;
    QSplitter* splitter_;
    QWidget* left_;
    QWidget* centre_;
    QWidget* right_;
    SidebarModel* sidebarModel_ = nullptr;
    NavigationSidebarView* sidebar_ = nullptr;
    WorkspaceScannerModel* scannerModel_ = nullptr;
    WorkspaceScannerView* scanner_ = nullptr;
    DetailPane* detail_ = nullptr;
    InspectorColumn* inspector_ = nullptr;
    InspectorReveal* inspectorReveal_;
    LeadingHairline* inspectorEdge_ = nullptr;
    DeepReadSwitch deepRead_;
    QuickAskController quickAsk_;
    LoadingToast* toast_;
    ModelDownloadManager* models_;
    SettingsVaultView* vaultSheet_ = nullptr;
    // The sidebar's width as the user last dragged it.
    int sidebarWidth_ = 0;
};

} // namespace vivirov
