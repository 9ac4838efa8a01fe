#pragma once
#include <QWidget>

#include <functional>
#include <vector>

#include "VivirovVizivurad/Core/Dispatch/Dispatch.h"

class QAbstractButton;
class QLabel;
class QVBoxLayout;

namespace vivirov {

class ArtifactView;
class InlineToolCallView;
class MarkdownMessage;

// One dispatch on the co-work canvas: a header with its objective, its counts
// and a way back, over where it stands in words, the tool calls its run made
// (each with its verdict and a folded result), its artifact and its answer.
// It shows the copy it was given; setDispatch() brings a newer copy of the
// same job in place, so a running job's steps arrive as they happen.
class DispatchResultView : public QWidget {
    Q_OBJECT
public:
    static constexpr int maxColumnWidth = 920;

    // Without `onFocus` the artifact has no focus control.
    DispatchResultView(Dispatch dispatch, std::function<void()> onClose,
                       std::function<void(const Artifact&)> onFocus, QWidget* parent = nullptr);

    const Dispatch& dispatch() const { return dispatch_; }
    void setDispatch(Dispatch dispatch);
    QLabel* stateLabel() const { return state_; }
    // The step rows, in call order, and the words under each.
    const std::vector<InlineToolCallView*>& stepViews() const { return steps_; }
    const std::vector<QLabel*>& stepWordLabels() const { return stepWords_; }
    QLabel* objectiveLabel() const { return objective_; }
    QLabel* countsLabel() const { return counts_; }
    QAbstractButton* closeButton() const { return close_; }
    ArtifactView* artifactView() const { return artifact_; }
    MarkdownMessage* response() const { return response_; }
    QLabel* summaryLabel() const { return summary_; }

private:
    void refresh(bool outcomeChanged);

    Dispatch dispatch_;
    std::function<void(const Artifact&)> onFocus_;
    QWidget* body_;
    QLabel* state_;
    QVBoxLayout* stepList_;
    std::vector<InlineToolCallView*> steps_;
    std::vector<QLabel*> stepWords_;
    QVBoxLayout* outcome_;
    QLabel* objective_;
    QLabel* counts_;
    QAbstractButton* close_;
    ArtifactView* artifact_ = nullptr;
    MarkdownMessage* response_ = nullptr;
    QLabel* summary_ = nullptr;
};

} // namespace vivirov
