/*
 * Tests the query builders, transactions, connection pool and statement log of dbx against real
 * SQLite files. The fixture gives a test its own temporary directory and a database with the items
 * table. Handles come from h(), and passing a transaction's context to h() or keys() makes them
 * work inside that transaction, while the default context reads committed data through the pool.
 * Several tests start a thread inside a transaction body and let its jthread join at the end of
 * the body, so the thread runs while the transaction is still open.
 */
#include "dbx/ctxdb.h"

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "utilx/settings.h"
#include "utilx/testing/matchers.h"
#include "utilx/testing/temp_dir.h"

namespace dbx {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using utilx::Context;
using utilx::testing::ErrText;
using utilx::testing::IsErr;
using utilx::testing::IsOk;

// Stamps show which statement the hook ran for.
std::atomic<int64_t> g_stamp{0};

// The main test record: key is the primary key and name is unique too, so test rows need distinct
// values in both.
struct Item {
  std::string key;
  std::string name;
  int64_t n = 0;
  int64_t stamp = 0;

  static const Table<Item>& DbTable() {
    // Built on the first call and kept for the whole run, so the returned reference stays valid.
    static const auto t = Table<Item>("items", "it")
                              .Col("key", &Item::key, NotNull | PrimaryKey)
                              .Col("name", &Item::name, NotNull | Unique)
                              .Col("n", &Item::n, NotNull)
                              .Col("stamp", &Item::stamp, NotNull);
    return t;
  }
  void BeforeAppendModel(const Context&, QueryKind k) {
    // The stamp changes in the caller's record before the statement is built, whether or not the
    // column is then written. Selects and deletes leave it alone.
    if (k == QueryKind::Insert || k == QueryKind::Update) stamp = ++g_stamp;
  }
};

// A second table that SetUp does not create, so its presence shows how far CreateTable got.
struct Other {
  int64_t id = 0;
  static const Table<Other>& DbTable() {
    static const auto t = Table<Other>("others", "o").Col("id", &Other::id, PrimaryKey);
    return t;
  }
};

// SQLite reserves the prefix "sqlite_": creating this table fails.
struct Reserved {
  int64_t id = 0;
  static const Table<Reserved>& DbTable() {
    static const auto t = Table<Reserved>("sqlite_reserved", "r").Col("id", &Reserved::id);
    return t;
  }
};

// A distinct error, so a test can tell that the body's own failure came back and not one from the
// database.
const utilx::Error ErrBody = utilx::Error::New("body failed");

// db_ is declared after tmp_ and so is destroyed first, before the directory goes.
class DbxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(tmp_.path().empty());
    dir_ = tmp_.path().string();
    // No file is opened yet; the CreateTable below makes the first connection and with it the
    // file.
    db_ = OpenSqlite(ctx_, dir_ + "/t.db", false);
    ASSERT_THAT(h().CreateTable<Item>(), IsOk());
  }
  void TearDown() override { (void)db_->Close(); }
  // If ctx carries a transaction the handle uses it and db_ is ignored.
  CtxDB h(const Context& ctx = Context()) const { return ToCtxDB(ctx, db_); }

  // The name is derived from the key ("a" gives "name-a") to satisfy the unique column. A failed
  // ASSERT here leaves just this helper, and the calling test goes on.
  static void put(const std::string& key, int64_t n, CtxDB on) {
    Item it{key, "name-" + key, n, 0};
    ASSERT_THAT(on.Insert(&it), IsOk());
  }
  // The keys visible through ctx, sorted, so tests can compare them in a fixed order.
  std::vector<std::string> keys(const Context& ctx = Context()) {
    std::vector<Item> all;
    EXPECT_THAT(h(ctx).Select().Model(&all).Order("key").Scan(ctx), IsOk());
    std::vector<std::string> out;
    for (const auto& i : all) out.push_back(i.key);
    return out;
  }

  Context ctx_;
  utilx::testing::TempDir tmp_{"dbx_test"};
  std::string dir_;
  std::shared_ptr<DB> db_;
};

TEST_F(DbxTest, SelectWithConditionsOrderAndInLists) {
  for (auto [k, n] : {std::pair{"a", 3}, {"b", 1}, {"c", 2}}) put(k, n, h());

  std::vector<Item> got;
  // The list expands to the values 1 and 3, which match b (1) and a (3); descending order puts a
  // first.
  ASSERT_THAT(h().Select().Model(&got).Where("n IN (?)", In(std::vector<int64_t>{1, 3})).Order("n DESC").Scan(ctx_),
              IsOk());
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].key, "a");
  EXPECT_EQ(got[1].key, "b");
  EXPECT_EQ(got[1].name, "name-b");

  // An empty list matches no row instead of being a syntax error. got still holds two records from
  // before, so this also shows that a scan clears the list.
  ASSERT_THAT(h().Select().Model(&got).Where("key IN (?)", In(std::vector<std::string>{})).Scan(ctx_), IsOk());
  EXPECT_THAT(got, IsEmpty());

  Item one;
  EXPECT_THAT(h().Select().Model(&one).Where("key = ?", "c").Scan(ctx_), IsOk());
  EXPECT_EQ(one.n, 2);
  EXPECT_THAT(h().Select().Model(&one).Where("key = ?", "zz").Scan(ctx_), IsErr(ErrNoRows));

  // A text that looks like SQL stays a value.
  EXPECT_THAT(h().Select().Model(&one).Where("key = ?", "a' OR '1'='1").Scan(ctx_), IsErr(ErrNoRows));
}

TEST_F(DbxTest, InsertAndReturnAndTheStatementLog) {
  std::vector<std::string> lines;
  std::mutex mu;
  // The writer is global to the process and captures locals, so it has to be reset before this
  // test returns.
  SetStatementLogWriter([&](std::string_view l) {
    std::lock_guard lk(mu);
    lines.emplace_back(l);
  });
  // A second pool on the same file. db_ is not verbose, so its statements add no lines to the
  // count below.
  auto verbose = OpenSqlite(ctx_, dir_ + "/t.db", true);
  auto v = ToCtxDB(ctx_, verbose);

  Item a{"it's", "x", 0, 0};
  // The alias sends the returned rowid into field n. This is the first row of a new table, hence 1
  // in place of the 0 set above.
  ASSERT_THAT(v.InsertAndReturn(&a, "rowid AS n"), IsOk());
  EXPECT_EQ(a.n, 1);  // written back from the inserted row
  for (std::string none : {"", "null", "NULL"}) {
    Item b{"k" + none, "y" + none, 42, 0};
    ASSERT_THAT(v.InsertAndReturn(&b, none), IsOk());
    EXPECT_EQ(b.n, 42);
  }
  // The key repeats but the name is new, so the error must name items.key.
  Item dup{"it's", "z", 0, 0};
  auto failed = v.Insert(&dup);
  EXPECT_THAT(failed, IsErr(ErrConstraint));
  EXPECT_THAT(failed, ErrText("UNIQUE constraint failed: items.key"));
  SetStatementLogWriter(nullptr);
  (void)verbose->Close();

  // One insert with RETURNING, three without and the failed one: 1 + 3 + 1.
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_THAT(lines[0], HasSubstr("INSERT"));
  EXPECT_THAT(lines[0], HasSubstr("ms  INSERT INTO \"items\""));
  // The bound values are written into the logged text, with the quote in it's doubled as in an SQL
  // literal.
  EXPECT_THAT(lines[0], HasSubstr("VALUES ('it''s', 'x', 0, "));
  EXPECT_THAT(lines[0], HasSubstr(" RETURNING rowid AS n"));
  for (int i = 1; i <= 3; ++i) EXPECT_THAT(lines[i], Not(HasSubstr("RETURNING")));
  EXPECT_THAT(lines[4], HasSubstr("UNIQUE constraint failed"));
}

TEST_F(DbxTest, UpsertWritesNamedColumnsOrInsertsEverything) {
  Item first{"a", "one", 1, 0};
  // The update affects 0 rows, so Upsert goes on to insert the record, including the columns that
  // were not named.
  ASSERT_THAT(h().Upsert(&first, {"n"}), IsOk());  // missing row: whole record
  Item stored;
  ASSERT_THAT(h().Select().Model(&stored).Where("key = ?", "a").Scan(ctx_), IsOk());
  EXPECT_EQ(stored.name, "one");
  const int64_t insertStamp = stored.stamp;
  EXPECT_GT(insertStamp, 0);

  // The same value again still counts as an affected row: no insert (which
  // would fail on the primary key).
  Item same{"a", "other", 1, 0};
  ASSERT_THAT(h().Upsert(&same, {"n"}), IsOk());
  Item changed{"a", "other", 9, 0};
  ASSERT_THAT(h().Upsert(&changed, {"n"}), IsOk());
  ASSERT_THAT(h().Select().Model(&stored).Where("key = ?", "a").Scan(ctx_), IsOk());
  EXPECT_EQ(stored.n, 9);
  EXPECT_EQ(stored.name, "one");         // not named: untouched
  EXPECT_EQ(stored.stamp, insertStamp);  // set by the hook, but not named
  // The hook did run for this update, but its new stamp stayed in the record and did not reach the
  // row.
  EXPECT_GT(changed.stamp, insertStamp);
}

TEST_F(DbxTest, CreateTableStopsAtTheFirstFailure) {
  // Other is created, Reserved fails and the call stops there. The items table comes from SetUp,
  // so its presence below says nothing about the third type.
  auto err = h().CreateTable<Other, Reserved, Item>();
  EXPECT_THAT(err, ErrText("object name reserved for internal use: sqlite_reserved"));
  // Maps SQLite's own schema table to a record, so the list of tables can be read with SelectRaw.
  struct Name {
    std::string name;
    static const Table<Name>& DbTable() {
      static const auto t = Table<Name>("sqlite_master", "m").Col("name", &Name::name);
      return t;
    }
  };
  std::vector<Name> tables;
  ASSERT_THAT(h().SelectRaw(&tables, "SELECT name FROM sqlite_master WHERE type = ? ORDER BY name", "table"), IsOk());
  ASSERT_EQ(tables.size(), 2u);
  EXPECT_EQ(tables[0].name, "items");
  EXPECT_EQ(tables[1].name, "others");
}

TEST_F(DbxTest, UpdateDeleteTruncateAndReset) {
  for (auto k : {"a", "b", "c"}) put(k, 1, h());
  // The null pointer gives the builder the table through its type; there is no record to read
  // values from.
  auto up = h().Update(static_cast<Item*>(nullptr))
                .Set("n = ?", 5)
                .Where("key IN (?)", In(std::vector<std::string>{"a", "b"}))
                .Exec(ctx_);
  ASSERT_THAT(up, IsOk());
  // Rows a and b now hold 5 and c still holds 1, which is why the delete below removes two rows.
  EXPECT_EQ(up->rowsAffected, 2);
  auto del = h().Delete(static_cast<Item*>(nullptr)).Where("n = ?", 5).Exec(ctx_);
  ASSERT_THAT(del, IsOk());
  EXPECT_EQ(del->rowsAffected, 2);
  EXPECT_THAT(keys(), ElementsAre("c"));

  // A condition is required, so a forgotten Where cannot empty the table.
  EXPECT_THAT(h().Delete(static_cast<Item*>(nullptr)).Exec(ctx_), IsErr(ErrNoWhere));
  EXPECT_THAT(h().Update(static_cast<Item*>(nullptr)).Set("n = 0").Exec(ctx_), IsErr(ErrNoWhere));

  // Truncate is the explicit way to empty a table and needs no condition.
  ASSERT_THAT(h().Truncate(static_cast<Item*>(nullptr)), IsOk());
  EXPECT_THAT(keys(), IsEmpty());
  put("d", 1, h());
  ASSERT_THAT(h().ResetTable<Item>(), IsOk());
  EXPECT_THAT(keys(), IsEmpty());
}

TEST_F(DbxTest, BulkInsertAndBulkUpdate) {
  std::vector<Item> items{{"a", "na", 1, 0}, {"b", "nb", 2, 0}, {"c", "nc", 3, 0}};
  ASSERT_THAT(h().BulkInsert(items), IsOk());
  EXPECT_THAT(keys(), ElementsAre("a", "b", "c"));
  // Drops c from the list, so the bulk update must leave its row at 3.
  items.pop_back();
  for (auto& i : items) {
    i.n *= 10;
    // Not among the named columns. If it were written, two equal names would also break the unique
    // constraint.
    i.name = "renamed";
  }
  auto r = h().BulkUpdate(items, {"n"});
  ASSERT_THAT(r, IsOk());
  EXPECT_EQ(r->rowsAffected, 2);
  std::vector<Item> got;
  ASSERT_THAT(h().Select().Model(&got).Order("key").Scan(ctx_), IsOk());
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].n, 10);
  EXPECT_EQ(got[1].n, 20);
  EXPECT_EQ(got[2].n, 3);
  EXPECT_EQ(got[0].name, "na");

  std::vector<Item> none;
  // With no records there is no VALUES list to write, so the call reports an error instead of
  // doing nothing.
  EXPECT_THAT(h().BulkInsert(none), IsErr(ErrEmptyInsert));
}

TEST_F(DbxTest, BodyHandleSeesUncommittedRowsOthersDoNot) {
  std::vector<std::string> outside;
  // The reading thread uses the default context, so it takes another connection from the pool and
  // sees the state before the commit.
  ASSERT_THAT(h().RunInTx([&](CtxDB tx) -> utilx::Status {
    put("a", 1, tx);
    // The body's context carries the transaction to any handle made from it.
    EXPECT_THAT(keys(tx.Ctx()), ElementsAre("a"));
    // Joined as the body ends, before the commit, so the read cannot slip past it.
    std::jthread other([&] { outside = keys(); });
    return utilx::Ok();
  }),
              IsOk());
  EXPECT_THAT(outside, IsEmpty());
  EXPECT_THAT(keys(), ElementsAre("a"));
}

TEST_F(DbxTest, NestedRunInTxJoinsAndRollsBackTogether) {
  auto err = h().RunInTx([&](CtxDB outer) -> utilx::Status {
    put("a", 1, outer);
    // The handle is asked for on db_, but the transaction in the context wins. The inner call
    // joins it, and returning its error from the outer body rolls back both rows.
    return ToCtxDB(outer.Ctx(), db_).RunInTx([&](CtxDB inner) -> utilx::Status {
      put("b", 1, inner);
      EXPECT_THAT(keys(inner.Ctx()), ElementsAre("a", "b"));
      return utilx::Fail(ErrBody);
    });
  });
  EXPECT_THAT(err, IsErr(ErrBody));
  EXPECT_THAT(keys(), IsEmpty());
}

TEST_F(DbxTest, RunInNewTxInsideATransactionIsASavepoint) {
  ASSERT_THAT(h().RunInTx([&](CtxDB outer) -> utilx::Status {
    put("a", 1, outer);
    // The error undoes b through the savepoint. It is checked here and not returned, so the outer
    // transaction goes on with a intact.
    EXPECT_THAT(outer.RunInNewTx({},
                                 [&](CtxDB inner) -> utilx::Status {
                                   put("b", 1, inner);
                                   return utilx::Fail(ErrBody);
                                 }),
                IsErr(ErrBody));
    EXPECT_THAT(outer.RunInNewTx({},
                                 [&](CtxDB inner) -> utilx::Status {
                                   // A second savepoint after the first was undone; its row is
                                   // kept and commits with the outer transaction.
                                   put("c", 1, inner);
                                   return utilx::Ok();
                                 }),
                IsOk());
    EXPECT_THAT(keys(outer.Ctx()), ElementsAre("a", "c"));
    return utilx::Ok();
  }),
              IsOk());
  EXPECT_THAT(keys(), ElementsAre("a", "c"));
}

TEST_F(DbxTest, ReadOnlyTransactionAndFinishedHandles) {
  put("a", 1, h());
  std::optional<CtxDB> leaked;
  auto err = h().RunInRoTx([&](CtxDB tx) -> utilx::Status {
    // The copy keeps the executor alive after the transaction has ended, to try a late statement
    // on it.
    leaked = tx;
    EXPECT_THAT(keys(tx.Ctx()), ElementsAre("a"));
    Item b{"b", "nb", 1, 0};
    auto r = tx.Insert(&b);
    if (!r) return utilx::Fail(r.error());
    return utilx::Ok();
  });
  // The refusal comes from SQLite through query_only, which is set on the connection and not
  // checked by the query builders.
  EXPECT_THAT(err, ErrText("attempt to write a readonly database"));
  // The connection goes back to the pool writable.
  put("c", 1, h());
  EXPECT_THAT(keys(), ElementsAre("a", "c"));
  Item x{"x", "nx", 1, 0};
  // Finish took the connection away, so the old handle fails instead of writing outside a
  // transaction.
  EXPECT_THAT(leaked->Insert(&x), IsErr(ErrTxDone));
}

TEST_F(DbxTest, ThrowingBodyRollsBack) {
  // The exception must pass through RunInTx unchanged after the rollback.
  EXPECT_THROW((void)h().RunInTx([&](CtxDB tx) -> utilx::Status {
    put("a", 1, tx);
    throw std::runtime_error("boom");
  }),
               std::runtime_error);
  EXPECT_THAT(keys(), IsEmpty());
  // This insert would be blocked if the thrown body had left the write lock held.
  put("b", 1, h());
  EXPECT_THAT(keys(), ElementsAre("b"));
}

TEST_F(DbxTest, CanceledContextRunsNothing) {
  auto [ctx, cancel] = utilx::WithCancel(ctx_);
  cancel();
  Item a{"a", "na", 1, 0};
  EXPECT_THAT(h(ctx).Insert(&a), IsErr(utilx::ErrCanceled));
  bool ran = false;
  // The context is checked before a connection is taken, so the body is not entered.
  EXPECT_THAT(h(ctx).RunInTx([&](CtxDB) {
    ran = true;
    return utilx::Ok();
  }),
              IsErr(utilx::ErrCanceled));
  EXPECT_FALSE(ran);
  EXPECT_THAT(keys(), IsEmpty());
}

// Writers compete for SQLite's single write lock. BEGIN IMMEDIATE makes them wait their turn
// within the busy timeout, so no transaction should fail.
TEST_F(DbxTest, ConcurrentTransactionsAllCommit) {
  constexpr int kThreads = 4, kEach = 8;
  std::atomic<int> failures{0};
  {
    std::vector<std::jthread> ts;
    for (int t = 0; t < kThreads; ++t)
      ts.emplace_back([&, t] {
        for (int i = 0; i < kEach; ++i) {
          auto s = h().RunInTx([&](CtxDB tx) -> utilx::Status {
            // Keys and names are distinct across threads: t = 2 and i = 3 give "2-3" and "n203".
            Item it{std::to_string(t) + "-" + std::to_string(i), "n" + std::to_string(t * 100 + i), i, 0};
            auto r = tx.Insert(&it);
            if (!r) return utilx::Fail(r.error());
            return utilx::Ok();
          });
          if (!s) ++failures;
        }
      });
  }
  EXPECT_EQ(failures.load(), 0);
  // The inner block has joined its threads, so 4 * 8 = 32 rows must be there.
  EXPECT_EQ(keys().size(), size_t{kThreads * kEach});
}

TEST_F(DbxTest, WriterWaitsForAnotherTransactionOnlyUpToTheBusyBound) {
  utilx::Settings st = utilx::GetSettings();
  // The timeout is read when a connection opens. The one pooled by db_ in SetUp keeps its earlier
  // value, while those of the second pool get 50 ms.
  st.DbBusyTimeout = std::chrono::milliseconds(50);
  utilx::ScopedSettings scoped(st);
  auto other = OpenSqlite(ctx_, dir_ + "/t.db", false);  // connections made now get the short bound
  utilx::Error blocked;
  ASSERT_THAT(h().RunInTx([&](CtxDB tx) -> utilx::Status {
    put("a", 1, tx);
    // Runs while the outer transaction holds the write lock and is joined before the body ends, so
    // the insert must give up rather than outlast it.
    std::jthread t([&] {
      Item b{"b", "nb", 1, 0};
      blocked = utilx::ErrOf(ToCtxDB(ctx_, other).Insert(&b));
    });
    return utilx::Ok();
  }),
              IsOk());
  EXPECT_THAT(blocked, ErrText("database is locked"));
  Item b{"b", "nb", 1, 0};
  EXPECT_THAT(ToCtxDB(ctx_, other).Insert(&b), IsOk());  // free again after the commit
  (void)other->Close();
  EXPECT_THAT(keys(), ElementsAre("a", "b"));
}

// Opening is deferred, so a bad path still yields a usable object and the error appears when the
// first connection is made.
TEST(OpenSqlite, UnopenableFileFailsAtTheFirstStatement) {
  auto db = OpenSqlite(Context(), "/nonexistent-dir/x/t.db", false);
  ASSERT_NE(db, nullptr);
  EXPECT_THAT(ToCtxDB(Context(), db).CreateTable<Item>(), ErrText("unable to open database file"));
  (void)db->Close();
  // After Close the pool answers first, so the error is no longer the one about the path.
  EXPECT_THAT(ToCtxDB(Context(), db).CreateTable<Item>(), IsErr(ErrDBClosed));
}

}  // namespace
}  // namespace dbx
