#pragma once
#include <QUrl>
#include <QWidget>

namespace vivirov {

// A finished message as a column of prose and code blocks. Every change of
// content parses the whole text again. At most maxBlocks widgets are built
// for one message: what follows the last of them (a reply of thousands of
// fences) is drawn as text in one more view, its code in the code font.
class MarkdownMessage : public QWidget {
    Q_OBJECT
public:
    static constexpr int maxBlocks = 48;

    MarkdownMessage(const QString& content, bool isUser, QWidget* parent = nullptr);

    void setContent(const QString& content, bool isUser);
    const QString& content() const { return content_; }

signals:
    void linkActivated(const QUrl& url);

private:
    QString content_;
};

} // namespace vivirov
