#pragma once
// How the workspace model hands work to its queue and takes the result back;
// included only by the model's own sources.
#include "VivirovVizivurad/Core/Code/CodeWorkspaceModel.h"

namespace vivirov {

template <class Result>
void CodeWorkspaceModel::inBackground(const char* what, std::function<Result()> work,
                                      std::function<void(Result&)> apply, std::function<void()> always) {
    const Weak weak = life_.weak();
    const uint64_t generation = workspaceGeneration_;
    auto probe = probe_;
    bgQueue_.async([weak, generation, probe, what = std::string(what), work = std::move(work),
                    apply = std::move(apply), always = std::move(always)]() mutable {
        if (weak.expired()) return;
        if (*probe) (*probe)(what);
        auto result = std::make_shared<Result>(work());
        postToGui([weak, generation, result, apply = std::move(apply), always = std::move(always)] {
            CodeWorkspaceModel* model = GuiLife<CodeWorkspaceModel>::resolve(weak);
            if (!model) return;
            if (model->workspaceGeneration_ == generation) apply(*result);
            if (always) always();
        });
    });
}

} // namespace vivirov
