#include "VivirovVizivurad/Views/Graph/GraphWindow.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "VivirovVizivurad/Core/Chat/QuintoraViewModel.h"
#include "VivirovVizivurad/Core/Knowledge/GraphContext.h"
#include "VivirovVizivurad/Core/Support/ShownName.h"
#include "VivirovVizivurad/Views/Graph/GraphView.h"
#include "VivirovVizivurad/Core/Knowledge/GraphViewModel.h"
#include "VivirovVizivurad/Views/App/FolderDialogs.h"

namespace vivirov {

GraphWindow::GraphWindow(GraphContext& context, QuintoraViewModel* chat, FolderChooser chooser, QWidget* parent)
    : QWidget(parent, Qt::Window),
      context_(&context),
      chat_(chat),
      chooser_(std::move(chooser)),
      model_(std::make_unique<GraphViewModel>()) {
    setWindowTitle(QStringLiteral("Knowledge Graph"));
    resize(960, 640);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 10, 12, 12);
    layout->setSpacing(8);

    auto* bar = new QHBoxLayout;
    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("graph-status"));
    counts_ = new QLabel(this);
    counts_->setObjectName(QStringLiteral("graph-counts"));
    clicked_ = new QLabel(this);
    clicked_->setObjectName(QStringLiteral("graph-clicked"));
    openVault_ = new QPushButton(QStringLiteral("Open Vault\u2026"), this);
    bar->addWidget(status_, 1);
    bar->addWidget(counts_);
    bar->addWidget(openVault_);
    layout->addLayout(bar);
    layout->addWidget(clicked_);
    view_ = new GraphView(*model_, this);
    layout->addWidget(view_, 1);

    connect(openVault_, &QPushButton::clicked, this, &GraphWindow::openVault);
    connect(context_, &GraphContext::statusChanged, this, &GraphWindow::refresh);
    connect(context_, &GraphContext::handleChanged, this, &GraphWindow::reattach);
    connect(model_.get(), &GraphViewModel::statsChanged, this, &GraphWindow::refresh);
    connect(model_.get(), &GraphViewModel::lastClickedChanged, this, &GraphWindow::refresh);
    if (chat_)
        connect(chat_, &QuintoraViewModel::synapticRecallChanged, this,
                [this] { model_->setPendingHighlight(chat_->synapticRecallIDs()); });
    reattach();
}

GraphWindow::~GraphWindow() {
    // The view paints from the model: it goes first.
    delete view_;
}

GraphWindow::FolderChooser GraphWindow::dialogChooser() {
    return [](QWidget* parent) -> std::optional<QString> {
        // The vault open now, else the default one, else the home folder.
        auto* window = qobject_cast<GraphWindow*>(parent);
        QString vault = window && window->context_ ? window->context_->vaultDir() : QString();
        if (vault.isEmpty()) vault = QString::fromStdString(GraphContext::defaultVaultDir());
        QString folder =
            QFileDialog::getExistingDirectory(parent, QStringLiteral("Open Vault"), FolderDialogs::startFolder(vault));
        if (folder.isEmpty()) return std::nullopt;
        return folder;
    };
}

void GraphWindow::reattach() {
    if (context_ && model_->attach(context_->handle()) && chat_ && !chat_->synapticRecallIDs().empty())
        model_->setPendingHighlight(chat_->synapticRecallIDs());
    refresh();
}

void GraphWindow::refresh() {
    status_->setText(context_ ? context_->status() : QString());
    // A frame rate means something only while frames are drawn: once
    // nothing moves the header says so rather than keep the last rate.
    const QString rate = model_->needsFrames() ? QStringLiteral("%1 fps").arg(qRound(model_->fps()))
                                               : QStringLiteral("still");
    counts_->setText(model_->attached() ? QStringLiteral("%1 nodes \u00B7 %2 edges \u00B7 %3")
                                              .arg(model_->nodes())
                                              .arg(model_->edges())
                                              .arg(rate)
                                        : QString());
    if (!model_->lastPicked()) {
        clicked_->setText(QStringLiteral("Click a note to see its title."));
        return;
    }
    // From the graph's own bytes: a decoded title has lost what was not UTF-8.
    const auto raw = GraphContext::nodeTitle(model_->graph(), *model_->lastPicked());
    const QString title = !raw || raw->empty() ? QStringLiteral("(untitled)") : ShownName::of(*raw);
    // Notes may share a heading; the file is the note's own (a note without
    // a heading whose name others share is labelled by its path already).
    const auto path = context_ ? context_->notePath(model_->graph(), *model_->lastPicked()) : std::nullopt;
    const QString file = path ? ShownName::of(*path) : QString();
    clicked_->setText(path && file != title ? title + QStringLiteral(" \u2014 ") + file : title);
}

void GraphWindow::openVault() {
    if (!chooser_ || !context_) return;
    // This run only: the next start imports the default vault again.
    if (auto folder = chooser_(this); folder && context_) context_->bootstrap(folder->toStdString());
}

} // namespace vivirov
