#pragma once
#include <QObject>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "VivirovKit/Support/SerialQueue.h"
#include "VivirovVizivurad/Core/Code/DiffHunk.h"

namespace vivirov {

// Diff hunks proposed by several agents, with a conflict count. State only:
// nothing merges into it yet.
class SwarmDiffMerger : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    const std::vector<DiffHunk>& hunks() const { return hunks_; }
    int conflictCount() const { return conflictCount_; }

signals:
    void hunksChanged();
    void conflictCountChanged();

private:
    std::vector<DiffHunk> hunks_;
    int conflictCount_ = 0;
    // Per file, the half-open line ranges already claimed.
    std::map<std::string, std::vector<std::pair<int, int>>> occupancy_;
    std::unique_ptr<SerialQueue> mailbox_ = std::make_unique<SerialQueue>("com.dudive.vivirov.swarm.diffmerge");
};

} // namespace vivirov
