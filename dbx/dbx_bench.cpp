/*
 * Times two paths through the query layer against a real SQLite file: batched inserts inside a
 * transaction, and a list select by key. Each benchmark call builds its own TempDB, so the table
 * starts empty, and the setup ahead of the state loop is not timed.
 */
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>

#include "dbx/ctxdb.h"

namespace {

struct Row {
  std::string key;
  int64_t n = 0;
  static const dbx::Table<Row>& DbTable() {
    static const auto t = dbx::Table<Row>("rows", "r").Col("key", &Row::key, dbx::PrimaryKey).Col("n", &Row::n);
    return t;
  }
};

struct TempDB {
  TempDB() {
    // mkdtemp overwrites the X characters in place, so this must be a writable array.
    char tmpl[] = "/tmp/dbx_bench_XXXXXX";
    dir = ::mkdtemp(tmpl);
    db = dbx::OpenSqlite(utilx::Context(), dir + "/b.db", false);
    (void)dbx::ToCtxDB(utilx::Context(), db).CreateTable<Row>();
  }
  ~TempDB() {
    (void)db->Close();
    // Comes after Close, so that the idle connections are closed before their file is deleted.
    std::filesystem::remove_all(dir);
  }
  std::string dir;
  std::shared_ptr<dbx::DB> db;
};

// Inserts of 100 rows in one transaction (one file sync per batch).
void BM_InsertBatchInTx(benchmark::State& state) {
  TempDB t;
  // Counts on across iterations because key is the primary key: the first batch writes 0 to 99,
  // the second 100 to 199.
  int64_t next = 0;
  for (auto _ : state) {
    auto s = dbx::ToCtxDB(utilx::Context(), t.db).RunInTx([&](dbx::CtxDB tx) -> utilx::Status {
      for (int i = 0; i < 100; ++i) {
        Row r{std::to_string(next++), i};
        if (auto x = tx.Insert(&r); !x) return utilx::Fail(x.error());
      }
      return utilx::Ok();
    });
    if (!s) state.SkipWithError(s.error().Text().c_str());
  }
  state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_InsertBatchInTx);

// A select by key with an IN list of 15 elements, on a table of 1000 rows.
void BM_SelectIn(benchmark::State& state) {
  TempDB t;
  std::vector<Row> rows;
  for (int i = 0; i < 1000; ++i) rows.push_back(Row{std::to_string(i), i});
  (void)dbx::ToCtxDB(utilx::Context(), t.db).BulkInsert(rows);
  std::vector<std::string> keys;
  // Keys 0, 60, up to 840 all lie within 0 to 999, hence the 15 rows expected below.
  for (int i = 0; i < 15; ++i) keys.push_back(std::to_string(i * 60));
  for (auto _ : state) {
    std::vector<Row> got;
    auto s = dbx::ToCtxDB(utilx::Context(), t.db)
                 .Select()
                 .Model(&got)
                 .Where("key IN (?)", dbx::In(keys))
                 .Scan(utilx::Context());
    if (!s || got.size() != 15) state.SkipWithError("select failed");
  }
}
BENCHMARK(BM_SelectIn);

}  // namespace

BENCHMARK_MAIN();
