#pragma once
#include <QWidget>

class QAbstractButton;
class QScrollArea;
class QStackedWidget;

namespace vivirov {

class AgentActivityView;
class ContentViewModel;
class RuzorAvirTab;

// The window's right-hand column: a two-tab switch ("Activity",
// "Ruzor-Avir") and the hide button, over the selected tab. The tab lives
// in the window's model, so it survives hiding and rebuilding the column.
// A change of look restyles the Ruzor-Avir tab in place and builds the
// activity tab afresh, at once when it is shown, else when it is next shown.
class InspectorColumn : public QWidget {
    Q_OBJECT
public:
    explicit InspectorColumn(ContentViewModel& model, QWidget* parent = nullptr);

    QAbstractButton* tabButton(int index) const;
    QAbstractButton* hideButton() const { return hide_; }
    QWidget* currentTab() const;
    AgentActivityView* activityTab() const { return activity_; }
    RuzorAvirTab* ruzorAvirTab() const { return ruzorAvir_; }

    void restyle();

private:
    void showTab();
    void buildActivity();

    ContentViewModel& model_;
    QAbstractButton* tabs_[2];
    QAbstractButton* hide_;
    QStackedWidget* pages_;
    AgentActivityView* activity_;
    RuzorAvirTab* ruzorAvir_;
    // The Ruzor-Avir tab scrolls in a short or narrow column rather than
    // squeezing its lines over each other.
    QScrollArea* ruzorAvirScroller_;
    // The hidden activity tab still has the look it was built in.
    bool activityStale_ = false;
};

} // namespace vivirov
