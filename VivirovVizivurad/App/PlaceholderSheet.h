#pragma once
#include <QDialog>

namespace vivirov {

// A sheet whose contents are not built yet: its title and a close button.
// Closing it by any means runs `onClose` once.
class PlaceholderSheet : public QDialog {
    Q_OBJECT
public:
    PlaceholderSheet(const QString& symbol, const QString& title, QWidget* parent = nullptr);
    // Shows `content` (which the sheet takes) in place of the placeholder.
    void setContent(QWidget* content);

signals:
    void closed();

protected:
    void done(int result) override;

private:
    QWidget* content_ = nullptr;
};

} // namespace vivirov
