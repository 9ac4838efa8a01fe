#pragma once
#include <QColor>
#include <QWidget>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "VivirovVizivurad/Core/Code/CodeFileEntry.h"

class QLabel;
class QLineEdit;
class QListView;
class QStackedLayout;
class QToolButton;

namespace vivirov {

class CodeNavigatorRows;
class CodeWorkspaceModel;
class Spinner;

// The code screen's left column: the folder's name, path and branch, the
// name filter, and the folder tree or the filter's results. It keeps no
// state: it draws the workspace model and writes only its filter.
class CodeFileNavigator : public QWidget {
    Q_OBJECT
public:
    // One visible line of the tree.
    struct FlatRow {
        CodeFileEntry entry;
        int depth = 0;
        bool operator==(const FlatRow&) const = default;
    };

    explicit CodeFileNavigator(CodeWorkspaceModel& model, QWidget* parent = nullptr);

    // The tree flattened depth-first, each expanded folder followed by its
    // cached children; nothing is loaded here.
    static std::vector<FlatRow> visibleRows(const std::optional<std::string>& root,
                                            const std::map<std::string, std::vector<CodeFileEntry>>& cache,
                                            const std::set<std::string>& expanded);
    static QString fileIcon(const CodeFileEntry& entry);
    // A filter result's folder below the root ("/src/views"), "." directly
    // in it, empty outside it.
    static std::string parentPath(const CodeFileEntry& entry, const std::string& root);
    static QColor gitColor(const std::string& code);
    static QString gitLabel(const std::string& code);

    QListView* list() const { return list_; }
    CodeNavigatorRows* rows() const { return rows_; }
    bool showsFilterResults() const { return showsFilter_; }
    QLabel* titleLabel() const { return title_; }
    QLabel* pathLabel() const { return path_; }
    QWidget* branchBadge() const { return branch_; }
    QLineEdit* filterField() const { return field_; }
    QToolButton* clearButton() const { return clear_; }
    QToolButton* refreshButton() const { return refresh_; }
    QToolButton* closeButton() const { return close_; }
    Spinner* filterSpinner() const { return spinner_; }
    QLabel* noMatches() const { return noMatches_; }

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void syncHeader();
    void syncFilterBar();
    void syncRows();
    void activate(const QModelIndex& index);

    CodeWorkspaceModel& model_;
    QLabel* title_;
    QLabel* path_;
    QWidget* branch_;
    QLabel* branchName_;
    QToolButton* refresh_;
    QToolButton* close_;
    QLineEdit* field_;
    Spinner* spinner_;
    QToolButton* clear_;
    QLabel* noMatches_;
    QListView* list_;
    CodeNavigatorRows* rows_;
    bool showsFilter_ = false;
};

} // namespace vivirov
