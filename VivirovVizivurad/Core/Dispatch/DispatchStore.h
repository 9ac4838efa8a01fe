#pragma once
#include <cstddef>
#include <memory>
#include <vector>

#include "VivirovKit/Support/SerialQueue.h"
#include "VivirovVizivurad/Core/Dispatch/Dispatch.h"

namespace vivirov {

class DatabaseManager;
namespace store {
class DatabasePool;
}

// The co-work jobs in the conversation database: each job's record and its
// steps, written whole each time the job changes, so a restart finds every
// job as it last stood.
class DispatchStore {
public:
    // Shares the database's connections, so a read or save still under way
    // on a worker outlives the store's owner safely; saves still queued at
    // the end are written first.
    explicit DispatchStore(DatabaseManager& db);
    ~DispatchStore();

    // Writes the job in the background, after the saves asked for before.
    // A failure is logged and changes nothing.
    void save(const Dispatch& dispatch);
    // The newest `limit` jobs, newest first, with their steps (blocks; a
    // worker's call). A read that fails gives none.
    std::vector<Dispatch> load(size_t limit);
    // Blocks until every save asked for so far is written (or has failed).
    void waitForSaves();

private:
    std::shared_ptr<store::DatabasePool> pool_;
    SerialQueue saves_;
};

} // namespace vivirov
