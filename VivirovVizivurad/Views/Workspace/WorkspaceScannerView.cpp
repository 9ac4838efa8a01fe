/*
 * Shows a workspace panel over a WorkspaceScannerModel. The header's choose-folder and rescan
 * buttons call the model; below them is a hint while no folder is chosen, and otherwise the folder
 * name and a list of its entries. The list is rebuilt from the model whenever its entries or
 * selection change, and a click sends the item's id back to the model's select. Appearance changes
 * rerun restyle, which resets fonts and colours and then rebuilds the list so the icons take the
 * new palette.
 */
#include "VivirovVizivurad/Views/Workspace/WorkspaceScannerView.h"

#include <QHBoxLayout>
#include <QFontDatabase>
#include <QLabel>
#include <QListWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "VivirovVizivurad/Views/Appearance/Symbols.h"
#include "VivirovVizivurad/Core/Look/Appearance.h"
#include "VivirovVizivurad/Core/Look/ThemeSnapshot.h"
#include "VivirovVizivurad/Core/Support/ShownName.h"
#include "VivirovVizivurad/Core/Workspace/WorkspaceListing.h"
#include "VivirovVizivurad/Core/Workspace/WorkspaceScannerModel.h"

namespace vivirov {
namespace {

QToolButton* headerButton(const QString& symbol, const QString& tip, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setAutoRaise(true);
    // The icon is tinted once, with the parent's placeholder text colour at creation time; restyle
    // does not redo it.
    button->setIcon(Symbols::icon(symbol, parent->palette().color(QPalette::PlaceholderText), 11));
    button->setToolTip(tip);
    return button;
}

} // namespace

WorkspaceScannerView::WorkspaceScannerView(WorkspaceScannerModel& model, QWidget* parent)
    : QWidget(parent), model_(model) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(16, 8, 16, 8);
    header->setSpacing(8);
    title_ = new QLabel(QStringLiteral("WORKSPACE"), this);
    header->addWidget(title_);
    header->addStretch();
    auto* choose = headerButton(QStringLiteral("folder.badge.plus"), QStringLiteral("Choose project folder"), this);
    auto* rescan = headerButton(QStringLiteral("arrow.clockwise"), QStringLiteral("Rescan"), this);
    header->addWidget(choose);
    header->addWidget(rescan);
    layout->addLayout(header);

    hint_ = new QLabel(QStringLiteral("Select a project folder so answers can draw on its files."), this);
    hint_->setWordWrap(true);
    hint_->setContentsMargins(16, 0, 16, 16);
    layout->addWidget(hint_);

    folder_ = new QLabel(this);
    folder_->setContentsMargins(16, 0, 16, 4);
    layout->addWidget(folder_);

    list_ = new QListWidget(this);
    list_->setFrameShape(QFrame::NoFrame);
    list_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    layout->addWidget(list_, 1);

    // Both header buttons act on the model directly; the view only reacts to the model's signals.
    connect(choose, &QToolButton::clicked, &model_, &WorkspaceScannerModel::pickFolder);
    connect(rescan, &QToolButton::clicked, &model_, &WorkspaceScannerModel::rescan);
    connect(&model_, &WorkspaceScannerModel::entriesChanged, this, &WorkspaceScannerView::refresh);
    connect(&model_, &WorkspaceScannerModel::selectedChanged, this, &WorkspaceScannerView::refresh);
    // Each item keeps its entry id under Qt::UserRole, and that id is what the click hands to
    // select.
    connect(list_, &QListWidget::itemClicked, this,
            [this](QListWidgetItem* item) { model_.select(item->data(Qt::UserRole).toString()); });
    connect(&Appearance::shared(), &Appearance::revisionChanged, this, &WorkspaceScannerView::restyle);
    // Sets fonts and colours and builds the first list.
    restyle();
}

void WorkspaceScannerView::restyle() {
    const QColor cyan = ThemeSnapshot::palette.cyan;
    QFont titleFont = ThemeSnapshot::ui(10, QFont::DemiBold, FontDesign::rounded);
    // One point of absolute letter spacing for the capitalised heading.
    titleFont.setLetterSpacing(QFont::AbsoluteSpacing, 1);
    title_->setFont(titleFont);
    title_->setStyleSheet(QStringLiteral("color: %1").arg(cyan.name()));
    hint_->setFont(ThemeSnapshot::ui(11, QFont::Normal, FontDesign::standard));
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // The pixel size follows the theme scale: with a scale of 1.2, 10.5 × 1.2 = 12.6 rounds to 13.
    mono.setPixelSize(qRound(10.5 * ThemeSnapshot::scale));
    folder_->setFont(mono);
    list_->setFont(ThemeSnapshot::ui(11, QFont::Normal, FontDesign::standard));
    // The selected item's wash is cyan at alpha 31 of 255, and its text is full cyan.
    list_->setStyleSheet(QStringLiteral("QListWidget { background: transparent; }"
                                        "QListWidget::item { padding: 3px 16px; border-radius: 4px; }"
                                        "QListWidget::item:selected { background: rgba(%1,%2,%3,31); color: %4; }")
                             .arg(cyan.red())
                             .arg(cyan.green())
                             .arg(cyan.blue())
                             .arg(cyan.name()));
    refresh();
}

void WorkspaceScannerView::refresh() {
    // An empty root path shows only the hint; any folder hides the hint and shows the name and the
    // list.
    const bool empty = model_.rootPath().isEmpty();
    hint_->setVisible(empty);
    folder_->setVisible(!empty);
    list_->setVisible(!empty);
    folder_->setText(ShownName::of(model_.folderName()));
    // The blocker stops clearing and re-selecting from emitting list signals while the list is
    // rebuilt.
    const QSignalBlocker block(list_);
    list_->clear();
    const QColor cyan = ThemeSnapshot::palette.cyan;
    // Files get cyan at 0.8 opacity; folders use the gold folder icon instead.
    QColor fileTint = cyan;
    fileTint.setAlphaF(0.8);
    for (const WorkspaceEntry& entry : model_.entries()) {
        auto* item = new QListWidgetItem(ShownName::of(entry.fileName), list_);
        item->setData(Qt::UserRole, entry.id);
        item->setIcon(entry.isDir ? Symbols::icon(QStringLiteral("folder.fill"), ThemeSnapshot::palette.gold, 10)
                                  : Symbols::icon(WorkspaceListing::icon(entry.name), fileTint, 10));
        // The item matching the model's selected id is selected again, so the selection survives
        // each rebuild.
        if (entry.id == model_.selected()) item->setSelected(true);
    }
}

} // namespace vivirov
