#pragma once
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

#include "VivirovVizivurad/Views/Appearance/MotionDriver.h"
#include "VivirovVizivurad/Views/ChatColumn/ChatBarSettingsPopover.h"
#include "VivirovVizivurad/Core/Dictation/DictationController.h"
#include <string>
#include <vector>

class QAbstractButton;
class QLabel;

class QGridLayout;

namespace vivirov {

class ChatIconButton;
class ComposerModel;
class ComposerTextEdit;
class MotionPresence;
class QuintoraViewModel;
class WebSearchPill;

// The composer: the refused-attachment notice above a rounded box holding
// the attach, dictation and settings buttons, the text field, the web pill
// and the send button. Dropped files go to the host one path per call.
class StretchableChatBar : public QWidget {
    Q_OBJECT
public:
    using DropCallback = std::function<void(std::vector<std::string>)>;

    // `dictation` defaults to one that reports it is unavailable; the
    // composer owns it either way.
    StretchableChatBar(QuintoraViewModel& vm, DropCallback onDropURLs,
                       std::unique_ptr<DictationController> dictation = nullptr, QWidget* parent = nullptr);
    ~StretchableChatBar() override;

    ComposerModel& model() { return *model_; }
    ComposerTextEdit* textField() const { return text_; }
    ChatIconButton* attachButton() const { return attach_; }
    ChatIconButton* dictationButton() const { return dictate_; }
    ChatIconButton* settingsButton() const { return settings_; }
    WebSearchPill* webPill() const { return web_; }
    QAbstractButton* sendButton() const { return send_; }
    QWidget* noticeCapsule() const { return notice_; }
    // The notice's place in the composer: it rises into it from below as it
    // fades in, and sinks back as it fades out.
    QRect noticeHome() const;
    QWidget* inputBox() const { return box_; }
    ChatBarSettingsPopover* settingsPopover() const { return popover_; }
    bool dropTargeted() const { return dropTargeted_; }
    bool showsSettings() const { return popover_ != nullptr; }
    // The box's sideways offset now: 7 × sin(3π v) as the shake runs v on
    // steadily to the next whole number over 0.4 s; 0 at rest.
    double shakeOffset() const;
    const MotionDriver& shakeMotion() const { return shakeMotion_; }
    // How many times the composer redrew its state from the controller.
    int refreshCount() const { return refreshes_; }

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

public:
    // Narrower than its one-row width, the bar puts its buttons on a row
    // under the text field rather than squeeze the field.
    QSize minimumSizeHint() const override;
    bool isCompact() const { return compact_; }

protected:

private:
    void arrangeInput(bool compact);
    int oneRowWidth() const;
    QGridLayout* inputGrid_ = nullptr;
    bool compact_ = false;
    void refresh();
    // Takes the current look in place: colours, icons and the themed fonts.
    void restyle();
    void syncText();
    void syncNotice();
    void runShake();
    void toggleSettings();
    void setDropTargeted(bool on);

    QuintoraViewModel& vm_;
    DropCallback onDropURLs_;
    std::unique_ptr<DictationController> dictation_;
    std::unique_ptr<ComposerModel> model_;
    QWidget* notice_;
    QLayout* noticeLine_;
    MotionPresence* noticePresence_ = nullptr;
    QLabel* noticeText_;
    QLabel* warning_;
    QWidget* box_;
    ChatIconButton* attach_;
    ChatIconButton* dictate_;
    ChatIconButton* settings_;
    ComposerTextEdit* text_;
    WebSearchPill* web_;
    QAbstractButton* send_;
    QPointer<ChatBarSettingsPopover> popover_;
    // The box's shake, counted in whole shakes: each new notice runs it on
    // to the next whole number.
    MotionDriver shakeMotion_{this};
    MotionDriver::Channel shake_ = shakeMotion_.add(0);
    bool dropTargeted_ = false;
    bool syncingText_ = false;
    int refreshes_ = 0;
};

} // namespace vivirov
