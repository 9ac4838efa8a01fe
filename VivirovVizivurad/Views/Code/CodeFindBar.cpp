/*
 * A find bar for a plain-text editor. Its field's edits and key presses drive searches in the
 * editor's document, and each match becomes the editor's selection. No search position is kept
 * here: find always starts from the editor's current cursor and leaves the match there. Typing
 * re-anchors at the current match's start, Return and Shift+Return step forward and back, and
 * Escape hides the bar and returns focus to the editor.
 */
#include "VivirovVizivurad/Views/Code/CodeFindBar.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextDocument>

namespace vivirov {

CodeFindBar::CodeFindBar(QPlainTextEdit* editor, QWidget* parent) : QWidget(parent), editor_(editor) {
    setObjectName(QStringLiteral("codeFindBar"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 4, 8, 4);
    field_ = new QLineEdit(this);
    field_->setObjectName(QStringLiteral("codeFindField"));
    field_->setPlaceholderText(QStringLiteral("Find"));
    field_->setClearButtonEnabled(true);
    field_->installEventFilter(this);
    status_ = new QLabel(this);
    row->addWidget(field_, 1);
    row->addWidget(status_);
    // textEdited fires only for edits the user makes, not for setText, so filling the field from
    // code starts no search.
    connect(field_, &QLineEdit::textEdited, this, [this] {
        // Incremental: search again from where the current match starts.
        QTextCursor cursor = editor_->textCursor();
        // With "ab" already matched at 10–12, typing "c" collapses the cursor to 10, so "abc" is
        // found from 10 rather than after the old match.
        cursor.setPosition(cursor.selectionStart());
        editor_->setTextCursor(cursor);
        find();
    });
    hide();
}

void CodeFindBar::open() {
    show();
    field_->setFocus();
    field_->selectAll();
}

bool CodeFindBar::find(bool backward) {
    const QString needle = field_->text();
    status_->clear();
    // An empty needle clears the status and leaves the editor's selection as it was.
    if (needle.isEmpty()) return false;
    const QTextDocument::FindFlags flags = backward ? QTextDocument::FindBackward : QTextDocument::FindFlags();
    QTextCursor found = editor_->document()->find(needle, editor_->textCursor(), flags);
    if (found.isNull()) { // wrap around
        // A fresh cursor sits at offset 0; going backward it is moved to the end, so the second
        // search covers the whole document from the far end.
        QTextCursor start(editor_->document());
        if (backward) start.movePosition(QTextCursor::End);
        found = editor_->document()->find(needle, start, flags);
    }
    if (found.isNull()) {
        status_->setText(QStringLiteral("Not found"));
        return false;
    }
    editor_->setTextCursor(found);
    return true;
}

bool CodeFindBar::eventFilter(QObject* watched, QEvent* event) {
    // Only key presses in this bar's own field are handled; returning true keeps the field from
    // also seeing Escape or Return.
    if (watched == field_ && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Escape) {
            hide();
            editor_->setFocus();
            return true;
        }
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            // Holding Shift turns the step backward.
            find(key->modifiers() & Qt::ShiftModifier);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace vivirov
