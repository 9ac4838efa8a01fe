#pragma once
#include <QAbstractListModel>
#include <QStyledItemDelegate>

#include <optional>
#include <string>
#include <vector>

#include "VivirovVizivurad/Core/Code/CodeFileEntry.h"
#include "VivirovVizivurad/Views/Code/CodeFileNavigator.h"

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

class CodeWorkspaceModel;

// The navigator's rows for a list view. It holds only the flattened entries;
// what a row shows (chevron, parent line, git dot, highlight) is read from
// the workspace when the view draws that row, so only rows in view cost.
class CodeNavigatorRows : public QAbstractListModel {
    Q_OBJECT
public:
    CodeNavigatorRows(const CodeWorkspaceModel& workspace, QObject* parent = nullptr);

    // Replaces the rows; the same entries are only redrawn, so the view
    // keeps its scroll position.
    void setRows(std::vector<CodeFileNavigator::FlatRow> rows, bool showParent);
    // What a row shows, read now.
    CodeNavigatorRow row(int index) const;
    std::optional<CodeNavigatorRow> row(const QModelIndex& index) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    const CodeWorkspaceModel& workspace_;
    std::vector<CodeFileNavigator::FlatRow> rows_;
    bool showParent_ = false;
};

// Paints a row: disclosure chevron, icon, name (and parent line), git dot,
// indented 8 + 14 × depth, on a cyan band while selected.
class CodeNavigatorDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    static int indent(int depth) { return 8 + 14 * depth; }
    static constexpr double kHiddenOpacity = 0.55; // dot-files and dot-folders
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

} // namespace vivirov
