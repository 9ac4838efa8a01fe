/*
 * Persists co-work jobs in two tables, one row per job and one row per step, and reads the newest
 * ones back. Saves run in order on a serial queue, and each save rewrites the job's changing
 * fields and all of its steps. Loading reads the job rows and then each job's steps within one
 * read call. The destructor waits for queued saves before the store ends.
 */
#include "VivirovVizivurad/Core/Dispatch/DispatchStore.h"

#include "VivirovKit/Agentic/ArtifactEngine.h"
#include "VivirovKit/Support/Log.h"
#include "VivirovVizivurad/Core/Store/DatabaseManager.h"

namespace vivirov {

using store::SqliteConnection;

DispatchStore::DispatchStore(DatabaseManager& db) : pool_(db.pool()), saves_("com.dudive.vivirov.dispatches") {}

DispatchStore::~DispatchStore() { waitForSaves(); }

void DispatchStore::save(const Dispatch& dispatch) {
    // The job and the pool pointer are captured by value, so the queued write does not depend on
    // the caller's dispatch or on the store object.
    saves_.async([pool = pool_, job = dispatch] {
        try {
            pool->write([&](SqliteConnection& db) {
                // On conflict, the existing row keeps its objective and createdAt, and only the
                // fields a run changes are overwritten.
                db.cached("INSERT INTO dispatch (id, objective, status, activity, iterations, toolCalls, summary, "
                          "fullResponse, createdAt, finishedAt) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
                          "ON CONFLICT(id) DO UPDATE SET status = excluded.status, activity = excluded.activity, "
                          "iterations = excluded.iterations, toolCalls = excluded.toolCalls, "
                          "summary = excluded.summary, fullResponse = excluded.fullResponse, "
                          "finishedAt = excluded.finishedAt")
                    .bind(1, job.id.string())
                    .bind(2, job.objective)
                    .bind(3, Dispatch::statusText(job.status))
                    .bind(4, job.activity)
                    .bind(5, job.iterations)
                    .bind(6, job.toolCalls)
                    .bind(7, job.summary)
                    .bind(8, job.fullResponse)
                    .bind(9, job.createdAt)
                    .bind(10, job.finishedAt)
                    .run();
                // Steps are replaced whole, so a job that now has fewer steps leaves no stale rows
                // behind.
                db.cached("DELETE FROM dispatch_step WHERE dispatchId = ?").bind(1, job.id.string()).run();
                for (size_t i = 0; i < job.steps.size(); ++i)
                    db.cached("INSERT INTO dispatch_step (dispatchId, position, tool, args, result) "
                              "VALUES (?, ?, ?, ?, ?)")
                        .bind(1, job.id.string())
                        .bind(2, int64_t(i))
                        .bind(3, job.steps[i].tool)
                        .bind(4, job.steps[i].args)
                        .bind(5, job.steps[i].result)
                        .run();
            });
        } catch (const std::exception& e) {
            // A failed write is only logged, with the first 8 characters of the id; nothing is
            // retried.
            logLine("[vivirov] DISPATCH[" + job.id.string().substr(0, 8) + "] persist FAILED: " + e.what());
        }
    });
}

std::vector<Dispatch> DispatchStore::load(size_t limit) {
    try {
        return pool_->read([limit](SqliteConnection& db) {
            std::vector<Dispatch> jobs;
            auto& rows = db.cached("SELECT id, objective, status, activity, iterations, toolCalls, summary, "
                                   "fullResponse, createdAt, finishedAt FROM dispatch "
                                   "ORDER BY createdAt DESC LIMIT ?");
            rows.bind(1, int64_t(limit));
            while (rows.step()) {
                const auto id = UUID::parse(rows.text(0));
                const auto status = Dispatch::statusFromText(rows.text(2));
                // A row with an unparsable id or an unknown status is skipped, so fewer than limit
                // jobs may come back.
                if (!id || !status) continue;
                Dispatch job;
                job.id = *id;
                job.objective = rows.text(1);
                job.status = *status;
                job.activity = rows.text(3);
                job.iterations = rows.integer(4);
                job.toolCalls = rows.integer(5);
                job.summary = rows.text(6);
                job.fullResponse = rows.text(7);
                job.createdAt = rows.real(8);
                if (!rows.isNull(9)) job.finishedAt = rows.real(9);
                // The run found its artifact in this text; so does the reload.
                job.artifact = ArtifactEngine::current(job.fullResponse, false);
                jobs.push_back(std::move(job));
            }
            // Steps are read only after all job rows are collected, with one query per job,
            // ordered by position.
            for (auto& job : jobs) {
                auto& steps = db.cached("SELECT tool, args, result FROM dispatch_step WHERE dispatchId = ? "
                                        "ORDER BY position");
                steps.bind(1, job.id.string());
                while (steps.step())
                    job.steps.push_back({steps.text(0), steps.text(1),
                                         steps.isNull(2) ? std::nullopt : std::optional(steps.text(2))});
            }
            return jobs;
        });
    } catch (const std::exception& e) {
        logLine(std::string("[vivirov] dispatch history unreadable: ") + e.what());
        // Any exception yields an empty list, so a restart shows no history instead of failing.
        return {};
    }
}

// An empty task synced onto the serial queue returns only after every earlier save has run.
void DispatchStore::waitForSaves() { saves_.sync([] {}); }

} // namespace vivirov
