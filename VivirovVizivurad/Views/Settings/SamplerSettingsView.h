#pragma once
#include <QWidget>

#include <array>

class QAbstractButton;
class QCheckBox;
class QLabel;
class QSlider;

namespace vivirov {

class ProviderRouter;

// The settings sheet's Sampler page: one slider per sampling value with the
// value beside it, the answer limit's automatic choice, which servers get
// which values, and a reset. Every move is stored at once through the
// router, so the next turn asks with it.
class SamplerSettingsView : public QWidget {
    Q_OBJECT
public:
    enum class Field { temperature, topP, topK, minP, repeatPenalty, tokenLimit };
    static constexpr size_t kFieldCount = 6;

    explicit SamplerSettingsView(ProviderRouter& router, QWidget* parent = nullptr);

    QSlider* slider(Field field) const { return rows_[size_t(field)].slider; }
    QLabel* valueLabel(Field field) const { return rows_[size_t(field)].value; }
    QCheckBox* automaticLimit() const { return automatic_; }
    QAbstractButton* resetButton() const { return reset_; }

private:
    struct Row {
        QSlider* slider = nullptr;
        QLabel* value = nullptr;
    };
    void store(Field field, int step);
    void sync();

    ProviderRouter& router_;
    std::array<Row, kFieldCount> rows_;
    QCheckBox* automatic_ = nullptr;
    QLabel* override_ = nullptr;
    QAbstractButton* reset_ = nullptr;
};

} // namespace vivirov
