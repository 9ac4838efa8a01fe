#pragma once
#include <QWidget>

#include <memory>

#include "VivirovVizivurad/Core/Transcript/ToolCallRowModel.h"

class QLabel;
class QPushButton;

namespace vivirov {

class MotionDriver;
class MotionPresence;
class Spinner;

// A tool call in the transcript: icon, title, argument preview, spinner,
// check mark or the mark of a denied or failed call, and once a result is there a toggle between a one-line
// preview and the whole result, which fades in and out on an ease-out of
// 0.15 s. Only `expanded` is its own state.
class InlineToolCallView : public QWidget {
    Q_OBJECT
public:
    static constexpr int maxWidth = 560;

    explicit InlineToolCallView(ToolCallRowModel model, QWidget* parent = nullptr);
    ~InlineToolCallView() override;

    // New inputs for the same row; the expansion is kept.
    void setModel(ToolCallRowModel model);
    const ToolCallRowModel& model() const { return model_; }
    bool isExpanded() const { return expanded_; }
    void toggle();
    // Takes the current look's colours.
    void restyle();

    QPushButton* toggleButton() const { return toggle_; }
    QLabel* resultText() const { return result_; }
    const MotionPresence& resultPresence() const { return *resultPresence_; }
    QLabel* previewLabel() const { return previewText_; }
    bool showsSpinner() const;
    bool showsCheck() const;
    bool showsDenied() const;
    bool showsFailure() const;
    // "exit 1" beside the failure mark, and where the command ran.
    QLabel* exitLabel() const { return exit_; }
    QLabel* placementLabel() const { return placement_; }
    // The icon's opacity: it pulses from 1 to 0.35 and back every 1.2 s
    // while the call runs and the row is on screen; 1 otherwise.
    double iconOpacity() const;
    const MotionDriver& iconPulse() const { return *iconPulse_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();

    ToolCallRowModel model_;
    bool expanded_ = false;
    QLabel* icon_;
    QLabel* title_;
    QLabel* args_;
    Spinner* spinner_;
    QLabel* check_;
    QLabel* denied_;
    QLabel* failed_;
    QLabel* exit_;
    QLabel* placement_;
    QPushButton* toggle_;
    QLabel* chevron_;
    QLabel* previewText_;
    QLabel* result_;
    std::unique_ptr<MotionDriver> iconPulse_;
    MotionPresence* resultPresence_ = nullptr;
    bool pulsing_ = false;
};

} // namespace vivirov
