#pragma once
#include <QDialog>

#include <functional>
#include <map>

#include "VivirovVizivurad/Views/Settings/SettingsVaultTab.h"

class QLabel;
class QStackedWidget;
class QAbstractButton;

namespace vivirov {

class APIVaultView;
class BrowseTab;
class CommandNetworkCard;
class DownloadingTab;
class InstalledModelsTab;
class SamplerSettingsView;
class ModelDownloadManager;
class QuintoraViewModel;

// The Settings & Vault sheet: a header with a close button, a rail of six
// tabs (local models, the download catalogue, running downloads, providers,
// sampling values, the key vault) and the selected tab's content. Each sheet opens on the
// local models and rescans them once; it keeps nothing after it closes.
class SettingsVaultView : public QDialog {
    Q_OBJECT
public:
    using Tab = SettingsVaultTab;
    static constexpr int kWidth = 780, kHeight = 560;
    // The rail's width at the default text size; it grows with larger text.
    static constexpr int kRailWidth = 184;

    SettingsVaultView(QuintoraViewModel& vm, ModelDownloadManager& models, std::function<void()> onClose,
                      QWidget* parent = nullptr);

    Tab tab() const { return tab_; }
    void setTab(Tab tab);

    QAbstractButton* railButton(Tab tab) const { return rail_.at(tab); }
    // The running-download count on the Downloading row; empty when hidden.
    QString badgeText() const;
    QAbstractButton* closeButton() const { return close_; }
    InstalledModelsTab* installedTab() const { return installed_; }
    BrowseTab* browseTab() const { return browse_; }
    DownloadingTab* downloadingTab() const { return downloading_; }
    QWidget* providersTab() const { return providers_; }
    SamplerSettingsView* samplerTab() const { return sampler_; }
    APIVaultView* vaultTab() const { return vault_; }
    CommandNetworkCard* networkCard() const { return networkCard_; }

signals:
    void closed();

protected:
    void done(int result) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* buildHeader();
    QWidget* buildRail();
    void syncBadge();

    ModelDownloadManager& models_;
    std::function<void()> onClose_;
    Tab tab_ = Tab::installed;
    std::map<Tab, QAbstractButton*> rail_;
    std::map<Tab, int> pageIndex_;
    QLabel* badge_ = nullptr;
    QAbstractButton* close_ = nullptr;
    QStackedWidget* pages_ = nullptr;
    InstalledModelsTab* installed_ = nullptr;
    BrowseTab* browse_ = nullptr;
    DownloadingTab* downloading_ = nullptr;
    QWidget* providers_ = nullptr;
    SamplerSettingsView* sampler_ = nullptr;
    APIVaultView* vault_ = nullptr;
    CommandNetworkCard* networkCard_ = nullptr;
    bool closing_ = false;
};

} // namespace vivirov
