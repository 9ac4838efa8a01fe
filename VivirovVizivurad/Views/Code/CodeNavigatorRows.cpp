/*
 * A flat list model for the file navigator and the delegate that draws its rows. setRows stores
 * the flattened tree or the filter's results. row() builds each row on demand from a stored
 * FlatRow plus the workspace's current expansion, git code, selection and, for filter results, the
 * parent folder. Because of this, a change in that workspace state needs only dataChanged, not new
 * rows. The delegate reads rows through row(index) and paints the selection band, disclosure
 * chevron, icon, name, optional parent line and git dot.
 */
#include "VivirovVizivurad/Views/Code/CodeNavigatorRows.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

#include "VivirovVizivurad/Views/Appearance/Symbols.h"
#include "VivirovVizivurad/Core/Look/ThemeSnapshot.h"
#include "VivirovVizivurad/Views/Code/CodeFileNavigator.h"
#include "VivirovVizivurad/Views/Code/GitStageDot.h"
#include "VivirovVizivurad/Core/Code/CodePath.h"
#include "VivirovVizivurad/Core/Code/CodeWorkspaceModel.h"
#include "VivirovVizivurad/Core/Support/ShownName.h"

namespace vivirov {

namespace {
QFont nameFont() { return ThemeSnapshot::ui(13, QFont::Normal, FontDesign::standard); }
QFont parentFont() { return ThemeSnapshot::ui(10, QFont::DemiBold, FontDesign::rounded); }
} // namespace

CodeNavigatorRows::CodeNavigatorRows(const CodeWorkspaceModel& workspace, QObject* parent)
    : QAbstractListModel(parent), workspace_(workspace) {}

// A reset happens only when the rows or the parent-line flag differ. Identical rows get
// dataChanged, so views repaint without a reset dropping their current index and scroll position.
void CodeNavigatorRows::setRows(std::vector<CodeFileNavigator::FlatRow> rows, bool showParent) {
    if (rows != rows_ || showParent != showParent_) {
        beginResetModel();
        rows_ = std::move(rows);
        showParent_ = showParent;
        endResetModel();
        return;
    }
    // An empty list signals nothing, since index(-1) would not be valid.
    if (!rows_.empty()) emit dataChanged(index(0), index(int(rows_.size()) - 1));
}

CodeNavigatorRow CodeNavigatorRows::row(int at) const {
    // at() throws for an out-of-range row; the QModelIndex overload below checks the range first
    // and returns nullopt instead.
    const CodeFileNavigator::FlatRow& flat = rows_.at(size_t(at));
    CodeNavigatorRow row;
    row.entry = flat.entry;
    row.depth = flat.depth;
    // Only folders can be expanded, and only when their url is in the workspace's expanded set.
    row.expanded = flat.entry.isDir && workspace_.expanded().count(flat.entry.url);
    const auto& root = workspace_.root();
    // The parent line is filled only for filter results, and only while a root is open.
    if (showParent_ && root) row.parent = CodeFileNavigator::parentPath(flat.entry, *root);
    // With no git status at all, no lookup is made and gitCode stays empty.
    if (!workspace_.gitStatus().empty()) row.gitCode = workspace_.gitCode(flat.entry);
    const auto& selected = workspace_.selectedPath();
    row.selected = selected && *selected == flat.entry.url;
    return row;
}

std::optional<CodeNavigatorRow> CodeNavigatorRows::row(const QModelIndex& index) const {
    if (!index.isValid() || index.row() < 0 || size_t(index.row()) >= rows_.size()) return std::nullopt;
    return row(index.row());
}

int CodeNavigatorRows::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(rows_.size()); }

QVariant CodeNavigatorRows::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || size_t(index.row()) >= rows_.size()) return {};
    const CodeFileEntry& entry = rows_[size_t(index.row())].entry;
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole: return QString::fromStdString(CodePath::shownName(entry.url));
    case Qt::ToolTipRole:
        // The tip reads "git: <label> · <stage word>"; untracked entries get only "git: <label>".
        if (auto code = workspace_.gitCode(entry)) {
            const GitStage stage = gitStage(*code);
            QString tip = QStringLiteral("git: ") + CodeFileNavigator::gitLabel(*code);
            if (stage != GitStage::untracked) tip += QStringLiteral(" \u00B7 ") + QString::fromStdString(gitStageWord(stage));
            return tip;
        }
        return {};
    default: return {};
    }
}

QSize CodeNavigatorDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const {
    // One height for every row of a list (see setUniformItemSizes).
    const auto* rows = static_cast<const CodeNavigatorRows*>(index.model());
    const std::optional<CodeNavigatorRow> row = rows->row(index);
    // The height is the name line plus 3 above and 3 below; a filter result adds one line of the
    // parent font beneath.
    int height = QFontMetrics(nameFont()).height() + 6;
    if (row && row->parent) height += QFontMetrics(parentFont()).height();
    return {100, height};
}

void CodeNavigatorDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const auto* rows = static_cast<const CodeNavigatorRows*>(index.model());
    const std::optional<CodeNavigatorRow> row = rows->row(index);
    if (!row) return;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QRect r = option.rect;
    if (row->selected) {
        QPainterPath band;
        band.addRoundedRect(QRectF(r), 5, 5);
        QColor fill = ThemeSnapshot::palette.cyan;
        fill.setAlphaF(0.14f);
        painter->fillPath(band, fill);
    }
    const QColor text = option.palette.color(QPalette::WindowText);
    QColor tertiary = text;
    tertiary.setAlphaF(0.4f);
    // Pixmaps are rendered at the device's pixel ratio so they stay sharp on high-density screens;
    // 1 is used without a device.
    const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    // middle is the vertical centre of the name line: 3 of padding plus half its height. A
    // 16-pixel line gives r.top() + 11, and the chevron, icon and dot centre on it.
    const int middle = r.top() + QFontMetrics(nameFont()).height() / 2 + 3;

    // Hidden entries are there, but step back.
    if (row->entry.isHidden()) painter->setOpacity(kHiddenOpacity);
    // Disclosure slot, 10 wide, then the 14-wide icon, 6 apart.
    int x = r.left() + indent(row->depth);
    if (row->entry.isDir) {
        const QPixmap chevron = Symbols::pixmap(row->expanded ? QStringLiteral("chevron.down")
                                                              : QStringLiteral("chevron.right"),
                                                8, tertiary, ratio);
        painter->drawPixmap(QPointF(x + 1, middle - 4), chevron);
    }
    // The disclosure slot is skipped for files too, so file and folder names at one depth line up.
    x += 10 + 6;
    const QPixmap icon = row->entry.isDir
                             ? Symbols::pixmap(QStringLiteral("folder.fill"), 11, ThemeSnapshot::palette.gold, ratio)
                             : Symbols::pixmap(CodeFileNavigator::fileIcon(row->entry), 11,
                                               [] {
                                                   QColor c = ThemeSnapshot::palette.cyan;
                                                   c.setAlphaF(0.75f);
                                                   return c;
                                               }(),
                                               ratio);
    painter->drawPixmap(QPointF(x + 1.5, middle - 5.5), icon);
    x += 14 + 6;

    // When a git dot is shown, 12 pixels are kept clear at the right for it.
    const int dotSpace = row->gitCode ? 6 + 6 : 0;
    // In narrow or deeply indented rows the width is clamped at 0 rather than going negative.
    const int textWidth = qMax(0, r.right() - 8 - dotSpace - x);
    painter->setFont(nameFont());
    painter->setPen(text);
    const QFontMetrics nameMetrics(nameFont());
    const QString name = QString::fromStdString(CodePath::shownName(row->entry.url));
    // Not clipped to the line's box: at some sizes a glyph's ink (an
    // underscore) reaches past the rounded height of the font's line.
    constexpr int kLine = int(Qt::AlignLeft | Qt::AlignVCenter) | Qt::TextDontClip;
    painter->drawText(QRect(x, r.top() + 3, textWidth, nameMetrics.height()), kLine,
                      ShownName::elided(name, nameMetrics, textWidth));
    // The parent folder goes on a second line under the name, elided to the same width.
    if (row->parent) {
        painter->setFont(parentFont());
        painter->setPen(tertiary);
        const QFontMetrics parentMetrics(parentFont());
        painter->drawText(QRect(x, r.top() + 3 + nameMetrics.height(), textWidth, parentMetrics.height()), kLine,
                          ShownName::elided(ShownName::of(*row->parent), parentMetrics, textWidth));
    }
    if (row->gitCode) {
        // The 7×7 dot's left edge is 14 pixels inside the row's right edge, and it is centred on
        // the name line.
        GitStageDot::paint(*painter, QRectF(r.right() - 8 - 7 + 1, middle - 3.5, 7, 7),
                           CodeFileNavigator::gitColor(*row->gitCode), gitStage(*row->gitCode));
    }
    painter->restore();
}

} // namespace vivirov
