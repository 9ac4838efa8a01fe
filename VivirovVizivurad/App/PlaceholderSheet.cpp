/*
 * A modal dialog that shows a placeholder with a Done button, lets a real widget take the
 * placeholder's place, and emits closed after any way of finishing it.
 */
#include "VivirovVizivurad/App/PlaceholderSheet.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "VivirovVizivurad/App/RoutePlaceholder.h"

namespace vivirov {

PlaceholderSheet::PlaceholderSheet(const QString& symbol, const QString& title, QWidget* parent) : QDialog(parent) {
    setWindowTitle(title);
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    content_ = new RoutePlaceholder(symbol, title, this);
    layout->addWidget(content_, 1);
    auto* close = new QPushButton(QStringLiteral("Done"), this);
    layout->addWidget(close, 0, Qt::AlignRight);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    resize(480, 360);
}

void PlaceholderSheet::setContent(QWidget* content) {
    content->setParent(this);
    // The layout item returned for the old widget is freed here and the old placeholder on the
    // next line, so the sheet keeps only the new content.
    delete layout()->replaceWidget(content_, content);
    delete content_;
    content_ = content;
}

void PlaceholderSheet::done(int result) {
    QDialog::done(result);
    emit closed();
}

} // namespace vivirov
