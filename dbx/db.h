#pragma once
// The open SQLite database: a small pool of connections to one file, opened
// on first use, and the statement log.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "dbx/value.h"
#include "utilx/context.h"
#include "utilx/error.h"

struct sqlite3;

namespace dbx {

// The SQL layer's errors, compared by identity.
inline const utilx::Error ErrNoRows = utilx::Error::New("sql: no rows in result set");
inline const utilx::Error ErrTxDone = utilx::Error::New("sql: transaction has already been committed or rolled back");
inline const utilx::Error ErrDBClosed = utilx::Error::New("sql: database is closed");
// Wrapped by every constraint violation (its text is SQLite's message).
inline const utilx::Error ErrConstraint = utilx::Error::New("constraint failed");

// What an executed statement reports.
struct SqlResult {
  int64_t rowsAffected = 0;
  int64_t lastInsertId = 0;
  [[nodiscard]] utilx::Result<int64_t> RowsAffected() const { return rowsAffected; }
};

using RowFn = std::function<utilx::Status(const Row&)>;

// One SQLite connection. Not shared between tasks at the same time.
class Conn {
 public:
  ~Conn();
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  static utilx::Result<std::unique_ptr<Conn>> Open(const std::string& path, bool verbose);

  // Runs one statement; rows, if any, go to onRow. The context's end
  // interrupts a running statement.
  [[nodiscard]] utilx::Result<SqlResult> Run(const utilx::Context& ctx, const std::string& sql,
                                             const std::vector<Value>& binds, const RowFn& onRow = nullptr);

 private:
  Conn(sqlite3* db, bool verbose) : db_(db), verbose_(verbose) {}
  sqlite3* db_;
  bool verbose_;
};

// Where statements run: the open database, or a transaction on it.
class Executor {
 public:
  virtual ~Executor() = default;
  // Runs fn on a connection: the database lends one of its pool, a
  // transaction uses its own.
  virtual utilx::Status Use(const utilx::Context& ctx, const std::function<utilx::Status(Conn&)>& fn) = 0;
  // The open database this runs on.
  virtual std::shared_ptr<class DB> Database() = 0;
  virtual bool InTx() const { return false; }

  // One statement on a connection of this executor.
  [[nodiscard]] utilx::Result<SqlResult> Run(const utilx::Context& ctx, const std::string& sql,
                                             const std::vector<Value>& binds, const RowFn& onRow = nullptr);
};

using IDB = std::shared_ptr<Executor>;

class DB final : public Executor, public std::enable_shared_from_this<DB> {
 public:
  DB(std::string path, bool verbose) : path_(std::move(path)), verbose_(verbose) {}
  ~DB() override;

  [[nodiscard]] utilx::Status Use(const utilx::Context& ctx, const std::function<utilx::Status(Conn&)>& fn) override;
  std::shared_ptr<DB> Database() override { return shared_from_this(); }

  // A connection for the caller's exclusive use (a transaction's), and its
  // return.
  [[nodiscard]] utilx::Result<std::unique_ptr<Conn>> Take();
  void Give(std::unique_ptr<Conn> c);

  // Closes the idle connections; connections in use close when returned.
  // Afterwards every statement fails with ErrDBClosed.
  [[nodiscard]] utilx::Status Close();
  const std::string& Path() const { return path_; }

 private:
  const std::string path_;
  const bool verbose_;
  std::mutex mu_;
  bool closed_ = false;
  std::vector<std::unique_ptr<Conn>> idle_;
};

// Opens the SQLite file at dsn (a plain path). Nothing touches the file
// until the first statement, so a file that cannot be opened fails there.
// With verbose, every statement is written to the statement log with its
// duration. ctx is not used.
std::shared_ptr<DB> OpenSqlite(const utilx::Context& ctx, std::string dsn, bool verbose);

// The statement log's sink, one line at a time without a line break. By
// default it writes to a duplicate of the standard error the process had at
// start, so it stays on the terminal when stderr is redirected later.
using LogWriter = std::function<void(std::string_view line)>;
void SetStatementLogWriter(LogWriter w);  // nullptr restores the default

}  // namespace dbx
