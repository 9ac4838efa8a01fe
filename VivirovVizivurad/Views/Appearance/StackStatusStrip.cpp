#include "VivirovVizivurad/Views/Appearance/StackStatusStrip.h"

#include <algorithm>
#include <climits>

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QFileInfo>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QToolButton>

#include "VivirovVizivurad/Core/Chat/TransactionState.h"
#include "VivirovKit/Fleet/VivirovModelSwapper.h"
#include "VivirovKit/Support/WorkerPool.h"
#include "VivirovVizivurad/Core/Status/ModelSwapService.h"
#include "VivirovVizivurad/Core/Status/StackHealthMonitor.h"
#include "VivirovVizivurad/Core/Look/SystemFont.h"
#include "VivirovVizivurad/Core/Look/Appearance.h"
#include "VivirovVizivurad/Core/Look/ThemeSnapshot.h"
#include "VivirovVizivurad/Core/Chat/PillarContext.h"
#include "VivirovVizivurad/Core/Chat/QuintoraViewModel.h"
#include "VivirovVizivurad/Core/Composer/AgentModeInfo.h"
#include "VivirovVizivurad/Views/ChatColumn/ElidedLabel.h"
#include "VivirovVizivurad/Views/ChatColumn/ViewPaint.h"
#include "VivirovVizivurad/Core/Providers/EndpointReachability.h"
#include "VivirovVizivurad/Core/Providers/ProviderRouter.h"

namespace vivirov {
namespace {

// The platform's standard colours, which the theme does not change.
const QColor kGreen(52, 199, 89), kRed(255, 59, 48), kOrange(255, 149, 0), kYellow(255, 204, 0),
    kCyan(50, 173, 230);

// One line of text that ends in an ellipsis where the strip is short of
// room, and shows nothing where the ellipsis would be all of it.
class StripLabel : public ElidedLabel {
public:
    using ElidedLabel::ElidedLabel;

protected:
    void paintEvent(QPaintEvent* event) override {
        if (fontMetrics().horizontalAdvance(QStringLiteral("\u2026m")) > contentsRect().width() &&
            fontMetrics().horizontalAdvance(text()) > contentsRect().width())
            return;
        ElidedLabel::paintEvent(event);
    }
};

QLabel* monoLabel(const QString& name, QWidget* parent) {
    auto* label = new StripLabel(Qt::ElideRight, parent);
    label->setObjectName(name);
    ViewPaint::setForeground(label, ViewPaint::secondary(parent));
    return label;
}

} // namespace

StatusPill::StatusPill(const QString& name, QWidget* parent) : QWidget(parent) {
    setObjectName(name);
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
}

void StatusPill::setShortened(bool on) {
    on = on && !shortForm_.isEmpty();
    if (on == shortened_) return;
    shortened_ = on;
    updateGeometry();
    update();
}

QString StatusPill::label() const { return shortened_ ? shortForm_ : text_; }

namespace {
constexpr int pillTextLeft = 8 + 6 + 4, pillTextRight = 8;
} // namespace

QString StatusPill::shownText() const {
    const int room = width() - pillTextLeft - pillTextRight;
    const QFontMetrics metrics(font());
    const QString whole = label();
    if (metrics.horizontalAdvance(whole) <= room) return whole;
    const QString cut = metrics.elidedText(whole, Qt::ElideRight, room);
    return cut == QStringLiteral("\u2026") ? QString() : cut;
}

int StatusPill::leastWidth() const {
    const int kept = keptText_ > 0 ? pillTextLeft + keptText_ + pillTextRight : 0;
    return std::max(8 + 6 + 8, std::min(kept, sizeHint().width()));
}

QSize StatusPill::minimumSizeHint() const {
    return {std::max(leastWidth(), std::min(floor_, sizeHint().width())), sizeHint().height()};
}

void StatusPill::setFloor(int pixels) {
    if (pixels == floor_) return;
    floor_ = pixels;
    updateGeometry();
}

void StatusPill::set(const QColor& dot, const QString& text) {
    if (dot == dot_ && text == text_) return;
    dot_ = dot;
    text_ = text;
    setAccessibleName(text);
    setToolTip(text);
    updateGeometry();
    update();
}

QSize StatusPill::sizeHint() const {
    const QFontMetrics metrics(font());
    return {pillTextLeft + metrics.horizontalAdvance(label()) + pillTextRight, 3 + std::max(6, metrics.height()) + 3};
}

void StatusPill::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(ViewPaint::capsule(QRectF(rect())), ViewPaint::primary(this, 0.06));
    painter.setPen(Qt::NoPen);
    painter.setBrush(dot_);
    painter.drawEllipse(QRectF(8, (height() - 6) / 2.0, 6, 6));
    painter.setPen(ViewPaint::secondary(this));
    painter.setFont(font());
    painter.drawText(QRect(pillTextLeft, 0, width() - pillTextLeft - pillTextRight, height()),
                     Qt::AlignLeft | Qt::AlignVCenter, shownText());
}

StackStatusStrip::StackStatusStrip(QuintoraViewModel& vm, StackHealthMonitor& health, ModelSwapService& swaps,
                                   QWidget* parent)
    : QWidget(parent), vm_(vm), health_(health), swaps_(swaps) {
    setObjectName(QStringLiteral("stack-status-strip"));
    row_ = new QHBoxLayout(this);
    row_->setContentsMargins(16, 6, 16, 6);
    row_->setSpacing(10);

    provider_ = new StatusPill(QStringLiteral("pill-provider"), this);
    swap_ = new QToolButton(this);
    swap_->setObjectName(QStringLiteral("swap-menu"));
    swap_->setPopupMode(QToolButton::InstantPopup);
    swap_->setStyleSheet(QStringLiteral("QToolButton { border: none; border-radius: 8px; padding: 3px 8px;"
                                        " background: rgba(127,127,127,40); }"
                                        " QToolButton::menu-indicator { image: none; width: 0; }"));
    menu_ = new QMenu(swap_);
    swap_->setMenu(menu_);
    // The library changes while the app runs (downloads, deletions): the
    // menu is listed afresh each time it opens.
    connect(menu_, &QMenu::aboutToShow, this, &StackStatusStrip::listModels);
    mode_ = new StatusPill(QStringLiteral("pill-mode"), this);
    bridge_ = new StatusPill(QStringLiteral("pill-bridge"), this);
    rozazu_ = new StatusPill(QStringLiteral("pill-rozazu"), this);
    micro_ = new StatusPill(QStringLiteral("pill-micro"), this);
    bridge_->setShortForm(QStringLiteral("bridge"));
    rozazu_->setShortForm(QStringLiteral("rozazu"));
    micro_->setShortForm(QStringLiteral("micro"));
    streaming_ = new StatusPill(QStringLiteral("pill-streaming"), this);
    tool_ = new StatusPill(QStringLiteral("pill-tool"), this);
    // The statistics take only the room the pills leave; the hardware label
    // shows whole or in its short form, never cut, and gives way before any
    // pill shortens.
    stats_ = monoLabel(QStringLiteral("strip-stats"), this);
    hardware_ = monoLabel(QStringLiteral("strip-hardware"), this);
    hardware_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    context_ = monoLabel(QStringLiteral("strip-context"), this);
    context_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    for (QWidget* item : std::initializer_list<QWidget*>{provider_, swap_, mode_, bridge_, rozazu_, micro_,
                                                         streaming_, tool_, stats_})
        row_->addWidget(item, item == stats_ ? 1 : 0);
    row_->addStretch(0);
    row_->addWidget(hardware_);
    row_->addWidget(context_);

    connect(&vm_, &QuintoraViewModel::isStreamingChanged, this, &StackStatusStrip::refresh);
    connect(&vm_, &QuintoraViewModel::agentModeChanged, this, &StackStatusStrip::refresh);
    connect(&vm_, &QuintoraViewModel::currentModelPathChanged, this, [this] {
        refresh();
        rebuildMenu();
    });
    PillarContext& pillar = vm_.chatContext();
    connect(&pillar, &PillarContext::isStreamingChanged, this, &StackStatusStrip::refresh);
    connect(&pillar, &PillarContext::transactionStateChanged, this, &StackStatusStrip::refresh);
    connect(&pillar, &PillarContext::lastStatsChanged, this, &StackStatusStrip::refresh);
    connect(&vm_.router(), &ProviderRouter::activeProviderIDChanged, this, &StackStatusStrip::refresh);
    connect(&vm_.router(), &ProviderRouter::lastAnswerChanged, this, &StackStatusStrip::refresh);
    connect(&health_, &StackHealthMonitor::changed, this, &StackStatusStrip::refresh);
    connect(&EndpointReachability::shared(), &EndpointReachability::changed, this, &StackStatusStrip::refresh);
    connect(&swaps_, &ModelSwapService::changed, this, &StackStatusStrip::refresh);
    connect(&swaps_, &ModelSwapService::finished, this, [this](const QString& status) {
        health_.start();
        if (status.startsWith(QStringLiteral("ok: "))) vm_.useServedModel(swaps_.servedModel());
    });
    connect(&Appearance::shared(), &Appearance::revisionChanged, this, &StackStatusStrip::restyle);
    restyle();
    rebuildMenu();
}

void StackStatusStrip::restyle() {
    for (StatusPill* pill : {provider_, mode_, bridge_, rozazu_, micro_, streaming_, tool_})
        pill->setFont(systemFont(10, QFont::Medium));
    // Which provider answers is what the strip is for: its name is the last
    // text a narrow column cuts to the dot.
    provider_->keepTextWidth(QFontMetrics(provider_->font()).horizontalAdvance(QStringLiteral("Provider\u2026")));
    swap_->setFont(systemFont(10, QFont::DemiBold));
    stats_->setFont(systemFont(10, QFont::Medium, FontDesign::monospaced));
    hardware_->setFont(systemFont(10, QFont::Medium, FontDesign::monospaced));
    context_->setFont(systemFont(10, QFont::DemiBold, FontDesign::monospaced));
    refresh();
}

QString StackStatusStrip::hardwareShortForm(const QString& label) { return label.section(u'-', 0, 0); }

QStringList StackStatusStrip::shownItems() const {
    QStringList names;
    for (int i = 0; i < row_->count(); ++i)
        if (QWidget* item = row_->itemAt(i)->widget(); item && !item->isHidden()) names << item->objectName();
    return names;
}

StatusPill* StackStatusStrip::pill(const QString& name) const { return findChild<StatusPill*>(name); }

std::vector<StatusPill*> StackStatusStrip::shownPills() const {
    std::vector<StatusPill*> pills;
    for (StatusPill* pill : {provider_, mode_, bridge_, rozazu_, micro_, streaming_, tool_})
        if (!pill->isHidden()) pills.push_back(pill);
    return pills;
}

QSize StackStatusStrip::minimumSizeHint() const {
    // The row's own minimum grows while the pills are whole; the column
    // around the strip may still narrow it, and the pills then shorten.
    const QMargins margins = row_->contentsMargins();
    int width = margins.left() + margins.right() + swap_->minimumSizeHint().width() +
                context_->sizeHint().width() + row_->spacing() * int(shownItems().size() - 1);
    for (const StatusPill* pill : shownPills()) width += pill->leastWidth();
    return {width, row_->sizeHint().height()};
}

void StackStatusStrip::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fitPills();
}

void StackStatusStrip::fitPills() {
    // The pills say what the strip is for: they keep their whole text while
    // the row holds them beside the swap menu and the context size. The
    // statistics give way first, then the hardware label's tier and the
    // hardware label itself (each leaves the row, spacing and all, once it
    // has no room). Short of that the provider's name shortens to its
    // start, then the side servers drop their ports and then their names,
    // and then the longest texts shorten to one common width, so a short
    // pill ("Agent") stays whole.
    const std::vector<StatusPill*> pills = shownPills();
    const QMargins margins = row_->contentsMargins();
    const int gap = row_->spacing();
    const int base = width() - margins.left() - margins.right() - swap_->sizeHint().width() -
                     context_->sizeHint().width() - gap * int(pills.size() + 1);
    const auto wholeWidth = [&] {
        int sum = 0;
        for (const StatusPill* pill : pills) sum += pill->sizeHint().width();
        return sum;
    };
    const QString hardwareText = health_.hwLabel();
    const QString hardwareShort = hardwareShortForm(hardwareText);
    const QFontMetrics hardwareMetrics(hardware_->font());
    const auto hardwareNeeds = [&](const QString& text) {
        const QMargins inset = hardware_->contentsMargins();
        const int advance =
            std::max(hardwareMetrics.horizontalAdvance(text), hardwareMetrics.boundingRect(text).width());
        return gap + advance + inset.left() + inset.right() + 2 * hardware_->margin();
    };
    for (StatusPill* pill : {bridge_, rozazu_, micro_}) pill->setShortened(false);
    const int whole = wholeWidth();
    QString hardwareShown;
    if (whole + hardwareNeeds(hardwareText) <= base) hardwareShown = hardwareText;
    else if (whole + hardwareNeeds(hardwareShort) <= base) hardwareShown = hardwareShort;
    const bool showHardware = !hardwareShown.isEmpty();
    hardware_->setText(hardwareShown);
    const int hardware = showHardware ? hardwareNeeds(hardwareShown) : 0;
    const int someStats = QFontMetrics(stats_->font()).horizontalAdvance(QStringLiteral("0000 tok\u2026"));
    const bool showStats = !vm_.chatContext().lastStats().empty() && whole + hardware + gap + someStats <= base;
    stats_->setVisible(showStats);
    hardware_->setVisible(showHardware);
    const int room = base - (showHardware ? gap : 0) - (showStats ? gap : 0);

    // What the pills need with every text whole up to `cap` pixels, the
    // provider's name at its start (it then takes what the others leave),
    // and the side servers at their dots when `dots`.
    const std::vector<StatusPill*> sides{bridge_, rozazu_, micro_};
    const auto isSide = [&](const StatusPill* pill) { return std::find(sides.begin(), sides.end(), pill) != sides.end(); };
    const auto pillNeeds = [&](const StatusPill* pill, int cap, bool dots) {
        if (pill == provider_ || (dots && isSide(pill))) return pill->leastWidth();
        return std::max(pill->leastWidth(), std::min(pill->sizeHint().width(), cap));
    };
    const auto need = [&](int cap, bool dots) {
        int sum = 0;
        for (const StatusPill* pill : pills) sum += pillNeeds(pill, cap, dots);
        return sum;
    };
    int cap = INT_MAX; // every pill whole
    bool dots = false;
    if (need(cap, dots) > room) {
        for (StatusPill* pill : sides) pill->setShortened(true);
        // Then the side servers come down to their dots before a pill of
        // the turn (the mode, "thinking…", the tool) shortens.
        if (need(cap, dots) > room) dots = true;
        if (need(cap, dots) > room) {
            // The widest common cap that fits.
            cap = 0;
            for (const StatusPill* pill : pills) cap = std::max(cap, pill->sizeHint().width());
            int low = 0;
            while (low < cap) {
                const int mid = (low + cap + 1) / 2;
                if (need(mid, dots) <= room) low = mid;
                else cap = mid - 1;
            }
        }
    }
    const int others = need(cap, dots) - provider_->leastWidth();
    for (StatusPill* pill : pills) {
        int floor = cap;
        if (dots && isSide(pill)) floor = 0;
        // The provider's name takes what the other pills leave, down to its start.
        if (pill == provider_) floor = room - others;
        pill->setFloor(floor);
    }
}

void StackStatusStrip::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    health_.start();
    listModels();
}

void StackStatusStrip::listModels() {
    // The folder walk stats every file: off the GUI thread, on the process's
    // pool rather than a thread of its own that would outlive the strip.
    QPointer<StackStatusStrip> self(this);
    WorkerPool::shared().submit([self] {
        std::vector<VivirovModelInfo> models = VivirovModelSwapper::listModels();
        const bool server = VivirovModelSwapper::locateLlamaServer().has_value();
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, models = std::move(models), server]() mutable {
                if (!self) return;
                self->models_ = std::move(models);
                self->hasServer_ = server;
                ++self->listings_;
                self->rebuildMenu();
            },
            Qt::QueuedConnection);
    });
}

void StackStatusStrip::rebuildMenu() {
    menu_->clear();
    // Without a server to start, a model cannot reach the chat: the menu says how to get one.
    if (!hasServer_) {
        menu_->addAction(kNoServer)->setEnabled(false);
        menu_->addAction(kGetServer)->setEnabled(false);
        menu_->addSeparator();
    }
    if (models_.empty()) {
        menu_->addAction(kNoModels)->setEnabled(false);
        return;
    }
    for (size_t i = 0; i < models_.size() && i < size_t(maxMenuEntries); ++i) {
        const VivirovModelInfo& model = models_[i];
        const QString title = QString::fromStdString(model.displayName + " \u00b7 " + model.quantHint + " \u00b7 " +
                                                     model.sizeGB());
        QAction* action = menu_->addAction(title);
        action->setEnabled(hasServer_);
        // The file the swapped server serves is marked.
        action->setCheckable(true);
        action->setChecked(model.path == vm_.servedModelPath());
        connect(action, &QAction::triggered, this, [this, path = model.path] { swaps_.swap(path); });
    }
}

QColor StackStatusStrip::providerDot(const LLMProvider* provider) const {
    if (!provider) return ViewPaint::secondary(this);
    // A local endpoint is green only while its probe finds it answering;
    // for another provider its own last answer tells.
    switch (EndpointReachability::shared().reach(*provider)) {
    case Reach::answers: return kGreen;
    case Reach::silent: return kRed;
    case Reach::checking: return ViewPaint::secondary(this);
    case Reach::notLocal: break;
    }
    if (auto ok = vm_.router().lastAnswerOK(provider->id())) return *ok ? kGreen : kRed;
    return ViewPaint::secondary(this);
}

void StackStatusStrip::refresh() {
    const auto provider = vm_.router().current();
    QString name = provider ? QString::fromStdString(provider->displayName()) : QString();
    // The swapped server is named by the file it serves, as the composer
    // names it, never by the size of the model the slot was made for.
    if (provider && provider->id() == "rizeru-local" && !vm_.servedModelPath().empty()) name = vm_.activeModelName();
    provider_->set(providerDot(provider.get()), name);

    const bool swapping = swaps_.isSwapping();
    swap_->setText(swapping ? QStringLiteral("Swapping\u2026") : QStringLiteral("Swap \u25be"));
    swap_->setEnabled(!swapping);
    swap_->setToolTip(swaps_.status().isEmpty() ? kSwapHelp : swaps_.status());

    mode_->set(kCyan, AgentModeInfo::label(vm_.agentMode()));
    bridge_->set(health_.bridge() ? kGreen : kOrange, QStringLiteral("bridge :8090"));
    rozazu_->set(health_.rozazu() ? kGreen : kOrange, QStringLiteral("rozazu :8095"));
    micro_->set(health_.micro() ? kGreen : kOrange, QStringLiteral("micro :8100"));

    PillarContext& pillar = vm_.chatContext();
    streaming_->set(kYellow, QStringLiteral("thinking\u2026"));
    streaming_->setVisible(vm_.isStreaming() || pillar.isStreaming());
    const auto& transaction = pillar.transactionState();
    const bool runningTool = transaction.kind == TransactionState::Kind::executingTool;
    tool_->set(ThemeSnapshot::palette.cyan, QStringLiteral("\u2699 ") + QString::fromStdString(transaction.name));
    tool_->setVisible(runningTool);
    stats_->setText(QString::fromStdString(pillar.lastStats()));
    // Long statistics end in an ellipsis: the whole line shows on hover.
    stats_->setToolTip(stats_->text());

    // The label's text is chosen as the row is fitted (whole or short); its
    // hover help says in full what it is.
    hardware_->setToolTip(QStringLiteral("Memory tier the local model servers are set up for: %1, chosen from the "
                                         "memory this machine has.")
                              .arg(health_.hwLabel()));
    context_->setText(health_.nCtxLabel());
    context_->setToolTip(QStringLiteral("Context window of the local model server: how much of a chat, in tokens, "
                                        "it can read at once (a dash until the server has answered)."));
    fitPills();
}

void StackStatusStrip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), ViewPaint::primary(this, 0.04));
}

} // namespace vivirov
