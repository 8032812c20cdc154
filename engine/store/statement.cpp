// Stmt: a statement borrowed from its connection's cache, its bindings,
// steps and columns; and how a statement is told to change data.
#include "store/statement.h"

#include <sqlite3.h>

#include <string>

#include "store/connection.h"

namespace quillora {

// ---------------------------------------------------------------------------
// Stmt

Stmt::Stmt(Connection& conn, std::string_view sql)
    : conn_(&conn), alive_(conn.alive_), stmt_(nullptr), owned_(false) {
  stmt_ = conn.cached_stmt(sql, busy_);
  // A null result with busy_ left alone by the destructor, since owned_ sends it to finalize
  // instead.
  if (!stmt_) {
    // The cached copy is in use further up the stack; take a private one.
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v2(conn.db_, sql.data(), static_cast<int>(sql.size()), &stmt_, &tail);
    if (rc != SQLITE_OK) conn.fail(rc);
    owned_ = true;
  }
  writes_ = statement_writes(sql);
}

Stmt::Stmt(Stmt&& other) noexcept
    : conn_(other.conn_),
      alive_(std::move(other.alive_)),
      stmt_(other.stmt_),
      owned_(other.owned_),
      busy_(other.busy_),
      writes_(other.writes_),
      started_(other.started_) {
  // Makes the source's destructor return at once, so it neither finalizes the statement nor marks
  // the cache entry free while this object uses it.
  other.stmt_ = nullptr;
}

Stmt::~Stmt() {
  if (!stmt_) return;
  if (owned_) {
    sqlite3_finalize(stmt_);  // legal even after the connection closed
  } else if (!alive_.expired()) {
    // Resetting ends the execution, and clearing drops pointers left by the static binds, before
    // the entry is offered again. After the connection has closed, neither the statement nor the
    // flag is touched.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    *busy_ = false;
  }
}

Stmt& Stmt::bind(int idx, int64_t value) {
  int rc = sqlite3_bind_int64(stmt_, idx, value);
  if (rc != SQLITE_OK) conn_->fail(rc);
  return *this;
}

Stmt& Stmt::bind(int idx, std::string_view text) {
  // SQLITE_TRANSIENT has SQLite copy the bytes during the call, so text may die straight
  // afterwards.
  int rc = sqlite3_bind_text64(stmt_, idx, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  if (rc != SQLITE_OK) conn_->fail(rc);
  return *this;
}

Stmt& Stmt::bind_blob(int idx, const void* data, size_t size) {
  // A zero-length blob must still be a blob, not NULL: give SQLite a
  // non-null pointer.
  static const char empty = 0;
  int rc = sqlite3_bind_blob64(stmt_, idx, size ? data : &empty, size, SQLITE_TRANSIENT);
  if (rc != SQLITE_OK) conn_->fail(rc);
  return *this;
}

Stmt& Stmt::bind_static(int idx, std::string_view text) {
  int rc = sqlite3_bind_text64(stmt_, idx, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8);
  if (rc != SQLITE_OK) conn_->fail(rc);
  return *this;
}

Stmt& Stmt::bind_blob_static(int idx, std::string_view bytes) {
  // Must be static: SQLITE_STATIC makes SQLite keep the pointer after this function returns.
  static const char empty = 0;
  int rc = sqlite3_bind_blob64(stmt_, idx, bytes.empty() ? &empty : bytes.data(), bytes.size(), SQLITE_STATIC);
  if (rc != SQLITE_OK) conn_->fail(rc);
  return *this;
}

bool Stmt::step() {
  if (!started_) {
    // Checked on the first step of each execution only; fetching further rows continues the same
    // one.
    if (writes_) conn_->begin_if_needed();
    started_ = true;
  }
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // Ends the failed execution and clears started_, so a later attempt checks for a transaction
  // again.
  sqlite3_reset(stmt_);
  started_ = false;
  conn_->fail(rc);
}

// Leaves the statement stepped, so call reset before binding new values: SQLite refuses a bind
// until then.
void Stmt::run() {
  while (step()) {
  }
}

void Stmt::reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
  started_ = false;
}

int64_t Stmt::col_int(int col) const { return sqlite3_column_int64(stmt_, col); }

std::string_view Stmt::col_text(int col) const {
  // The text must be fetched before its length, since this call may convert the value to UTF-8 and
  // change its byte count. NULL comes back as an empty view; col_is_null tells the two apart.
  const unsigned char* p = sqlite3_column_text(stmt_, col);
  int n = sqlite3_column_bytes(stmt_, col);
  return p ? std::string_view(reinterpret_cast<const char*>(p), static_cast<size_t>(n)) : std::string_view();
}

std::string_view Stmt::col_blob(int col) const {
  const void* p = sqlite3_column_blob(stmt_, col);
  int n = sqlite3_column_bytes(stmt_, col);
  return p ? std::string_view(static_cast<const char*>(p), static_cast<size_t>(n)) : std::string_view();
}

// Ask for the type before reading the value, as SQLite leaves it undefined after a conversion.
bool Stmt::col_is_null(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }
bool Stmt::col_is_blob(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_BLOB; }

}  // namespace quillora
