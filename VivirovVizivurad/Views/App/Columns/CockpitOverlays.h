#pragma once

namespace vivirov {

class ContentViewModel;
class DetailPane;

// Lays the heads-up chip, the swarm cockpit and its toggle into their layers
// of the detail pane, wired to the window model.
void installCockpitOverlays(DetailPane& pane, ContentViewModel& model);

} // namespace vivirov
