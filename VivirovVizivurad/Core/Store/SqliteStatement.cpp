/*
 * Wraps one sqlite3_stmt: preparing, binding, stepping and reading columns. Each failing call
 * becomes a SqliteError built from the owning connection's error state. Column reads are
 * meaningful only on a row that step() has just returned.
 */
#include "VivirovVizivurad/Core/Store/SqliteStatement.h"

#include <sqlite3.h>

#include "VivirovVizivurad/Core/Store/SqliteError.h"

namespace vivirov::store {

Statement::Statement(sqlite3* db, std::string_view sql) : db_(db) {
    // SQLITE_PREPARE_PERSISTENT tells SQLite that the statement will be reused, as cached
    // statements are.
    int rc = sqlite3_prepare_v3(db, sql.data(), int(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr);
    if (rc != SQLITE_OK) {
        auto error = SqliteError::fromConnection(db, rc);
        sqlite3_finalize(stmt_);
        throw error;
    }
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

namespace {
void check(sqlite3* db, int rc) {
    if (rc != SQLITE_OK) throw SqliteError::fromConnection(db, rc);
}
} // namespace

Statement& Statement::bind(int index, std::string_view text) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the view need not outlive the call.
    check(db_, sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
    return *this;
}
Statement& Statement::bind(int index, int64_t value) {
    check(db_, sqlite3_bind_int64(stmt_, index, value));
    return *this;
}
Statement& Statement::bind(int index, double value) {
    check(db_, sqlite3_bind_double(stmt_, index, value));
    return *this;
}
Statement& Statement::bind(int index, std::span<const uint8_t> blob) {
    // An empty byte string is still a BLOB, not NULL.
    static const uint8_t empty = 0;
    // A null pointer would bind NULL, so an empty span is given a pointer to a static byte, with
    // size zero.
    check(db_, sqlite3_bind_blob64(stmt_, index, blob.empty() ? &empty : blob.data(), blob.size(), SQLITE_TRANSIENT));
    return *this;
}
Statement& Statement::bindNull(int index) {
    check(db_, sqlite3_bind_null(stmt_, index));
    return *this;
}

bool Statement::step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    // The error is read before the reset, so the reset cannot change the reported code or message;
    // the reset then leaves the statement ready to run again.
    auto error = SqliteError::fromConnection(db_, rc);
    sqlite3_reset(stmt_);
    throw error;
}

void Statement::run() {
    while (step()) {
    }
}

void Statement::reset() {
    sqlite3_reset(stmt_);
    // Clearing bindings sets every parameter back to NULL, so a reused statement keeps no values
    // from its last run.
    sqlite3_clear_bindings(stmt_);
}

bool Statement::isNull(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }
int64_t Statement::integer(int column) const { return sqlite3_column_int64(stmt_, column); }
double Statement::real(int column) const { return sqlite3_column_double(stmt_, column); }
std::string_view Statement::textView(int column) const {
    // The text is fetched before the byte count, so the count is that of the UTF-8 text; a NULL
    // column gives an empty view.
    auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    int n = sqlite3_column_bytes(stmt_, column);
    return p ? std::string_view(p, size_t(n)) : std::string_view();
}
std::string Statement::text(int column) const { return std::string(textView(column)); }
std::span<const uint8_t> Statement::blobView(int column) const {
    auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(stmt_, column));
    int n = sqlite3_column_bytes(stmt_, column);
    // A NULL column and a zero-length blob both give an empty span; isNull tells them apart.
    return p ? std::span<const uint8_t>(p, size_t(n)) : std::span<const uint8_t>();
}
Bytes Statement::blob(int column) const {
    auto view = blobView(column);
    return Bytes(view.begin(), view.end());
}
std::optional<int64_t> Statement::optionalInteger(int column) const {
    if (isNull(column)) return std::nullopt;
    return integer(column);
}
std::optional<Bytes> Statement::optionalBlob(int column) const {
    if (isNull(column)) return std::nullopt;
    return blob(column);
}
int Statement::columnCount() const { return sqlite3_column_count(stmt_); }

} // namespace vivirov::store
