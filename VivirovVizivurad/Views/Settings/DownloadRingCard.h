#pragma once
#include "VivirovVizivurad/Core/Models/DownloadState.h"
#include "VivirovVizivurad/Views/Settings/SettingsPieces.h"

class QLabel;

namespace vivirov {

class PillButton;
class ProgressRing;

// One running download: a ring with the percentage and size, the file name,
// rate, remaining time, byte counts and a Cancel button. Updated in place
// as progress arrives.
class DownloadRingCard : public CardFrame {
    Q_OBJECT
public:
    explicit DownloadRingCard(const DownloadState& state, QWidget* parent = nullptr);

    void setState(const DownloadState& state);
    const DownloadState& state() const { return state_; }

    ProgressRing* ring() const { return ring_; }
    QString percentText() const;
    QString rateText() const;
    QString etaText() const;
    QString bytesText() const;
    QString nameText() const;
    PillButton* cancelButton() const { return cancel_; }

signals:
    void cancelRequested(const QString& id);

private:
    DownloadState state_;
    ProgressRing* ring_;
    QLabel* percent_;
    QLabel* ofSize_;
    QLabel* name_;
    QLabel* rate_;
    QLabel* eta_;
    QLabel* bytes_;
    PillButton* cancel_;
};

} // namespace vivirov
