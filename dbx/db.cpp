/*
 * Runs SQL on pooled SQLite connections and logs statements when a pool is verbose. Executor::Run
 * asks Use for a connection and calls Conn::Run on it, which prepares, binds, steps through the
 * rows, finalizes and logs. DB::Use borrows a connection for one call through Take and Give,
 * opening a new one when none is idle. SQLite's error codes become utilx errors, with constraint
 * failures wrapped in ErrConstraint so callers can test for them.
 */
#include "dbx/db.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <ctime>

#include <fmt/format.h>

#include "utilx/settings.h"

namespace dbx {

namespace {

// Taken before main, so a later redirection of stderr (into the crash log)
// does not carry every statement with it.
const int g_startStderr = ::fcntl(2, F_DUPFD_CLOEXEC, 3);

struct LogSink {
  std::mutex mu;
  LogWriter writer;
};
// A function-local static is built on first use, so logging works even during static
// initialization.
LogSink& logSink() {
  static LogSink s;
  return s;
}

void writeLogLine(std::string_view line) {
  auto& s = logSink();
  // Held while the writer runs, which keeps lines whole across threads. The writer must therefore
  // not call SetStatementLogWriter or run a logged statement, as the mutex is not recursive.
  std::lock_guard lk(s.mu);
  if (s.writer) {
    s.writer(line);
    return;
  }
  // Falls back to the current stderr if the early duplicate could not be made.
  int fd = g_startStderr >= 0 ? g_startStderr : 2;
  std::string out(line);
  out.push_back('\n');
  const char* p = out.data();
  size_t left = out.size();
  while (left > 0) {
    // A write may accept just part of the line, so the loop sends the rest. On an error the
    // remainder is dropped, because logging must not fail the statement.
    ssize_t n = ::write(fd, p, left);
    if (n <= 0) break;
    p += n;
    left -= static_cast<size_t>(n);
  }
}

// The first word in upper case: "  select 1" gives "SELECT". Text that starts with no letter gives
// an empty string.
std::string statementKind(std::string_view sql) {
  size_t i = 0;
  while (i < sql.size() && std::isspace(static_cast<unsigned char>(sql[i]))) ++i;
  std::string kind;
  while (i < sql.size() && std::isalpha(static_cast<unsigned char>(sql[i])))
    kind.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(sql[i++]))));
  return kind;
}

void logStatement(std::chrono::steady_clock::duration took, const std::string& sql, const std::vector<Value>& binds,
                  const utilx::Error& err) {
  auto now = std::chrono::system_clock::now();
  std::time_t tt = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  localtime_r(&tt, &tm);
  // The part within the current second: 1723 ms since the epoch would print as 723.
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  double tookMs = std::chrono::duration<double, std::milli>(took).count();
  std::string line = fmt::format("[dbx] {:02}:{:02}:{:02}.{:03} {:<8} {:>9.3f}ms  {}", tm.tm_hour, tm.tm_min, tm.tm_sec,
                                 ms, statementKind(sql), tookMs, InlineForLog(sql, binds));
  if (err) line += "  \t" + err.Text();
  writeLogLine(line);
}

// SQLite calls this during a long statement; a nonzero result aborts it with SQLITE_INTERRUPT.
int interruptWhenDone(void* p) { return static_cast<const utilx::Context*>(p)->Done() ? 1 : 0; }

utilx::Error sqliteError(sqlite3* db, int rc) {
  // db is null when SQLite could not even allocate a handle; the text then comes from the code
  // alone.
  std::string msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  // Extended codes keep the primary code in the low byte: a unique violation is 2067, and 2067 &
  // 0xFF is 19, SQLITE_CONSTRAINT.
  if ((rc & 0xFF) == SQLITE_CONSTRAINT) return utilx::Wrap(ErrConstraint, msg);
  return utilx::Error::New(msg);
}

utilx::Status bindAll(sqlite3_stmt* st, const std::vector<Value>& binds) {
  for (size_t i = 0; i < binds.size(); ++i) {
    // SQLite numbers parameters from 1.
    int idx = static_cast<int>(i) + 1;
    const Value& v = binds[i];
    int rc = SQLITE_OK;
    if (std::holds_alternative<std::monostate>(v)) {
      rc = sqlite3_bind_null(st, idx);
    } else if (const auto* n = std::get_if<int64_t>(&v)) {
      rc = sqlite3_bind_int64(st, idx, *n);
    } else if (const auto* d = std::get_if<double>(&v)) {
      rc = sqlite3_bind_double(st, idx, *d);
    } else {
      const auto& s = std::get<std::string>(v);
      // SQLITE_TRANSIENT makes SQLite copy the text, so it does not depend on the lifetime of
      // binds.
      rc = sqlite3_bind_text64(st, idx, s.data(), s.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    }
    if (rc != SQLITE_OK) return utilx::Fail(sqliteError(sqlite3_db_handle(st), rc));
  }
  return utilx::Ok();
}

Value columnValue(sqlite3_stmt* st, int i) {
  switch (sqlite3_column_type(st, i)) {
    case SQLITE_INTEGER:
      return sqlite3_column_int64(st, i);
    case SQLITE_FLOAT:
      return sqlite3_column_double(st, i);
    case SQLITE_NULL:
      return std::monostate{};
    default: {
      // Text and blobs are both read as bytes with an explicit length, so embedded zeros survive.
      // SQLite returns null for an empty blob, which becomes an empty string.
      const auto* p = static_cast<const char*>(sqlite3_column_blob(st, i));
      int n = sqlite3_column_bytes(st, i);
      return std::string(p ? p : "", p ? static_cast<size_t>(n) : 0);
    }
  }
}

}  // namespace

// An empty writer sends the lines to stderr again.
void SetStatementLogWriter(LogWriter w) {
  auto& s = logSink();
  std::lock_guard lk(s.mu);
  s.writer = std::move(w);
}

Conn::~Conn() { sqlite3_close_v2(db_); }

// NOMUTEX turns off SQLite's own locking on the connection, so two threads must not use one Conn
// at once. The pool lends it to one caller at a time, and a transaction guards it with its mutex.
utilx::Result<std::unique_ptr<Conn>> Conn::Open(const std::string& path, bool verbose) {
  sqlite3* db = nullptr;
  int rc =
      sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    utilx::Error err = sqliteError(db, rc);
    // A failed open usually still leaves a handle that must be closed. The message belongs to that
    // handle, so it is copied first.
    sqlite3_close_v2(db);
    return utilx::Fail(err);
  }
  sqlite3_extended_result_codes(db, 1);
  // Read once per connection: a later change of the setting does not reach connections already
  // open.
  sqlite3_busy_timeout(db, static_cast<int>(utilx::GetSettings().DbBusyTimeout.count()));
  return std::unique_ptr<Conn>(new Conn(db, verbose));
}

utilx::Result<SqlResult> Conn::Run(const utilx::Context& ctx, const std::string& sql, const std::vector<Value>& binds,
                                   const RowFn& onRow) {
  auto start = std::chrono::steady_clock::now();
  utilx::Error err;
  SqlResult res;
  sqlite3_stmt* st = nullptr;
  // The lambda lets the steps return early while the finalize and the log line below still happen.
  [&] {
    if ((err = ctx.Err())) return;
    const char* tail = nullptr;
    // Pass one statement per call: prepare compiles the text up to the end of the first one.
    int rc = sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &st, &tail);
    if (rc != SQLITE_OK) {
      err = sqliteError(db_, rc);
      return;
    }
    if (st == nullptr) return;  // only white space or a comment
    if (auto b = bindAll(st, binds); !b) {
      err = b.error();
      return;
    }
    // Checks for cancellation about every 1000 virtual machine instructions. The handler holds a
    // pointer to this call's ctx, so it has to be removed before Run returns.
    sqlite3_progress_handler(db_, 1000, interruptWhenDone, const_cast<utilx::Context*>(&ctx));
    std::vector<std::string> names;
    for (;;) {
      rc = sqlite3_step(st);
      if (rc == SQLITE_ROW) {
        // Column names are collected once, at the first row, and shared by pointer. A Row is thus
        // valid during its callback, which must copy what it wants to keep.
        if (names.empty()) {
          for (int i = 0, n = sqlite3_column_count(st); i < n; ++i) names.emplace_back(sqlite3_column_name(st, i));
        }
        Row row{&names, {}};
        for (int i = 0, n = sqlite3_column_count(st); i < n; ++i) row.values.push_back(columnValue(st, i));
        if (onRow) {
          if (auto s = onRow(row); !s) {
            // An error from the callback ends the query; the remaining rows are not fetched.
            err = s.error();
            break;
          }
        }
        continue;
      }
      if (rc != SQLITE_DONE) {
        // An interrupt caused by the context is reported as the context's error, so callers see a
        // cancellation and not SQLite's "interrupted".
        if ((rc & 0xFF) == SQLITE_INTERRUPT && ctx.Err()) err = ctx.Err();
        else err = sqliteError(db_, rc);
      }
      break;
    }
    sqlite3_progress_handler(db_, 0, nullptr, nullptr);
    // SQLite keeps the counts of the last write on the connection. Without this check a SELECT
    // would report the rows of an earlier insert.
    if (!err && !sqlite3_stmt_readonly(st)) {
      res.rowsAffected = sqlite3_changes64(db_);
      res.lastInsertId = sqlite3_last_insert_rowid(db_);
    }
  }();
  if (st) sqlite3_finalize(st);
  if (verbose_) logStatement(std::chrono::steady_clock::now() - start, sql, binds, err);
  if (err) return utilx::Fail(err);
  return res;
}

utilx::Result<SqlResult> Executor::Run(const utilx::Context& ctx, const std::string& sql,
                                       const std::vector<Value>& binds, const RowFn& onRow) {
  SqlResult out;
  auto s = Use(ctx, [&](Conn& c) -> utilx::Status {
    auto r = c.Run(ctx, sql, binds, onRow);
    if (!r) return utilx::Fail(r.error());
    out = *r;
    return utilx::Ok();
  });
  if (!s) return utilx::Fail(s.error());
  return out;
}

DB::~DB() = default;

// The connection returned most recently is reused first. Opening a new one happens after the lock
// is released, so a slow open does not hold up other callers.
utilx::Result<std::unique_ptr<Conn>> DB::Take() {
  {
    std::lock_guard lk(mu_);
    if (closed_) return utilx::Fail(ErrDBClosed);
    if (!idle_.empty()) {
      auto c = std::move(idle_.back());
      idle_.pop_back();
      return c;
    }
  }
  return Conn::Open(path_, verbose_);
}

// After Close a connection that was still lent out is closed when it comes back.
void DB::Give(std::unique_ptr<Conn> c) {
  std::lock_guard lk(mu_);
  // A few idle connections are enough for a desktop program; the rest close.
  if (!closed_ && idle_.size() < 2) idle_.push_back(std::move(c));
}

// Two calls may get different connections, so BEGIN and COMMIT must not be sent through here; a
// TxExec keeps one connection for that. If fn throws, the connection is closed instead of
// returning to the pool.
utilx::Status DB::Use(const utilx::Context& ctx, const std::function<utilx::Status(Conn&)>& fn) {
  if (auto e = ctx.Err()) return utilx::Fail(e);
  auto c = Take();
  if (!c) return utilx::Fail(c.error());
  auto s = fn(**c);
  Give(std::move(*c));
  return s;
}

utilx::Status DB::Close() {
  std::vector<std::unique_ptr<Conn>> drop;
  {
    std::lock_guard lk(mu_);
    closed_ = true;
    // Swapped out so that the connections close after the lock is released. Those in use are not
    // touched and finish their work.
    drop.swap(idle_);
  }
  return utilx::Ok();
}

std::shared_ptr<DB> OpenSqlite(const utilx::Context&, std::string dsn, bool verbose) {
  return std::make_shared<DB>(std::move(dsn), verbose);
}

}  // namespace dbx
