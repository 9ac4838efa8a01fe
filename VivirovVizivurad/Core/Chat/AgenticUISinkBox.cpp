/*
 * Forwards each sink notice to the closure given for it. Text always goes to `onText_`, which is
 * called without a check, so the builder must supply it. Each tool hook, and the whole-answer and
 * notice closures, are skipped when unset.
 */
#include "VivirovVizivurad/Core/Chat/AgenticUISinkBox.h"

namespace vivirov {

AgenticUISinkBox::AgenticUISinkBox(OnText onText, ToolHooks tools)
    : onText_(std::move(onText)), tools_(std::move(tools)) {}

void AgenticUISinkBox::surfaceText(const std::string& text) { onText_(text); }
void AgenticUISinkBox::surfaceToolArguments(ToolCallSlot slot, const std::string& name, const std::string& partialArgs) {
    if (tools_.arguments) tools_.arguments(slot, name, partialArgs);
}
void AgenticUISinkBox::surfaceToolTakenUp(ToolCallSlot slot, const std::string& displayName, const std::string& header) {
    if (tools_.takenUp) tools_.takenUp(slot, displayName, header);
}
void AgenticUISinkBox::surfaceToolFinished(ToolCallSlot slot, const std::string& displayName, const std::string& result) {
    if (tools_.finished) tools_.finished(slot, displayName, result);
}
void AgenticUISinkBox::surfaceAnswerComesWhole(const std::string& progress) {
    // The whole-answer and notice closures are set after construction, so either can still be
    // empty here.
    if (onWhole_) onWhole_(progress);
}
void AgenticUISinkBox::surfaceNotice(const std::string& text) {
    if (onNotice_) onNotice_(text);
}

} // namespace vivirov
