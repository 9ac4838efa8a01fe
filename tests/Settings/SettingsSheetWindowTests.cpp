// The Settings & Vault sheet in the real window content over the real
// controller, with downloads served by a loopback model hub.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <fstream>

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QTest>
#include <QToolButton>

#include "VivirovVizivurad/Views/App/ContentView.h"
#include "VivirovVizivurad/Core/Navigation/ContentViewModel.h"
#include "VivirovVizivurad/Views/App/Layout/PillButton.h"
#include "VivirovVizivurad/Core/Navigation/NavigationRouter.h"
#include "VivirovVizivurad/Core/EngineHost/InProcessEngine.h"
#include "VivirovVizivurad/Core/Models/Fmt.h"
#include "VivirovVizivurad/Core/Models/ModelCatalogue.h"
#include "VivirovVizivurad/Core/Models/ModelDownloadManager.h"
#include "VivirovVizivurad/Views/Settings/APIVaultView.h"
#include "VivirovVizivurad/Core/HostTools/CommandNetworkNote.h"
#include "VivirovVizivurad/Core/Platform/CommandNetworkSetting.h"
#include "VivirovVizivurad/Views/Settings/BrowseTab.h"
#include "VivirovVizivurad/Views/Settings/CommandNetworkCard.h"
#include "VivirovVizivurad/Core/Platform/CommandLocalSocketsSetting.h"
#include "VivirovVizivurad/Views/Settings/DownloadRingCard.h"
#include "VivirovVizivurad/Views/Settings/DownloadingTab.h"
#include "VivirovVizivurad/Views/Settings/InstalledModelsTab.h"
#include "VivirovVizivurad/Views/Settings/MemoryGauge.h"
#include "VivirovVizivurad/Views/Settings/ProvidersSettingsView.h"
#include "VivirovVizivurad/Views/Settings/AddCustomProviderForm.h"
#include "VivirovVizivurad/Views/Settings/SettingsVaultView.h"
#include "tests/Chat/TurnFixture.h"
#include "tests/VMEngine/QwenModel.h"
#include "tests/support/ClickThrough.h"
#include "tests/support/DetachedWork.h"
#include "tests/support/GGUFWriter.h"
#include "tests/support/StderrCapture.h"

namespace vivirov::test {
namespace {

using Tab = SettingsVaultTab;
namespace fs = std::filesystem;

// Overrides only the in-process host factory, so open(true) builds a controller whose in-process
// provider runs a real InProcessEngine while every other service comes from GraphServices as
// usual.
class EngineServices final : public GraphServices {
public:
    using GraphServices::GraphServices;
    std::unique_ptr<InProcessHost> makeInProcessHost() override { return std::make_unique<InProcessEngine>(); }
};

// Builds a small GGUF header with one u32 key and pads it with 'w' bytes up to size. The result is
// exactly size bytes, so modelBytes(2048) is 2048 bytes and shows as "2 KB" in Installed.
std::string modelBytes(size_t size) {
    std::string bytes = GGUFWriter().u32("general.alignment", 32).bytes();
    // std::max keeps the header whole when size is smaller than it, so such a call returns more
    // bytes than asked for.
    bytes.resize(std::max(size, bytes.size()), 'w');
    return bytes;
}

// Puts a ContentView on screen over a ContentViewModel, a ModelDownloadManager that fetches from
// the loopback hub, and the controller vm from TurnFixture. Tests open the Settings sheet through
// the controller and drive it by clicks. The hub answers only paths registered through serve.
class SettingsSheet : public TurnFixture {
protected:
    SettingsSheet() {
        // Set in the constructor, before open builds anything, so code that reads XDG_DATA_HOME
        // resolves it to the fixture's own directory.
        env.set("XDG_DATA_HOME", dir.file("data")).set("VIVIROV_FASTLANE", "0");
        // The handler reads hubFiles under hubMutex because serve and the clearing loop in the
        // failure test change the map while downloads are in flight.
        hub.setHandler([this](const RecordedRequest& request) {
            std::lock_guard lock(hubMutex);
            auto found = hubFiles.find(request.path());
            // An unregistered path gets 404 "Entry not found". The failure test's "missing page"
            // case relies on this by registering nothing.
            if (found == hubFiles.end()) return ScriptedResponse::text(404, "Entry not found");
            // Returned by value, so one entry can answer any number of requests for its path.
            return found->second;
        });
    }
    // Teardown order matters. The sheet is closed and detached work settled before anything is
    // destroyed. The view is built over *model and models.get(), so it goes before both. model
    // attaches vm, so vm goes last.
    ~SettingsSheet() override {
        if (view && view->vaultSheet()) view->vaultSheet()->reject();
        settleDetachedWork();
        view.reset();
        models.reset();
        model.reset();
        vm.reset();
    }

    // Builds the app the tests click through. withEngine makes the controller from EngineServices;
    // otherwise TurnFixture::build supplies it. In both cases the download manager, view model and
    // view are then built over that vm.
    void open(bool withEngine = false) {
        if (withEngine) {
            services = std::make_unique<EngineServices>(dir);
            // prepare runs on a thread of its own, but join makes open wait for it to finish
            // before vm is built on the prepared services.
            std::thread([&] { services->prepare(); }).join();
            vm = std::make_unique<QuintoraViewModel>(*services);
        } else {
            build();
        }
        models = std::make_unique<ModelDownloadManager>(hub.baseURL() + "/", [] { return std::nullopt; });
        model = std::make_unique<ContentViewModel>(router, SwarmOrchestrator::shared());
        // A fixed 0.0 keeps memory readings independent of the machine running the test.
        model->sampleMemory = [] { return 0.0; };
        view = std::make_unique<ContentView>(*model, settings, [] { return std::nullopt; }, models.get());
        view->resize(1280, 832);
        view->show();
        // Attached only after the view exists and is shown. processEvents then lets queued updates
        // reach the widgets before the test looks at them.
        model->attachController(*vm);
        QCoreApplication::processEvents();
    }

    // Asking the controller to show the vault makes the view create its sheet. Can be called again
    // after a close, and each time it returns whatever sheet the view now holds.
    SettingsVaultView& showSheet() {
        vm->setShowVault(true);
        EXPECT_NE(view->vaultSheet(), nullptr);
        return *view->vaultSheet();
    }

    // A ref with org "a", repo "b" and file "c.gguf" maps to "/a/b/resolve/main/c.gguf". That is
    // the key serve stores and the handler compares with request.path().
    static std::string hubPath(const ModelRef& ref) { return "/" + ref.org + "/" + ref.repo + "/resolve/main/" + ref.file; }
    // insert_or_assign replaces any earlier response for the same ref, so a test can re-serve a
    // model.
    void serve(const ModelRef& ref, ScriptedResponse response) {
        std::lock_guard lock(hubMutex);
        hubFiles.insert_or_assign(hubPath(ref), std::move(response));
    }
    // The asserts fail only this helper and return from it. The calling test keeps running but is
    // already marked failed. A hidden or disabled button is never clicked.
    static void click(QAbstractButton* button) {
        ASSERT_NE(button, nullptr);
        ASSERT_TRUE(button->isVisible() && button->isEnabled());
        QTest::mouseClick(button, Qt::LeftButton);
    }
    // Writes straight into the library under modelsDir, creating any missing parent directories.
    // It returns the full path, which is the key row() matches on.
    static std::string placeModel(const std::string& relative, const std::string& bytes) {
        const std::string path = ModelDownloadManager::modelsDir() + "/" + relative;
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    // True once the state for ref.id() is either finished or failed. A ref with no state entry
    // keeps the wait going until qtWaitUntil gives up and returns false.
    static bool downloadEnded(ModelDownloadManager& m, const ModelRef& ref) {
        return qtWaitUntil([&] {
            auto it = m.states().find(ref.id());
            return it != m.states().end() && (it->second.finished || it->second.failed);
        });
    }
    // Linear search over the Installed rows by exact path. nullptr means the file is not listed,
    // which several tests wait for after a delete.
    InstalledModelRow* row(SettingsVaultView& sheet, const std::string& path) {
        for (auto* r : sheet.installedTab()->rows())
            if (r->path() == path) return r;
        return nullptr;
    }
    // The error_code overload makes a missing partial directory yield an empty list instead of
    // throwing. The loop also stops at the first iteration error.
    std::vector<std::string> partialFiles() const {
        std::vector<std::string> found;
        std::error_code ec;
        for (fs::directory_iterator it(ModelDownloadManager::partialDir(), ec), end; !ec && it != end; it.increment(ec))
            found.push_back(it->path().string());
        return found;
    }

    HttpTestServer hub;
    std::mutex hubMutex;
    std::map<std::string, ScriptedResponse> hubFiles;
    // An INI file in the temp directory, handed to ContentView. It is separate from the default
    // QSettings() the switch tests clear.
    QSettings settings{QString::fromStdString(dir.file("app.ini")), QSettings::IniFormat};
    NavigationRouter router;
    std::unique_ptr<ModelDownloadManager> models;
    std::unique_ptr<ContentViewModel> model;
    std::unique_ptr<ContentView> view;
    // A reference into the catalogue, so the catalogue must have at least one entry. Browse's
    // first row is expected to be this model.
    const ModelRef& first = modelCatalogue().front();
};

TEST_F(SettingsSheet, OpensOnInstalledEachTimeWithWhatIsOnDiskNow) {
    open();
    // A file that arrives after the manager's first look is listed once the sheet opens.
    ASSERT_TRUE(qtWaitUntil([&] { return models->localModels().empty(); }));
    const std::string path = placeModel("org/repo/late.gguf", modelBytes(2048));
    auto& sheet = showSheet();
    EXPECT_EQ(sheet.size(), QSize(780, 560));
    EXPECT_TRUE(sheet.isModal());
    EXPECT_EQ(sheet.tab(), Tab::installed);
    ASSERT_TRUE(qtWaitUntil([&] { return row(sheet, path) != nullptr; }));
    // 2048 bytes from modelBytes display as "2 KB".
    EXPECT_EQ(row(sheet, path)->sizeText(), "2 KB");
    EXPECT_EQ(sheet.badgeText(), "");
    // A turn on either pillar keeps the engine's model: no load, but deleting stays open.
    for (PillarContext* pillar : {&vm->chatContext(), &vm->coworkContext()}) {
        // While a turn streams, Load is disabled but Delete stays enabled, with a tooltip saying
        // what deleting does.
        pillar->setStreaming(true);
        EXPECT_FALSE(row(sheet, path)->loadButton()->isEnabled());
        EXPECT_TRUE(row(sheet, path)->deleteButton()->isEnabled());
        EXPECT_EQ(row(sheet, path)->deleteButton()->toolTip(), "Delete to free disk");
        pillar->setStreaming(false);
        EXPECT_TRUE(row(sheet, path)->loadButton()->isEnabled());
    }

    // The vault's row leads to Providers without closing.
    click(sheet.railButton(Tab::apiVault));
    EXPECT_EQ(sheet.tab(), Tab::apiVault);
    EXPECT_TRUE(sheet.vaultTab()->paragraph()->text().startsWith("Stored in your login keyring"));
    // The manage row switches the sheet to Providers in place. showsVault stays true, so the sheet
    // is still open.
    click(sheet.vaultTab()->manageRow());
    EXPECT_EQ(sheet.tab(), Tab::providers);
    EXPECT_TRUE(view->showsVault());

    click(sheet.closeButton());
    // Lets the close propagate before the controller's flag and the view are checked.
    QCoreApplication::processEvents();
    EXPECT_FALSE(vm->showVault());
    EXPECT_FALSE(view->showsVault());
    // The sheet was left on Providers, yet reopening starts on Installed again.
    EXPECT_EQ(showSheet().tab(), Tab::installed);
}

// While the library is on screen it follows the disk: a model copied in by
// another program appears (once whole), a deleted one goes, without
// reopening Settings.
TEST_F(SettingsSheet, AModelCopiedIntoTheLibraryAppearsWhileItIsOpen) {
    open();
    auto& sheet = showSheet();
    // Waits for the manager to see an empty library before the copy starts, so the new file is
    // found by watching rather than by the first scan.
    ASSERT_TRUE(qtWaitUntil([&] { return models->localModels().empty(); }));
    const std::string copied = ModelDownloadManager::modelsDir() + "/org/new/copied.gguf";
    fs::create_directories(fs::path(copied).parent_path());
    {
        std::ofstream out(copied, std::ios::binary);
        out << modelBytes(1024);
        out.flush();
        QCoreApplication::processEvents();
        out << modelBytes(1024); // still being written
    }
    ASSERT_TRUE(qtWaitUntil([&] { return row(sheet, copied) != nullptr && row(sheet, copied)->sizeText() == "2 KB"; }));
    // A file directly in the library's top level, with no org/repo folders, is listed too.
    const std::string top = placeModel("top.gguf", modelBytes(1024));
    ASSERT_TRUE(qtWaitUntil([&] { return row(sheet, top) != nullptr; }));
    fs::remove(copied);
    // Deleting one file from disk removes only its row. The top-level model stays listed.
    ASSERT_TRUE(qtWaitUntil([&] { return row(sheet, copied) == nullptr; }));
    EXPECT_NE(row(sheet, top), nullptr);
}

TEST_F(SettingsSheet, ADownloadRunsFromBrowseToInstalledAndOutlivesTheSheet) {
    open();
    // 300000 bytes, sent in 64 KiB pieces: 4 of 65536 bytes and a last one of 37856.
    const std::string body = modelBytes(300000);
    serve(first, ScriptedResponse::text(200, body, "application/octet-stream").splitEvery(64 * 1024));
    auto& sheet = showSheet();
    click(sheet.railButton(Tab::browse));
    BrowseRow* browseRow = sheet.browseTab()->rows().front();
    // The line shows the catalogue's approximate size, not the length of the served body. That is
    // why the start shows "0 B / 379.56 MB" before any bytes arrive.
    EXPECT_EQ(browseRow->repoLine()->text(),
              QString::fromStdString(first.org + "/" + first.repo + " \u00B7 ~379.56 MB"));
    // A click switches the sheet to Downloading at once. The badge counts running downloads and
    // the Browse row swaps to Cancel.
    click(browseRow->downloadButton());

    // At once: the running downloads, a badge and a card at its start.
    EXPECT_EQ(sheet.tab(), Tab::downloading);
    EXPECT_EQ(sheet.badgeText(), "1");
    EXPECT_FALSE(browseRow->cancelButton()->isHidden());
    EXPECT_EQ(browseRow->stats(), (QStringList{"0%", "\u2014", "0 B / 379.56 MB"}));
    auto cards = sheet.downloadingTab()->cards();
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_EQ(cards[0]->percentText(), "0%");
    EXPECT_EQ(cards[0]->rateText(), "\u2014");
    EXPECT_EQ(cards[0]->etaText(), "ETA \u2014");
    EXPECT_EQ(cards[0]->nameText(), QString::fromStdString(first.file));

    // Closing the sheet does not stop it.
    click(sheet.closeButton());
    // The download keeps going after the sheet is closed. The test waits on the manager itself,
    // not on any widget.
    ASSERT_TRUE(downloadEnded(*models, first));
    const std::string landed = ModelDownloadManager::destinationPath(first);
    // The landed file must equal the served body byte for byte.
    EXPECT_EQ(TempDir::read(landed), body);

    auto& again = showSheet();
    ASSERT_TRUE(qtWaitUntil([&] { return row(again, landed) != nullptr; }));
    // A finished download leaves no card and no badge, and its Browse row reads as on disk.
    EXPECT_TRUE(again.downloadingTab()->cards().empty());
    EXPECT_EQ(again.badgeText(), "");
    EXPECT_EQ(again.browseTab()->rows().front()->control(), DownloadPresentation::Control::onDisk);

    // Deleted from Installed, the finished model can be fetched again.
    click(row(again, landed)->deleteButton());
    ASSERT_TRUE(qtWaitUntil([&] { return row(again, landed) == nullptr; }));
    EXPECT_EQ(again.browseTab()->rows().front()->control(), DownloadPresentation::Control::download);
}

// The estimator and Browse, side by side in the sheet, give a model one
// size; every Browse row's size is drawn whole, however long its names.
TEST_F(SettingsSheet, TheEstimatorAndBrowseAgreeAndEverySizeIsDrawnWhole) {
    open();
    // Three window sizes, so the check covers different Browse line widths.
    for (QSize size : {QSize(1200, 720), QSize(1280, 860), QSize(1600, 1000)}) {
        view->resize(size);
        auto& sheet = showSheet();
        QCoreApplication::processEvents();
        MemoryGauge* gauge = sheet.installedTab()->gauge();
        click(gauge->paramPicker()->buttons().back()); // 7B
        click(gauge->quantPicker()->buttons().front()); // Q4_K_M
        click(sheet.railButton(Tab::browse));
        // Several event turns let the tab's layout settle so label widths are final before they
        // are measured.
        for (int turn = 0; turn < 6; ++turn) QCoreApplication::processEvents();
        bool compared = false;
        for (BrowseRow* row : sheet.browseTab()->rows()) {
            QLabel* line = row->repoLine();
            const QString sizeText = QString::fromStdString("~" + Fmt::bytes(row->ref().approxBytes));
            // elidedText returns the text unchanged when it fits in the label. Otherwise it cuts
            // from the middle, so endsWith(sizeText) shows the trailing size was never cut.
            const QString drawn = line->fontMetrics().elidedText(line->text(), Qt::ElideMiddle, line->width());
            EXPECT_TRUE(drawn.endsWith(sizeText))
                << size.width() << ": " << row->ref().displayName << " draws \"" << drawn.toStdString() << "\"";
            // Only this catalogue file is compared with the gauge. mid(1) drops the leading "~",
            // so a size "~4.68 GB" would be expected as "≈ 4.68 GB model · 7B at Q4_K_M".
            if (row->ref().file == "Qwen2.5-7B-Instruct-Q4_K_M.gguf") {
                // The figure names the size and quant it is for.
                EXPECT_EQ(gauge->estimateLabel()->text(),
                          QStringLiteral("\u2248 %1 model \u00B7 7B at Q4_K_M").arg(sizeText.mid(1)));
                compared = true;
            }
        }
        // Fails if no Browse row held the 7B Q4_K_M file, so the comparison cannot pass without
        // running.
        EXPECT_TRUE(compared);
        // Closes the sheet before the next window size, so showSheet opens it again at the new
        // size.
        sheet.reject();
        QCoreApplication::processEvents();
    }
}

// "Add Provider" opens its form at the foot of a long page: the page
// scrolls until the whole form, its own Add button too, is in view.
TEST_F(SettingsSheet, TheAddProviderFormScrollsIntoViewWhenItOpens) {
    open();
    auto& sheet = showSheet();
    click(sheet.railButton(Tab::providers));
    auto* providers = qobject_cast<ProvidersSettingsView*>(sheet.providersTab());
    ASSERT_NE(providers, nullptr);
    auto* scroll = providers->findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    // Waits until the page is taller than its viewport; otherwise scrolling the form into view
    // would prove nothing.
    ASSERT_TRUE(qtWaitUntil([&] { return scroll->verticalScrollBar()->maximum() > 0; })) << "the page scrolls";
    PillButton* toggle = providers->addToggle();
    // Brings the toggle into view first, so the click lands on a visible button.
    scroll->ensureWidgetVisible(toggle);
    click(toggle);
    QRect shown;
    ASSERT_TRUE(qtWaitUntil([&] {
        QWidget* form = providers->addForm();
        if (!form || !form->isVisible()) return false;
        // Maps the form's top-left into viewport coordinates. QRect::bottom is top + height - 1,
        // so bottom < height means the last pixel row is inside the view.
        shown = QRect(form->mapTo(scroll->viewport(), QPoint(0, 0)), form->size());
        return shown.top() >= 0 && shown.bottom() < scroll->viewport()->height();
    })) << "the whole form scrolls into view; it lies at " << shown.y() << "-" << shown.bottom() << " of a view "
        << scroll->viewport()->height() << " high, scrolled " << scroll->verticalScrollBar()->value() << " of "
        << scroll->verticalScrollBar()->maximum();
}

TEST_F(SettingsSheet, CancelOnACardEndsTheDownloadAndLeavesNothing) {
    open();
    // 400000 bytes that stall after 200000, so progress halts at exactly 50%.
    serve(first, ScriptedResponse::text(200, modelBytes(400000), "application/octet-stream").stallAfter(200000));
    auto& sheet = showSheet();
    click(sheet.railButton(Tab::browse));
    click(sheet.browseTab()->rows().front()->downloadButton());
    // Half the bytes arrive, then the hub falls silent: the card shows where it stopped.
    ASSERT_TRUE(qtWaitUntil([&] {
        auto cards = sheet.downloadingTab()->cards();
        return cards.size() == 1 && cards[0]->percentText() == "50%";
    }));
    DownloadRingCard* card = sheet.downloadingTab()->cards()[0];
    // Both halves are formatted by Fmt::bytes, the same formatter the card uses.
    EXPECT_EQ(card->bytesText().toStdString(), Fmt::bytes(200000) + " / " + Fmt::bytes(400000));
    click(card->cancelButton());
    // Cancel removes the card and badge synchronously, with no wait. The manager also drops the
    // state entry rather than marking it failed.
    EXPECT_TRUE(sheet.downloadingTab()->cards().empty());
    EXPECT_EQ(sheet.badgeText(), "");
    EXPECT_EQ(models->states().count(first.id()), 0u);
    // Partial files may be removed after the click returns, hence the wait. No file may land at
    // the destination.
    EXPECT_TRUE(qtWaitUntil([&] { return partialFiles().empty(); }));
    EXPECT_FALSE(fs::exists(ModelDownloadManager::destinationPath(first)));
}

TEST_F(SettingsSheet, AFailedDownloadShowsItsReasonAndOffersDownloadAgain) {
    open();
    const ModelRef& second = modelCatalogue()[1];
    // A model already in the same org/repo folder must survive every failed download untouched.
    const std::string old = placeModel(second.org + "/" + second.repo + "/keep.gguf", modelBytes(4096));
    const struct {
        const char* name;
        std::optional<ScriptedResponse> response; // none: the hub has no such file
        const char* reason;
    } cases[] = {
        {"missing page", std::nullopt, "404"},
        {"cut off", ScriptedResponse::text(200, modelBytes(100000), "application/octet-stream").closeAfter(40000),
         "lost part-way"},
    };
    auto& sheet = showSheet();
    // Each case starts from an empty hub and re-clicks Browse's row for second, checking that a
    // failure leaves no card, no badge, no partial file and no destination file.
    for (const auto& c : cases) {
        {
            std::lock_guard lock(hubMutex);
            // Cleared under the lock because the hub's handler may read the map from another
            // thread.
            hubFiles.clear();
        }
        // The nullopt case registers nothing, so the hub answers 404. The cut-off case closes the
        // connection after 40000 of 100000 bytes.
        if (c.response) serve(second, *c.response);
        click(sheet.railButton(Tab::browse));
        // Index 1 assumes Browse lists the catalogue in order, matching second =
        // modelCatalogue()[1].
        BrowseRow* browseRow = sheet.browseTab()->rows()[1];
        click(browseRow->downloadButton());
        ASSERT_TRUE(downloadEnded(*models, second)) << c.name;
        EXPECT_FALSE(browseRow->warning()->isHidden()) << c.name;
        EXPECT_TRUE(browseRow->warning()->text().startsWith("\u26A0\uFE0F ")) << c.name;
        EXPECT_TRUE(browseRow->warning()->text().contains(c.reason)) << c.name << ": " << browseRow->warning()->text().toStdString();
        EXPECT_FALSE(browseRow->downloadButton()->isHidden()) << c.name;
        EXPECT_TRUE(sheet.downloadingTab()->cards().empty()) << c.name;
        EXPECT_EQ(sheet.badgeText(), "") << c.name;
        EXPECT_TRUE(qtWaitUntil([&] { return partialFiles().empty(); })) << c.name;
        EXPECT_FALSE(fs::exists(ModelDownloadManager::destinationPath(second))) << c.name;
        EXPECT_EQ(TempDir::read(old), modelBytes(4096)) << c.name;
    }
}

// Loads through the real in-process engine.
class SettingsSheetEngine : public SettingsSheet {
protected:
    // Writes a half-scale Qwen model into the fixture directory, outside the library, and points
    // the provider's environment at it. Done in the constructor so it is in place before
    // open(true) prepares the services.
    SettingsSheetEngine() {
        QwenShape shape;
        shape.scale = 0.5f;
        original = QwenModel(shape).writer().write(dir.file("qwen.gguf"));
        env.set("VIVIROV_PROVIDER", "derevududuv")
            .set("VIVIROV_VM_MODEL", original)
            .set("QUINTORA_MODEL_PATH", original)
            .set("VIVIROV_VM_NPREDICT", "4")
            .set("VIVIROV_VM_MLOCK", "0")
            .set("VIVIROV_LOW_RAM", std::nullopt);
    }
    std::string original;
};

TEST_F(SettingsSheetEngine, LoadingAModelMakesItCurrentAndABrokenFileIsReportedWithoutLosingTheEngine) {
    open(true);
    // Every later check needs the engine ready; the failure message prints the status it stopped
    // at.
    ASSERT_TRUE(qtWaitUntil([&] { return vm->engineStatus() == "ready"; })) << vm->engineStatus();
    QwenShape other;
    other.seed = 2;
    const std::string next = ModelDownloadManager::modelsDir() + "/org/repo/next.gguf";
    fs::create_directories(fs::path(next).parent_path());
    // Seed 2 gives a model that differs from the original, written straight into the library.
    QwenModel(other).writer().write(next);
    // garbage is 5000 bytes of one repeated value with no valid header. cut is the first 3000
    // bytes of a real model. Both must fail to load.
    const std::string garbage = placeModel("org/repo/garbage.gguf", std::string(5000, '\x7f'));
    const std::string cut = placeModel("org/repo/cut.gguf", TempDir::read(next).substr(0, 3000));

    auto& sheet = showSheet();
    // Three rows: next, garbage and cut. The original lies outside the library, so it is not
    // listed.
    ASSERT_TRUE(qtWaitUntil([&] { return sheet.installedTab()->rows().size() == 3; }));
    click(row(sheet, next)->loadButton());
    // Checked right after the click: the header reports the swap while it runs and clears to
    // nullopt once it ends.
    EXPECT_EQ(sheet.installedTab()->header()->trailing(), QStringLiteral("swapping\u2026"));
    ASSERT_TRUE(qtWaitUntil([&] { return !vm->isSwapping(); }));
    EXPECT_EQ(vm->currentModelPath(), next);
    ASSERT_TRUE(row(sheet, next)->isCurrent());
    // The current model cannot be deleted.
    EXPECT_FALSE(row(sheet, next)->deleteButton()->isEnabled());
    EXPECT_EQ(sheet.installedTab()->header()->trailing(), std::nullopt);

    // Each broken file must leave next loaded and current, keep all three rows, and show a failure
    // that names the file.
    for (const std::string& broken : {garbage, cut}) {
        const std::string name = fs::path(broken).filename().string();
        // The row shows the real file size, so a file that will not load is still listed with its
        // size.
        EXPECT_EQ(row(sheet, broken)->sizeText().toStdString(), Fmt::bytes(int64_t(fs::file_size(broken))));
        click(row(sheet, broken)->loadButton());
        ASSERT_TRUE(qtWaitUntil([&] { return !vm->isSwapping(); })) << name;
        EXPECT_EQ(vm->currentModelPath(), next) << name;
        EXPECT_TRUE(row(sheet, next)->isCurrent()) << name;
        EXPECT_EQ(sheet.installedTab()->rows().size(), 3u);
        const QString failure = sheet.installedTab()->loadFailure()->text();
        EXPECT_TRUE(sheet.installedTab()->loadFailure()->isVisible()) << name;
        EXPECT_TRUE(failure.startsWith("load failed")) << failure.toStdString();
        EXPECT_TRUE(failure.contains(QString::fromStdString(name))) << failure.toStdString();
        // The text must be longer than "load failed: <name> — ", so some reason follows the dash.
        EXPECT_GT(failure.size(), QString::fromStdString("load failed: " + name + " \u2014 ").size());
    }

    // The model that stayed loaded still answers.
    vm->setAgentMode(AgentMode::ask);
    vm->setInput("hello world");
    vm->send();
    ASSERT_TRUE(turnEnded(vm->chatContext()));
    const auto rows = rowTexts(vm->chatContext());
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_GT(rows[1].size(), std::string("assistant:").size()) << rows[1];
}

// A dense model placed in the library before the first start is on disk,
// not loaded: it offers Load. Loaded from its row, it is what the in-process
// provider answers with, through the first-generation engine, into the window.
TEST_F(SettingsSheetEngine, ALibraryModelOffersLoadAndOnceLoadedAnswersInTheTranscript) {
    // The provider is left on its default file (a DeepSeek-V4 name that is not on disk).
    env.set("VIVIROV_VM_MODEL", std::nullopt);
    // Written before open(true), so the model is already in the library at the first start.
    QwenShape shape;
    shape.seed = 3;
    shape.scale = 0.5f;
    const std::string dense = ModelDownloadManager::modelsDir() + "/org/repo/dense-qwen.gguf";
    fs::create_directories(fs::path(dense).parent_path());
    QwenModel(shape).writer().write(dense);
    open(true);
    ASSERT_TRUE(qtWaitUntil([&] { return vm->engineStatus() == "ready"; })) << vm->engineStatus();

    auto& sheet = showSheet();
    ASSERT_TRUE(qtWaitUntil([&] { return row(sheet, dense) != nullptr; }));
    EXPECT_FALSE(row(sheet, dense)->isCurrent()) << "on disk is not loaded";
    click(row(sheet, dense)->loadButton());
    ASSERT_TRUE(qtWaitUntil([&] { return !vm->isSwapping(); }));
    // A separate wait, because the row may mark itself current some time after the swap flag
    // clears.
    ASSERT_TRUE(qtWaitUntil([&] { return row(sheet, dense) && row(sheet, dense)->isCurrent(); }));
    EXPECT_EQ(vm->loadedModelPath(), dense);
    // The sheet is hidden before sending, so the turn runs with the plain window showing.
    vm->setShowVault(false);

    vm->setAgentMode(AgentMode::ask);
    vm->setInput("hello world");
    // Captures stderr for the turn only. The check below requires that a named marker never
    // appears in it.
    StderrCapture err;
    vm->send();
    ASSERT_TRUE(turnEnded(vm->chatContext()));
    const auto& answer = vm->chatContext().messages().back();
    EXPECT_EQ(answer.role, Role::assistant);
    // noticeAt unset means the answer is the model's own text and not a notice.
    EXPECT_FALSE(answer.noticeAt) << answer.content;
    EXPECT_FALSE(answer.content.empty());
    EXPECT_EQ(err.text().find("ZOV4 chat"), std::string::npos) << "the dense model takes the first-generation engine";
}

// A pipe named like a model would block whoever opens it: the library lists
// regular files only, so it never shows, and the sheet lists the real model.
TEST_F(SettingsSheetEngine, APipeNamedLikeAModelIsNotListed) {
    open(true);
    ASSERT_TRUE(qtWaitUntil([&] { return vm->engineStatus() == "ready"; })) << vm->engineStatus();
    const std::string fifo = ModelDownloadManager::modelsDir() + "/hang.gguf";
    // mkfifo returns 0 on success. The FIFO sits directly in the library, beside the real model
    // written next.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string model = QwenModel(QwenShape{}).writer().write(ModelDownloadManager::modelsDir() + "/real.gguf");
    auto& sheet = showSheet();
    ASSERT_TRUE(qtWaitUntil([&] { return row(sheet, model) != nullptr; }));
    EXPECT_EQ(row(sheet, fifo), nullptr);
    // Listing the library does not change the loaded model, which is still the original.
    EXPECT_EQ(vm->currentModelPath(), original);
    click(sheet.railButton(Tab::browse));
    EXPECT_EQ(sheet.tab(), Tab::browse);
    click(sheet.closeButton());
    QCoreApplication::processEvents();
    EXPECT_FALSE(view->showsVault());
}

// The switch that gives the agent's commands network, clicked as a person
// does in the smallest window and a larger one: the setting is stored, and
// the next command's sandbox and the next system prompt follow it with no
// restart.
TEST_F(SettingsSheet, TheCommandNetworkSwitchHoldsFromTheNextCommand) {
    // The default QSettings() is cleared before and after, so the switch starts off and no state
    // is left for other tests.
    QSettings().remove(CommandNetworkSetting::key);
    open();
    const auto sandbox = vm->toolExecutor().sandbox();
    ASSERT_NE(sandbox, nullptr);
    using UserNetwork = CommandSandbox::UserNetwork;
    for (QSize size : {QSize(1200, 720), QSize(1600, 1000)}) {
        SCOPED_TRACE(size.width());
        view->resize(size);
        auto& sheet = showSheet();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
        // Clicks at the widget's centre. On failure, the message adds coveredBy's output for that
        // button.
        ASSERT_TRUE(clickAtCentre(sheet.railButton(Tab::apiVault))) << coveredBy(sheet.railButton(Tab::apiVault));
        ASSERT_TRUE(qtWaitUntil([&] { return sheet.tab() == Tab::apiVault; }));
        CommandNetworkCard* card = sheet.networkCard();
        ASSERT_NE(card, nullptr);
        QCheckBox* toggle = card->toggle();
        EXPECT_FALSE(toggle->isChecked()) << "off until the user turns it on";
        // Turned on, then off again, so each pass ends with the switch back off.
        for (const bool on : {true, false}) {
            SCOPED_TRACE(on);
            ASSERT_TRUE(clickAtCentre(toggle)) << coveredBy(toggle);
            ASSERT_TRUE(qtWaitUntil([&] { return toggle->isChecked() == on; }));
            EXPECT_EQ(CommandNetworkSetting::allowed(), on);
            // What this computer can do (pasta's trial run, once the switch
            // is on); the card asks the same of the sandbox.
            const auto support = sandbox->userNetwork();
            const std::string note = CommandNetworkNote::text(on, support);
            EXPECT_TRUE(qtWaitUntil([&] { return card->note()->text().toStdString() == note; }))
                << card->note()->text().toStdString();
            // With no sandbox there is no command wrapper or prompt note to inspect, so the rest
            // of the pass is skipped.
            if (support == UserNetwork::noSandbox) continue;

            // The wrapped argv shows the launch. A first element of /usr/bin/pasta means the
            // command goes through pasta, and "--unshare-net" means it gets a network of its own.
            const auto argv = sandbox->wrap("/bin/true", {});
            const bool throughPasta = argv.front() == "/usr/bin/pasta";
            const bool ownNetwork = std::find(argv.begin(), argv.end(), "--unshare-net") != argv.end();
            const std::string prompt = vm->toolExecutor().sandboxNote("settings-test");
            // Network is expected only when the switch is on and support works. Every other case
            // keeps the command isolated, and the prompt says whether the computer cannot give
            // network or the user turned it off.
            if (on && support == UserNetwork::works) {
                EXPECT_TRUE(throughPasta && !ownNetwork);
                EXPECT_NE(prompt.find("They have outbound network"), std::string::npos) << prompt;
            } else {
                EXPECT_TRUE(!throughPasta && ownNetwork);
                EXPECT_NE(prompt.find(on ? "it cannot be given on this computer" : "the user has turned it off"),
                          std::string::npos)
                    << prompt;
            }
        }
        ASSERT_TRUE(clickAtCentre(sheet.closeButton()));
        ASSERT_TRUE(qtWaitUntil([&] { return !view->showsVault(); }));
    }
    QSettings().remove(CommandNetworkSetting::key);
}

// The switch that lets commands use local sockets, clicked as a person does:
// stored at once, and the next command's filter and system prompt follow it.
TEST_F(SettingsSheet, TheLocalSocketsSwitchHoldsFromTheNextCommand) {
    QSettings().remove(CommandLocalSocketsSetting::key);
    open();
    const auto sandbox = vm->toolExecutor().sandbox();
    ASSERT_NE(sandbox, nullptr);
    // Skipped where no sandbox can be made, since the prompt then never mentions sockets.
    if (!sandbox->available()) GTEST_SKIP() << "no sandbox can be made here: the prompt says nothing of it";
    view->resize(1280, 860);
    auto& sheet = showSheet();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    ASSERT_TRUE(clickAtCentre(sheet.railButton(Tab::apiVault))) << coveredBy(sheet.railButton(Tab::apiVault));
    ASSERT_TRUE(qtWaitUntil([&] { return sheet.tab() == Tab::apiVault; }));
    QCheckBox* toggle = sheet.networkCard()->localSockets();
    EXPECT_FALSE(toggle->isChecked()) << "off until the user turns it on";
    for (const bool on : {true, false}) {
        SCOPED_TRACE(on);
        ASSERT_TRUE(clickAtCentre(toggle)) << coveredBy(toggle);
        ASSERT_TRUE(qtWaitUntil([&] { return toggle->isChecked() == on; }));
        EXPECT_EQ(CommandLocalSocketsSetting::allowed(), on);
        // The sandbox follows the stored setting at once, with no restart.
        EXPECT_EQ(sandbox->localSocketsAllowed(), on);
        const std::string prompt = vm->toolExecutor().sandboxNote("settings-test");
        // The prompt names the missing local sockets exactly when the switch is off.
        EXPECT_EQ(prompt.find("No local sockets inside the sandbox") == std::string::npos, on) << prompt;
    }
    ASSERT_TRUE(clickAtCentre(sheet.closeButton()));
    QSettings().remove(CommandLocalSocketsSetting::key);
}

} // namespace
} // namespace vivirov::test
