#pragma once
#include <QAbstractListModel>
#include <QStyledItemDelegate>

#include <optional>
#include <string>
#include <vector>

#include "VivirovVizivurad/Code/CodeFileEntry.h"

namespace vivirov {

// One line of the navigator's list as it is drawn.
struct CodeNavigatorRow {
    CodeFileEntry entry;
    int depth = 0;
    bool expanded = false;               // folders: shows the down chevron
    std::optional<std::string> parent;   // the parent line of a filter result
    std::optional<std::string> gitCode;  // the dot's two-character status
    bool selected = false;
};

// The navigator's rows for a list view; the view builds only what it shows.
class CodeNavigatorRows : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;

    // Replaces the rows; a list of the same entries is updated in place so
    // the view keeps its scroll position.
    void setRows(std::vector<CodeNavigatorRow> rows);
    const std::vector<CodeNavigatorRow>& rows() const { return rows_; }
    const CodeNavigatorRow* row(const QModelIndex& index) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    std::vector<CodeNavigatorRow> rows_;
};

// Paints a row: disclosure chevron, icon, name (and parent line), git dot,
// indented 8 + 14 × depth, on a cyan band while selected.
class CodeNavigatorDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    static int indent(int depth) { return 8 + 14 * depth; }
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

} // namespace vivirov
