#pragma once
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

#include "VivirovVizivurad/Views/Appearance/MotionDriver.h"
#include "VivirovVizivurad/Core/Console/RuzorAvirProof.h"

class QAbstractButton;
class QLabel;
class QListWidget;
class QPlainTextEdit;
class QTextBrowser;

namespace vivirov {

class Clock;
class ClockTimer;
class RuzorAvirEngine;

// The "RUZOR-AVIR" console that fills the window when the environment asks
// for it: the agent sessions beside the engine's status, its rate pill, the
// streamed answer and a prompt bar. Shown, it boots its engine and, when the
// environment asks, sends one prompt itself; in proof mode it then writes one
// verdict line on standard error and ends the process.
class RuzorAvirStreamView : public QWidget {
    Q_OBJECT
public:
    static constexpr int frameMs = 16; // the view takes the engine's changes at most once a frame
    static constexpr int readyRounds = 400;
    static constexpr uint64_t readyRoundNanos = 50'000'000;
    static constexpr uint64_t answerPollNanos = 10'000'000;
    static constexpr uint64_t answerLimitNanos = 40'000'000'000;
    static constexpr uint64_t settleNanos = 200'000'000;
    static constexpr const char* sessionName = "Ruzor-Avir \u00B7 Qwen2.5";
    static constexpr const char* cursor = "\u258C";

    struct Boot {
        RuzorAvirProof::Request request = RuzorAvirProof::fromEnvironment();
        ClockTimer* timer = nullptr;          // the boot's waits; null: the kit's shared clock timer
        std::function<void(int)> exit;        // ends the process after the verdict; empty: _exit
        std::function<void(const QByteArray&)> writeLine; // the verdict line; empty: one write to fd 2
    };

    // The console over its own engine (made from the environment's model path when null).
    explicit RuzorAvirStreamView(QWidget* parent = nullptr);
    RuzorAvirStreamView(RuzorAvirEngine* engine, Boot boot, QWidget* parent = nullptr);
    ~RuzorAvirStreamView() override;

    // VIVIROV_VM_V2_MODEL when set (even empty), else defaultModelPath().
    static QString modelPathFromEnvironment();
    // The catalogue's Qwen2.5 0.5B Instruct (Q4_K_M) inside the models folder.
    static QString defaultModelPath();

    RuzorAvirEngine& engine() const { return *engine_; }
    QLabel* statusLabel() const { return status_; }
    QLabel* ratePill() const { return rate_; }
    QColor dotColor() const;
    QTextBrowser* transcript() const { return transcript_; }
    QLabel* placeholder() const { return placeholder_; }
    QPlainTextEdit* promptField() const { return field_; }
    QAbstractButton* sendButton() const { return send_; }
    QListWidget* sidebar() const { return sidebar_; }
    // Frames in which the view took the engine's changes.
    int frames() const { return frames_; }
    // The text shown, cursor included.
    QString shownText() const;
    // Takes the engine's changes now (the frame timer's step).
    void applyFrame();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void buildSidebar();
    QWidget* buildDetail();
    void scheduleFrame();
    void boot();
    void waitReady(int round);
    void waitAnswer(uint64_t start);
    void verdict();
    void after(uint64_t nanos, std::function<void()> job);

    RuzorAvirEngine* engine_;
    Boot boot_;
    ClockTimer& timer_;
    QListWidget* sidebar_ = nullptr;
    QWidget* dot_ = nullptr;
    QLabel* status_ = nullptr;
    QLabel* rate_ = nullptr;
    QTextBrowser* transcript_ = nullptr;
    // The transcript glides to its end, linearly over 0.08 s, as the answer grows.
    std::unique_ptr<MotionDriver> scrollMotion_;
    MotionDriver::Channel scrollY_ = 0;
    QLabel* placeholder_ = nullptr;
    QPlainTextEdit* field_ = nullptr;
    QAbstractButton* send_ = nullptr;
    QTimer frame_;
    QString shown_; // the answer as the transcript holds it, without the cursor
    bool cursorShown_ = false;
    int frames_ = 0;
    int bootGeneration_ = 0;
};

} // namespace vivirov
