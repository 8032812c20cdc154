// A prepared statement of a connection (Stmt), borrowed from the
// connection's cache of statements.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "store/connection.h"

struct sqlite3_stmt;

namespace quillora {

// A prepared statement borrowed from its connection's cache. Parameters are
// numbered from 1, columns from 0. The statement is reset when the Stmt dies.
class Stmt {
 public:
  Stmt(Connection& conn, std::string_view sql);
  ~Stmt();
  Stmt(Stmt&& other) noexcept;
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  Stmt& operator=(Stmt&&) = delete;

  Stmt& bind(int idx, int64_t value);
  Stmt& bind(int idx, int value) { return bind(idx, static_cast<int64_t>(value)); }
  Stmt& bind(int idx, std::string_view text);
  Stmt& bind(int idx, const char* text) { return bind(idx, std::string_view(text)); }
  Stmt& bind_blob(int idx, const void* data, size_t size);
  // As bind and bind_blob, without copying: the caller keeps the bytes alive
  // until the statement has run and been reset.
  Stmt& bind_static(int idx, std::string_view text);
  Stmt& bind_blob_static(int idx, std::string_view bytes);

  // Advances to the next row; false when the statement is done.
  bool step();
  // Runs a statement that returns no rows (or whose rows are not wanted).
  void run();
  // Resets the statement and clears its bindings so it can run again.
  void reset();

  int64_t col_int(int col) const;
  std::string_view col_text(int col) const;  // valid until the next step
  std::string_view col_blob(int col) const;  // valid until the next step
  bool col_is_null(int col) const;
  bool col_is_blob(int col) const;

 private:
  Connection* conn_;
  std::weak_ptr<void> alive_;  // expires when the connection closes
  sqlite3_stmt* stmt_;
  bool owned_;   // not from the cache (the cached one was busy)
  bool* busy_ = nullptr;  // the cache entry's flag, cleared when this Stmt dies
  bool writes_;  // first keyword changes data: begin a transaction first
  bool started_ = false;
};

// Connection::prepare, here where Stmt is whole.
inline Stmt Connection::prepare(std::string_view sql) { return Stmt(*this, sql); }

}  // namespace quillora
