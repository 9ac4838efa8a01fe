// The controller's attachment operations: the open panel, drops and the
// direct calls of the hooks and the code workspace.
#include "VivirovVizivurad/Core/Chat/QuintoraViewModel.h"

#include <QTimer>

#include "VivirovKit/Support/SerialQueue.h"
#include "VivirovVizivurad/Core/Chat/Attachments.h"

namespace vivirov {

namespace {

// One loader for every controller keeps drops in the order they were made.
SerialQueue& loadQueue() {
    // A function-local static, built on first use and shared by every controller, so one load
    // finishes before the next begins.
    static SerialQueue queue("vivirov.attachments");
    return queue;
}

constexpr int noticeMilliseconds = 3200;

} // namespace

void QuintoraViewModel::pickFiles() {
    // With no chooser installed by the views, the attach button does nothing.
    if (!fileChooser_) return;
    fileChooser_(this, [this](std::vector<std::string> paths) {
        // A cancelled panel hands back no paths, so it adds nothing and shows no notice.
        if (!paths.empty()) ingest(std::move(paths));
    });
}

void QuintoraViewModel::ingest(std::vector<std::string> paths) {
    loadAttachments(std::move(paths), true);
}

void QuintoraViewModel::addAttachment(std::string path) {
    // A path that fails the type check is dropped before loading, and no notice is shown.
    if (!Attachments::isAttachableText(path)) return;
    loadAttachments({std::move(path)}, false);
}

void QuintoraViewModel::addImageAttachment(std::string path) {
    if (!Attachments::isImage(path)) return;
    loadAttachments({std::move(path)}, false);
}

void QuintoraViewModel::loadAttachments(std::vector<std::string> paths, bool notify) {
    // An empty list queues no load and posts nothing to the GUI thread.
    if (paths.empty()) return;
    loadQueue().async([weak = life_.weak(), paths = std::move(paths), notify] {
        // The files are read on the loader queue, not the GUI thread. The batch is held in a
        // shared_ptr so the posted lambda can copy it.
        auto batch = std::make_shared<Attachments::Batch>(Attachments::load(paths));
        postToGui([weak, batch, notify] {
            auto* vm = GuiLife<QuintoraViewModel>::resolve(weak);
            // If the controller is gone when the load ends, the batch is discarded.
            if (!vm) return;
            // Signals fire only when something joined the lists, and items keep the order of the
            // batch.
            if (!batch->texts.empty() || !batch->images.empty()) {
                for (auto& text : batch->texts) vm->attachments_.push_back(std::move(text));
                for (auto& image : batch->images) vm->imageAttachments_.push_back(std::move(image));
                emit vm->attachmentsChanged();
                emit vm->changed();
            }
            // Only ingest() passes notify, so the direct add calls never name refused files.
            if (!notify) return;
            if (auto notice = Attachments::refusedNotice(batch->refused)) vm->showAttachNotice(std::move(*notice));
        });
    });
}

void QuintoraViewModel::showAttachNotice(std::string notice) {
    const UUID token = UUID::random();
    attachNoticeToken_ = token;
    attachNotice_ = std::move(notice);
    emit attachNoticeChanged();
    emit changed();
    // A newer notice owns the field: this one clears only itself.
    QTimer::singleShot(noticeMilliseconds, this, [this, token] {
        if (attachNoticeToken_ != token || !attachNotice_) return;
        attachNotice_.reset();
        emit attachNoticeChanged();
        emit changed();
    });
}

// MARK: the chat column's attachment pills

void QuintoraViewModel::removeAttachment(const UUID& id) {
    // erase_if returns how many items it removed; an unknown id removes none and emits nothing.
    if (std::erase_if(attachments_, [&](const Attachment& a) { return a.id == id; }) == 0) return;
    emit attachmentsChanged();
    emit changed();
}

void QuintoraViewModel::removeImageAttachment(const UUID& id) {
    if (std::erase_if(imageAttachments_, [&](const ImageAttachment& a) { return a.id == id; }) == 0) return;
    emit attachmentsChanged();
    emit changed();
}

} // namespace vivirov
