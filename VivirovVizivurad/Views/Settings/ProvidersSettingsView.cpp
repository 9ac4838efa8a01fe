/*
 * Shows every provider the router knows inside a scroll area that scrolls only vertically:
 * built-in rows, then custom OpenAI-compatible rows, then an add form. State lives in
 * ProvidersSettingsModel, and the view mirrors it through three syncs. syncBuiltIns rebuilds the
 * built-in rows when the router's non-custom id list changes, checked at construction and on each
 * show. syncCustoms matches custom rows to the store by id whenever it reports a change. syncForm
 * creates or removes the form when the model's flag changes, and show and hide are passed on to
 * the model.
 */
#include "VivirovVizivurad/Views/Settings/ProvidersSettingsView.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>
#include <QVBoxLayout>

#include "VivirovKit/Providers/ProviderTypes.h"
#include "VivirovVizivurad/Views/App/Layout/PillButton.h"
#include "VivirovVizivurad/Views/Appearance/Symbols.h"
#include "VivirovVizivurad/Core/Look/ThemeSnapshot.h"
#include "VivirovVizivurad/Core/Providers/ProviderRouter.h"
#include "VivirovVizivurad/Views/Settings/AddCustomProviderForm.h"
#include "VivirovVizivurad/Views/Settings/BuiltInProviderRow.h"
#include "VivirovVizivurad/Views/Settings/CustomProviderRow.h"
#include "VivirovVizivurad/Core/Providers/ProvidersSettingsModel.h"
#include "VivirovVizivurad/Views/Settings/SettingsWidgets.h"

namespace vivirov {

namespace {

template <class Row>
std::vector<Row*> rowsOf(QVBoxLayout* layout) {
    std::vector<Row*> rows;
    for (int i = 0; i < layout->count(); ++i)
        if (auto* row = qobject_cast<Row*>(layout->itemAt(i)->widget())) rows.push_back(row);
    return rows;
}

} // namespace

ProvidersSettingsView::ProvidersSettingsView(ProviderRouter& router, QWidget* parent, SecretStore secrets)
    : QWidget(parent), model_(new ProvidersSettingsModel(router, std::move(secrets), this)) {
    const QColor cyan = ThemeSnapshot::palette.cyan;
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = scroll_ = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // Rows and the add form wrap to the page's width; nothing scrolls sideways.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(scroll);
    auto* content = new QWidget(scroll);
    scroll->setWidget(content);
    auto* page = new QVBoxLayout(content);
    page->setContentsMargins(16, 16, 16, 16);
    page->setSpacing(24);

    // Header.
    auto* header = new QVBoxLayout;
    header->setSpacing(8);
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(8);
    titleRow->addWidget(settingsui::symbol(QStringLiteral("network"), 13, cyan, content));
    titleRow->addWidget(settingsui::label(QStringLiteral("Providers"), 15, QFont::Bold, false, content,
                                          FontDesign::rounded));
    titleRow->addStretch(1);
    titleRow->addWidget(settingsui::symbol(QStringLiteral("lock.shield"), 10, settingsui::secondary(), content));
    titleRow->addWidget(settingsui::label(QStringLiteral("Keyring"), 10.5, QFont::DemiBold, true, content));
    header->addLayout(titleRow);
    auto* blurb = settingsui::label(
        QStringLiteral("Every brain Vivirov can route to. Keys live in your Linux login keyring; model ids persist "
                       "per provider. Green = ready to serve a turn."),
        11, QFont::Normal, true, content);
    blurb->setWordWrap(true);
    header->addWidget(blurb);
    page->addLayout(header);

    builtIns_ = new QVBoxLayout;
    builtIns_->setSpacing(12);
    page->addLayout(builtIns_);

    // Custom section.
    auto* custom = new QVBoxLayout;
    custom->setSpacing(12);
    auto* customTitle = new QHBoxLayout;
    customTitle->setSpacing(8);
    customTitle->addWidget(settingsui::symbol(QStringLiteral("plus.rectangle.on.rectangle"), 12, cyan, content));
    customTitle->addWidget(settingsui::label(QStringLiteral("Custom OpenAI-Compatible"), 13.5, QFont::Bold, false,
                                             content, FontDesign::rounded));
    customTitle->addStretch(1);
    toggle_ = new PillButton(QStringLiteral("Add Provider"), cyan, content);
    customTitle->addWidget(toggle_);
    custom->addLayout(customTitle);
    customs_ = new QVBoxLayout;
    customs_->setSpacing(12);
    custom->addLayout(customs_);
    formSlot_ = new QVBoxLayout;
    custom->addLayout(formSlot_);
    hint_ = settingsui::label(QString::fromUtf8("Point Vivirov at any OpenAI-compatible endpoint \xE2\x80\x94 Groq, "
                                                "OpenRouter, Together, Mistral, or a local LM Studio / Ollama "
                                                "server."),
                              11, QFont::Normal, true, content);
    hint_->setWordWrap(true);
    custom->addWidget(hint_);
    page->addLayout(custom);
    page->addStretch(1);

    // The button only flips the model's flag; the form itself is made or removed in syncForm when
    // the model signals.
    connect(toggle_, &QPushButton::clicked, this, [this] { model_->setShowAddForm(!model_->showAddForm()); });
    connect(model_, &ProvidersSettingsModel::showAddFormChanged, this, &ProvidersSettingsView::syncForm);
    connect(&model_->customs(), &CustomProviderStore::providersChanged, this, &ProvidersSettingsView::syncCustoms);
    // All three syncs run once here so the page is complete before any signal arrives.
    syncBuiltIns();
    syncCustoms();
    syncForm();
}

ProvidersSettingsView::~ProvidersSettingsView() = default;

BuiltInProviderRow* ProvidersSettingsView::builtInRow(const std::string& id) const {
    // A linear search over the current rows, giving null when no built-in row has that id.
    for (auto* row : builtInRows())
        if (row->id() == id) return row;
    return nullptr;
}

std::vector<BuiltInProviderRow*> ProvidersSettingsView::builtInRows() const {
    return rowsOf<BuiltInProviderRow>(builtIns_);
}

std::vector<CustomProviderRow*> ProvidersSettingsView::customRows() const { return rowsOf<CustomProviderRow>(customs_); }

// Each show checks the built-in list again, since providers may have changed while the page was
// hidden, then tells the model.
void ProvidersSettingsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    syncBuiltIns();
    model_->shown();
}

void ProvidersSettingsView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    model_->hidden();
}

void ProvidersSettingsView::syncBuiltIns() {
    std::vector<std::string> ids;
    // Custom endpoints have rows of their own below.
    for (const auto& provider : model_->router().providers())
        if (!model_->router().isCustom(provider->id())) ids.push_back(provider->id());
    std::vector<std::string> shown;
    for (auto* row : builtInRows()) shown.push_back(row->id());
    // The same ids in the same order keep the existing rows and whatever the user typed in them;
    // any difference rebuilds them all.
    if (ids == shown) return;
    for (auto* row : builtInRows()) {
        builtIns_->removeWidget(row);
        delete row;
    }
    // New rows get no parent here; adding them to the layout puts them under the page's content
    // widget.
    for (const auto& id : ids) builtIns_->addWidget(new BuiltInProviderRow(*model_, id));
}

void ProvidersSettingsView::syncCustoms() {
    const auto& list = model_->customs().providers();
    auto rows = customRows();
    // Rows keep their identity (and their drafts) by id; order follows the list.
    std::map<std::string, CustomProviderRow*> byID;
    for (auto* row : rows) byID[row->custom().id] = row;
    // Every row leaves the layout first, then rows go back in list order. For rows a, b and a list
    // b, c: b is reused and updated, c is new, a is deleted, and the order ends b, c.
    for (auto* row : rows) customs_->removeWidget(row);
    for (const auto& custom : list) {
        CustomProviderRow* row = nullptr;
        if (auto it = byID.find(custom.id); it != byID.end()) {
            row = it->second;
            // Erasing claims the row, so a repeated id later in the list gets a new row, and
            // whatever is left in byID afterwards is the rows with no entry.
            byID.erase(it);
            row->setCustom(custom);
        } else {
            row = new CustomProviderRow(*model_, custom);
        }
        customs_->addWidget(row);
    }
    for (auto& [id, row] : byID) delete row;
    // The hint shows only when there are no custom providers and the form is closed.
    hint_->setVisible(!model_->showAddForm() && list.empty());
}

void ProvidersSettingsView::syncForm() {
    const bool show = model_->showAddForm();
    toggle_->setText(show ? QStringLiteral("Cancel") : QStringLiteral("Add Provider"));
    // Cancel and Add Provider differ in width, so the layout must measure the button again.
    toggle_->updateGeometry();
    if (show && !form_) {
        form_ = new AddCustomProviderForm([this](const QString& name, const QString& base, const QString& modelID,
                                                 const QString& key) {
            // The pointer is guarded because addCustom answers later, and the form may have been
            // closed and deleted by then.
            QPointer<AddCustomProviderForm> form(form_);
            // The form stays busy until the model answers; on an error it stays open and shows the
            // message.
            form_->setBusy(true);
            model_->addCustom(name.toStdString(), base.toStdString(), modelID.toStdString(), key.toStdString(),
                              [form](std::optional<std::string> error) {
                                  if (!form) return;
                                  form->setBusy(false);
                                  if (error) form->showError(QString::fromStdString(*error));
                              });
        });
        formSlot_->addWidget(form_);
        // Fades in as it appears.
        auto* fade = new QGraphicsOpacityEffect(form_);
        form_->setGraphicsEffect(fade);
        auto* animation = new QPropertyAnimation(fade, "opacity", form_);
        animation->setDuration(200);
        animation->setStartValue(0.0);
        animation->setEndValue(1.0);
        animation->setEasingCurve(QEasingCurve::InOutQuad);
        // Once the fade-in finishes, the effect is dropped so the form paints without it.
        connect(animation, &QPropertyAnimation::finished, form_, [form = form_] { form->setGraphicsEffect(nullptr); });
        animation->start(QAbstractAnimation::DeleteWhenStopped);
        // Opened below the fold, the form scrolls into view once the page
        // has grown to make room for it (after the page has taken its new
        // size, not inside that change).
        auto reveal = [this] {
            // form_ is checked because a queued call may land after the form was closed.
            if (!form_) return;
            // Up until its bottom shows, but never past its top.
            const int top = form_->mapTo(scroll_->widget(), QPoint(0, 0)).y() - 16;
            const int bottom = top + form_->height() + 32;
            QScrollBar* bar = scroll_->verticalScrollBar();
            // Worked example: a form at y 500 in the content, 200 tall, with a 400 px viewport
            // gives top 484, bottom 716 and wanted min(484, 316) = 316. The bar moves only if it
            // is above 316, so this never scrolls up.
            const int wanted = std::min(top, bottom - scroll_->viewport()->height());
            if (wanted > bar->value()) bar->setValue(wanted);
        };
        // rangeChanged fires when the page grows; the connection is queued and single-shot, so the
        // scroll runs once and after the layout change.
        connect(scroll_->verticalScrollBar(), &QScrollBar::rangeChanged, form_, reveal,
                Qt::ConnectionType(Qt::QueuedConnection | Qt::SingleShotConnection));
        // Also runs on the next event-loop pass, for when the range does not change, for example
        // because the form already fits.
        QTimer::singleShot(0, form_, reveal);
    } else if (!show && form_) {
        formSlot_->removeWidget(form_);
        // The form is deleted later rather than at once, and form_ is cleared now so the next open
        // builds a fresh form; the reveal connections used it as context and go with it.
        form_->deleteLater();
        form_ = nullptr;
    }
    hint_->setVisible(!show && model_->customs().providers().empty());
}

} // namespace vivirov
