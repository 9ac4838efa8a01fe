/*
 * Caches om2 packs for one model: get_or_load and ensure_resident serve callers synchronously,
 * while prefetch_async pushes requests into a fixed ring that one background thread drains with
 * the uncached reader. Three mutexes guard separate state: mu_ the pack map, LRU order, directory
 * and byte counts; inflight_mu_ the keys being loaded, which callers wait on through inflight_cv_;
 * missing_mu_ the times a file was last not found. A key enters the in-flight set by a synchronous
 * claim or when queued, and whoever handles it removes it and wakes waiters, whether or not the
 * load succeeded.
 */
#include "vm_cabi_v2/experts/om2_registry.h"

#include <chrono>
#include <cstdio>
#include <fstream>

namespace vm::apex {

namespace {

using Clock = std::chrono::steady_clock;

// The pack file of a request in directory d under either name, or empty.
std::string find_pack_file(const std::string& d, int layer, int expert, char proj) {
    // Letters other than g/G and d/D, 0 included, map to "up". Layer 5, expert 12, 'g' probes
    // d/gate_L05_E012.om2 first and then d/L5_e12_gate.om2.
    const char* name = (proj == 'g' || proj == 'G') ? "gate" : (proj == 'd' || proj == 'D') ? "down" : "up";
    char buf[512];
    std::snprintf(buf, sizeof buf, "%s/%s_L%02d_E%03d.om2", d.c_str(), name, layer, expert);
    // Opening the file for reading is the existence test; the stream closes at once.
    if (std::ifstream(buf, std::ios::binary)) return buf;
    std::snprintf(buf, sizeof buf, "%s/L%d_e%d_%s.om2", d.c_str(), layer, expert, name);
    if (std::ifstream(buf, std::ios::binary)) return buf;
    return {};
}

} // namespace

Om2Registry::Om2Registry() {
    // Slot i starts with seq i, meaning free for enqueue position i; enqueue_one_ and the
    // prefetcher's take advance seq from there.
    for (size_t i = 0; i < kRingCapacity; ++i) ring_[i].seq.store(int64_t(i), std::memory_order_relaxed);
}

Om2Registry::~Om2Registry() { stop_prefetcher(); }

bool Om2Registry::load_dir(const std::string& dir) {
    // "packs//" binds "packs", while "/" strips to empty, so the result is false and resolve_path_
    // finds nothing afterwards.
    std::string d = dir;
    while (!d.empty() && (d.back() == '/' || d.back() == '\\')) d.pop_back();
    {
        std::lock_guard lock(mu_);
        dir_ = d;
    }
    // Clearing the miss times lets a file written since a failed lookup be found at once; mu_ is
    // released before missing_mu_ is taken.
    std::lock_guard missing(missing_mu_);
    missing_.clear();
    return !d.empty();
}

std::string Om2Registry::dir() const {
    std::lock_guard lock(mu_);
    return dir_;
}

void Om2Registry::set_budget(uint64_t bytes) {
    std::lock_guard lock(mu_);
    budget_bytes_ = bytes;
}

uint64_t Om2Registry::budget() const {
    std::lock_guard lock(mu_);
    return budget_bytes_;
}

uint64_t Om2Registry::resident_bytes() const {
    std::lock_guard lock(mu_);
    return resident_bytes_;
}

size_t Om2Registry::resident_count() const {
    std::lock_guard lock(mu_);
    return packs_.size();
}

bool Om2Registry::is_resident(int layer, int expert, char proj) const {
    std::lock_guard lock(mu_);
    return packs_.count(om2_pack_key(layer, expert, proj)) != 0;
}

bool Om2Registry::is_inflight(uint64_t key) const {
    std::lock_guard lock(inflight_mu_);
    return inflight_.count(key) != 0;
}

bool Om2Registry::recently_missing_(uint64_t key) const {
    std::lock_guard lock(missing_mu_);
    const auto it = missing_.find(key);
    // True only for a miss recorded less than 1000 ms ago; older entries stay until a later lookup
    // overwrites or erases them.
    return it != missing_.end() && Clock::now() - it->second < kMissingRecheck;
}

std::string Om2Registry::resolve_path_(int layer, int expert, char proj) const {
    const std::string d = dir();
    if (d.empty()) return {};
    const uint64_t key = om2_pack_key(layer, expert, proj);
    if (recently_missing_(key)) return {};
    // The probe runs without a lock, so two threads may probe one key at once, each recording its
    // own outcome.
    const std::string found = find_pack_file(d, layer, expert, proj);
    std::lock_guard lock(missing_mu_);
    if (found.empty())
        missing_[key] = Clock::now();
    else
        missing_.erase(key);
    return found;
}

void Om2Registry::touch_locked_(uint64_t key) {
    // Requires mu_. Moves the key to the most recently used end; an unindexed key is left alone.
    auto it = lru_index_.find(key);
    if (it == lru_index_.end()) return;
    lru_.erase(it->second);
    lru_.push_back(key);
    it->second = std::prev(lru_.end());
}

Om2Registry::PackPtr Om2Registry::find_touch_locked_(uint64_t key) {
    auto it = packs_.find(key);
    if (it == packs_.end()) return nullptr;
    touch_locked_(key);
    return it->second;
}

// Requires mu_ and a key not yet in packs_, which every caller checks under the same hold. Evicts
// from the least recently used end until the pack fits: budget 100, resident A 50 (oldest) and B
// 30, need 40 evicts A, leaving 30 + 40 = 70. A pack above the whole budget empties the cache and
// is still inserted, so resident_bytes_ can exceed the budget.
void Om2Registry::insert_locked_(uint64_t key, Om2Pack&& pack) {
    const uint64_t need = pack.bytes();
    while (resident_bytes_ + need > budget_bytes_ && !lru_.empty()) {
        const uint64_t old = lru_.front();
        lru_.pop_front();
        lru_index_.erase(old);
        if (auto it = packs_.find(old); it != packs_.end()) {
            resident_bytes_ -= it->second->bytes();
            packs_.erase(it); // a caller still using the pack keeps its own reference
        }
    }
    resident_bytes_ += need;
    packs_[key] = std::make_shared<const Om2Pack>(std::move(pack));
    lru_.push_back(key);
    lru_index_[key] = std::prev(lru_.end());
}

// True only for the thread whose insert added the key; that thread must later call
// complete_inflight_.
bool Om2Registry::claim_inflight_(uint64_t key) {
    std::lock_guard lock(inflight_mu_);
    return inflight_.insert(key).second;
}

// The second argument is unused: waiters are woken either way and recheck packs_ themselves.
void Om2Registry::complete_inflight_(uint64_t key, bool) {
    {
        std::lock_guard lock(inflight_mu_);
        inflight_.erase(key);
    }
    inflight_cv_.notify_all();
}

// True only when the key was in flight and left the set before the deadline, which does not mean
// it loaded. Below 1 ms it does not wait and reports whether the key is in flight now.
bool Om2Registry::wait_inflight_(uint64_t key, int timeout_ms) {
    std::unique_lock lock(inflight_mu_);
    if (timeout_ms < 1) return inflight_.count(key) != 0;
    if (!inflight_.count(key)) return false;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    return inflight_cv_.wait_until(lock, deadline, [&] { return inflight_.count(key) == 0; });
}

// Order: a hit; a load in flight, waited on for 25 ms; the path, whose absence counts a failure; a
// claim. A thread losing the claim waits 200 ms and, if still absent, loads without one, so the
// insert below rechecks. hits_ counts every non-null return, fresh loads included; loads_ only
// packs inserted here.
std::shared_ptr<const Om2Pack> Om2Registry::get_or_load(int layer, int expert, char proj) {
    const uint64_t key = om2_pack_key(layer, expert, proj);
    {
        std::lock_guard lock(mu_);
        if (auto p = find_touch_locked_(key)) {
            ++hits_;
            return p;
        }
    }
    if (wait_inflight_(key, 25)) {
        std::lock_guard lock(mu_);
        if (auto p = find_touch_locked_(key)) {
            ++hits_;
            return p;
        }
    }
    const std::string path = resolve_path_(layer, expert, proj);
    if (path.empty()) {
        ++fails_;
        return nullptr;
    }
    const bool claimed = claim_inflight_(key);
    if (!claimed) {
        wait_inflight_(key, 200);
        std::lock_guard lock(mu_);
        if (auto p = find_touch_locked_(key)) {
            ++hits_;
            return p;
        }
    }
    Om2Pack pack;
    // A failure releases the mark only when this thread holds it.
    if (!load_om2_file(path, pack)) {
        if (claimed) complete_inflight_(key, false);
        ++fails_;
        return nullptr;
    }
    // Packs whose writer left the tag empty carry their projection letter.
    if (pack.tag[0] == 0) pack.tag[0] = uint8_t(proj);
    PackPtr result;
    {
        std::lock_guard lock(mu_);
        // Another loader may have inserted the key during the read; its pack is returned and this
        // copy dropped.
        result = find_touch_locked_(key);
        if (!result) {
            insert_locked_(key, std::move(pack));
            result = packs_[key];
            ++loads_;
        }
        ++hits_;
    }
    if (claimed) complete_inflight_(key, true);
    return result;
}

// Counts which path made the pack resident: already there (async_hit_), there after waiting for a
// load in flight (wait_ok_), or a synchronous get_or_load (sync_fb_).
bool Om2Registry::ensure_resident(int layer, int expert, char proj, int timeout_ms) {
    const uint64_t key = om2_pack_key(layer, expert, proj);
    {
        std::lock_guard lock(mu_);
        if (find_touch_locked_(key)) {
            ++async_hit_;
            return true;
        }
    }
    const auto t0 = Clock::now();
    wait_inflight_(key, timeout_ms);
    // Time is added even when nothing was in flight and the wait returned at once.
    wait_ns_ += uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t0).count());
    {
        std::lock_guard lock(mu_);
        if (find_touch_locked_(key)) {
            ++wait_ok_;
            return true;
        }
    }
    ++sync_fb_;
    return get_or_load(layer, expert, proj) != nullptr;
}

bool Om2Registry::prefetch_async(int layer, int expert, char proj) {
    if (layer < 0 || expert < 0) return false;
    // The prefetcher starts on first use, only once a directory is bound.
    if (!prefetch_running_.load() && !dir().empty()) start_prefetcher();
    if (!prefetch_running_.load()) return false;
    if (proj != 0) return enqueue_one_(layer, expert, proj);
    bool any = false;
    // The call comes before "|| any" so every letter is queued even after one succeeds.
    for (char p : {'u', 'g', 'd'}) any = enqueue_one_(layer, expert, p) || any;
    return any;
}

bool Om2Registry::enqueue_one_(int layer, int expert, char proj) {
    const uint64_t key = om2_pack_key(layer, expert, proj);
    if (recently_missing_(key)) return false;
    {
        std::lock_guard lock(mu_);
        if (packs_.count(key)) {
            touch_locked_(key);
            return false;
        }
        // Taking inflight_mu_ inside mu_ keeps the lock order and joins the residency check and
        // the claim: no insert, which needs mu_, lands between them. The prefetcher releases the
        // claim when it handles the request, so synchronous callers wait for it.
        std::lock_guard in(inflight_mu_);
        if (!inflight_.insert(key).second) return false;
    }
    uint64_t pos = enqueue_pos_.load(std::memory_order_relaxed);
    for (;;) {
        // seq == pos: free for this position; seq below pos: still holds a request from a lap
        // earlier, so the ring is full; seq above pos: another producer took this position first.
        PrefetchSlot& c = ring_[pos % kRingCapacity];
        const int64_t seq = c.seq.load(std::memory_order_acquire);
        const int64_t diff = seq - int64_t(pos);
        if (diff == 0) {
            // On failure pos is reloaded and the loop retries. Fields are written before the
            // release store of seq, which publishes them to the prefetcher's acquire load.
            if (enqueue_pos_.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
                c.layer = layer;
                c.expert = expert;
                c.proj = uint8_t(proj);
                c.seq.store(int64_t(pos + 1), std::memory_order_release);
                ++push_;
                return true;
            }
        } else if (diff < 0) {
            // Full: the request is lost; a later one for the key may go in.
            {
                std::lock_guard in(inflight_mu_);
                inflight_.erase(key);
            }
            ++drop_;
            return false;
        } else {
            pos = enqueue_pos_.load(std::memory_order_relaxed);
        }
    }
}

void Om2Registry::start_prefetcher() {
    std::lock_guard lock(lifecycle_mu_);
    bool expected = false;
    // Only the call flipping the flag from false starts a thread; if it cannot be created the flag
    // is reset and the error rethrown.
    if (!prefetch_running_.compare_exchange_strong(expected, true)) return;
    prefetch_stop_.store(false);
    try {
        prefetcher_ = std::thread([this] { prefetcher_main_(); });
    } catch (...) {
        prefetch_running_.store(false);
        throw;
    }
}

void Om2Registry::stop_prefetcher() {
    std::lock_guard lock(lifecycle_mu_);
    // The prefetcher checks the stop flag between requests, so the join waits for at most the
    // current load plus the drain.
    if (!prefetcher_.joinable()) return;
    prefetch_stop_.store(true);
    {
        std::lock_guard in(inflight_mu_);
    }
    inflight_cv_.notify_all();
    prefetcher_.join();
    prefetch_running_.store(false);
    // After the join every mark still in the set is cleared.
    std::lock_guard in(inflight_mu_);
    inflight_.clear();
}

void Om2Registry::prefetcher_main_() {
    // dequeue_pos_ is a plain field, so take must run on one thread. Ready when seq is pos + 1;
    // afterwards seq becomes pos + 1024: pos 5 is ready at 6 and freed as 1029 for position 1029
    // in slot 5.
    auto take = [this](int32_t& layer, int32_t& expert, uint8_t& proj) {
        const uint64_t pos = dequeue_pos_;
        PrefetchSlot& c = ring_[pos % kRingCapacity];
        if (c.seq.load(std::memory_order_acquire) != int64_t(pos + 1)) return false;
        layer = c.layer;
        expert = c.expert;
        proj = c.proj;
        dequeue_pos_ = pos + 1;
        c.seq.store(int64_t(pos + kRingCapacity), std::memory_order_release);
        return true;
    };
    int32_t layer, expert;
    uint8_t proj;
    while (!prefetch_stop_.load()) {
        if (!take(layer, expert, proj)) {
            // The ring is polled: empty costs a 200 µs sleep, not a condition-variable wait.
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            continue;
        }
        const uint64_t key = om2_pack_key(layer, expert, char(proj));
        {
            std::lock_guard lock(mu_);
            // Loaded since it was queued: counts as a use and as completed, releasing the mark
            // under mu_ as the lock order allows.
            if (packs_.count(key)) {
                touch_locked_(key);
                complete_inflight_(key, true);
                ++completed_;
                continue;
            }
        }
        const std::string path = resolve_path_(layer, expert, char(proj));
        Om2Pack pack;
        // A missing file or failed read releases the mark without counting completed_.
        if (path.empty() || !load_om2_file_uncached(path, pack)) {
            complete_inflight_(key, false);
            continue;
        }
        {
            std::lock_guard lock(mu_);
            // A loader without a claim may have inserted the key during the read.
            if (packs_.count(key))
                touch_locked_(key);
            else
                insert_locked_(key, std::move(pack));
        }
        complete_inflight_(key, true);
        ++completed_;
    }
    // Drain: release every queued request's mark without loading it.
    while (take(layer, expert, proj)) complete_inflight_(om2_pack_key(layer, expert, char(proj)), false);
}

// wait_ns_ prints in milliseconds: 2,500,000 ns shows as wait_ms=2.500.
std::string Om2Registry::prefetch_stats_string() const {
    char buf[512];
    std::snprintf(buf, sizeof buf,
                  "om2_prefetch push=%llu async_hit=%llu wait_ok=%llu sync_fb=%llu drop=%llu wait_ms=%.3f "
                  "completed=%llu",
                  (unsigned long long)push_.load(), (unsigned long long)async_hit_.load(),
                  (unsigned long long)wait_ok_.load(), (unsigned long long)sync_fb_.load(),
                  (unsigned long long)drop_.load(), double(wait_ns_.load()) / 1000000.0,
                  (unsigned long long)completed_.load());
    return buf;
}

Om2Registry::Stats Om2Registry::stats() const {
    // Counters load one by one in Stats' declared order, so they are not one snapshot.
    return {push_.load(),    completed_.load(), drop_.load(),  async_hit_.load(), wait_ok_.load(),
            sync_fb_.load(), wait_ns_.load(),   hits_.load(), loads_.load(),     fails_.load()};
}

} // namespace vm::apex
