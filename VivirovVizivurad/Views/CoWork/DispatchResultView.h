#pragma once
#include <QWidget>

#include <functional>

#include "VivirovVizivurad/Core/Dispatch/Dispatch.h"

class QAbstractButton;
class QLabel;

namespace vivirov {

class ArtifactView;
class MarkdownMessage;

// One dispatch's outcome on the co-work canvas: a header with its objective,
// its counts and a way back, over its artifact and its answer. It shows the
// copy it was given and follows no later change of the queue.
class DispatchResultView : public QWidget {
    Q_OBJECT
public:
    static constexpr int maxColumnWidth = 920;

    // Without `onFocus` the artifact has no focus control.
    DispatchResultView(Dispatch dispatch, std::function<void()> onClose,
                       std::function<void(const Artifact&)> onFocus, QWidget* parent = nullptr);

    const Dispatch& dispatch() const { return dispatch_; }
    QLabel* objectiveLabel() const { return objective_; }
    QLabel* countsLabel() const { return counts_; }
    QAbstractButton* closeButton() const { return close_; }
    ArtifactView* artifactView() const { return artifact_; }
    MarkdownMessage* response() const { return response_; }
    QLabel* summaryLabel() const { return summary_; }

private:
    Dispatch dispatch_;
    QLabel* objective_;
    QLabel* counts_;
    QAbstractButton* close_;
    ArtifactView* artifact_ = nullptr;
    MarkdownMessage* response_ = nullptr;
    QLabel* summary_ = nullptr;
};

} // namespace vivirov
