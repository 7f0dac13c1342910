// The desktop window under a virtual display: the smoke program drives the
// bridge from real pages, and the file dialogs are answered the way a user
// answers them, through the dialog widgets themselves.

#include <gtk/gtk.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tunivo/shell/gtk_dialogs.h"
#include "tunivo/shell/window.h"
#include "utilx/testing/matchers.h"

// Tests the desktop window in two ways: by running the smoke program as a child process and
// judging its exit status, log and screenshot, and by calling the dialogs and the shell inside the
// test process. A dialog call blocks its caller, and widgets belong to the thread that turns the
// GTK loop, so a dialog test uses three threads. WithGtkLoop keeps the main thread in the loop and
// runs the test body on a second one, while a third plays the user through WithChooser, which
// reaches the widgets by way of OnGtk and TestLoop::Run. The shell tests let WindowShell::Run turn
// the loop instead.
extern char** environ;

namespace tunivo::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using utilx::testing::IsErr;

constexpr auto kChildBound = 40s;  // the program's own watchdog fires well before
// Bounds a single wait, such as for an answer from the GTK thread or for a chooser to show, so
// that a stuck step becomes a test failure rather than a hang.
constexpr auto kStepBound = 10s;

struct Child {
  int status = -1;  // exit status, or -1 when it did not exit normally in time
  std::string err;  // what it wrote to standard error
};

// Runs a program to its end (within the bound), its standard output to out.
int RunTool(std::vector<std::string> args, const fs::path& out) {
  // The pointers lead into the strings of args, which is taken by value and so outlives the spawn
  // call; the closing null ends the list as the exec family expects.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  auto until = std::chrono::steady_clock::now() + kChildBound;
  int status = 0;
  pid_t got = 0;
  // waitpid with WNOHANG gives 0 while the child still runs, so the loop polls every 20 ms until
  // the child ends or the bound passes.
  while ((got = waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(20ms);
  // A child still running at the bound is killed and then waited for, as an unreaped child would
  // stay behind as a zombie.
  if (got == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// One pixel of a picture as ImageMagick writes it: "srgb(27,38,54)".
std::string PixelAt(const fs::path& png, int x, int y) {
  fs::path out = fs::path(TUNIVO_WINDOW_OUT) / "window_pixel.txt";
  // For x = 1800 and y = 900 the format reads "%[pixel:p{1800,900}]". A failed conversion gives an
  // empty text, which matches no expected colour.
  if (RunTool({"convert", png.string(), "-format", "%[pixel:p{" + std::to_string(x) + "," + std::to_string(y) + "}]",
               "info:"},
              out) != 0)
    return "";
  std::ifstream in(out);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Puts the program's path and --root in front of the given arguments, sends standard error to a
// file and reads it back once the child has ended. Going through a file means that a chatty child
// cannot block on a full pipe while the parent only polls.
Child RunSmoke(std::vector<std::string> args) {
  args.insert(args.begin(), {TUNIVO_WINDOW_SMOKE, "--root", TUNIVO_WINDOW_PAGES});
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  fs::path errFile = fs::path(TUNIVO_WINDOW_OUT) / "window_smoke.err";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  Child c;
  int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // When the spawn itself fails, status is still -1 and err is empty, so a test that expects 0
  // fails.
  if (rc != 0) return c;
  auto until = std::chrono::steady_clock::now() + kChildBound;
  int status = 0;
  pid_t got = 0;
  while ((got = waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(20ms);
  if (got == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  } else if (WIFEXITED(status)) {
    // Reached on a normal exit only; a child ended by a signal keeps the status -1.
    c.status = WEXITSTATUS(status);
  }
  std::ifstream in(errFile);
  c.err.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return c;
}

// One run of the program on the main test page serves the tests below.
class WindowProgram : public ::testing::Test {
 protected:
  // gtest calls this once ahead of the suite's first test, so both tests read the same run and
  // neither may change it. The pointers are static for that reason and are freed in
  // TearDownTestSuite.
  static void SetUpTestSuite() {
    shot_ = new fs::path(fs::path(TUNIVO_WINDOW_OUT) / "window_shot.png");
    run_ = new Child(RunSmoke({"--page", "index.html", "--shot", shot_->string()}));
  }
  static void TearDownTestSuite() {
    delete run_;
    delete shot_;
  }
  static inline Child* run_ = nullptr;
  static inline fs::path* shot_ = nullptr;
};

TEST_F(WindowProgram, PageCallsThroughTheBridgeAndQuits) {
  EXPECT_EQ(run_->status, 0) << run_->err;
  std::error_code ec;
  EXPECT_GT(fs::file_size(*shot_, ec), 0u) << ec.message();
  // The page leaves its background to the window: the window's colour shows
  // there, not black or the paint of earlier frames.
  EXPECT_EQ(PixelAt(*shot_, 1800, 900), "srgb(27,38,54)");
}

TEST_F(WindowProgram, ForgedMessagesAreDroppedAndLogged) {
  // The page's report (and so the exit status) covers what was carried.
  EXPECT_EQ(run_->status, 0) << run_->err;
  // Each reason has to turn up in the child's log, quotes included, as in: page message dropped
  // reason="wrong token".
  for (const char* reason :
       {"wrong token", "args must be a list", "id must be a text", "not a JSON object", "not a text", "unknown kind"})
    EXPECT_THAT(run_->err, HasSubstr(std::string("page message dropped reason=\"") + reason + "\"")) << reason;
}

TEST(WindowStorage, BrowserStorageSurvivesARestart) {
  fs::path data = fs::path(TUNIVO_WINDOW_OUT) / "window_data";
  fs::remove_all(data);
  // The page counts its runs in local storage and closes the window itself.
  for (int run = 1; run <= 2; ++run) {
    // The data directory was emptied before the loop and is shared by both runs: run 1 has to
    // report a count of 1, and run 2 a count of 2, which it can reach only if the first run's
    // storage was kept.
    Child c = RunSmoke(
        {"--page", "storage.html", "--data", data.string(), "--expect-count", std::to_string(run), "--page-closes"});
    ASSERT_EQ(c.status, 0) << "run " << run << ": " << c.err;
  }
}

// Runs body on a thread of its own while the calling (main) thread turns the
// GTK loop; the loop ends when body returns, or at the bound.
void WithGtkLoop(std::function<void()> body) {
  // A null context means GLib's default one, which is also where TestLoop::Run and
  // ChooserShowingOnMain send their work.
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  bool timedOut = false;
  struct Bound {
    GMainLoop* loop;
    bool* timedOut;
  } bound{loop, &timedOut};
  // These 30 seconds lie above the 20 seconds of DialogTest's context, so a dialog that nobody
  // answers fails with its own error before the loop gives up.
  guint timer = g_timeout_add_seconds(
      30,
      [](gpointer p) -> gboolean {
        auto* b = static_cast<Bound*>(p);
        *b->timedOut = true;
        g_main_loop_quit(b->loop);
        return G_SOURCE_REMOVE;
      },
      &bound);
  std::jthread t([&] {
    body();
    // While the loop runs, its thread owns the default context, so the quit is queued there and
    // handled in turn with the loop's other work.
    g_main_context_invoke(
        nullptr,
        [](gpointer l) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(l));
          return G_SOURCE_REMOVE;
        },
        loop);
  });
  g_main_loop_run(loop);
  // On a timeout the callback has already removed its source by returning G_SOURCE_REMOVE, and
  // GLib complains about removing an unknown source. The timer is therefore removed only when body
  // ended first.
  if (!timedOut) g_source_remove(timer);
  ASSERT_FALSE(timedOut) << "the test did not end";
  t.join();
  g_main_loop_unref(loop);
}

// Stands in for the window towards GtkDialogs: it posts work to GLib's default context, offers a
// plain toplevel as the dialogs' parent, and can be ended by a test with End to play the closing
// of the window.
class TestLoop : public UiLoop {
 public:
  TestLoop() : parent_(gtk_window_new(GTK_WINDOW_TOPLEVEL)) {}
  ~TestLoop() override {
    if (parent_) gtk_widget_destroy(parent_);
  }
  bool Post(std::function<void()> fn) override {
    // Once End has closed the channel, new work is refused and the false tells the caller that fn
    // will not run.
    if (ended_.IsClosed()) return false;
    Run(std::move(fn));
    return true;
  }
  // As Post, also after the end.
  void Run(std::function<void()> fn) {
    // The function moves to the heap because it has to outlive this call when it is queued. The
    // destroy notify deletes it, so the callback itself must not.
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
          (*static_cast<std::function<void()>*>(p))();
          return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(fn)), [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
  }
  utilx::Chan<int> Ended() override { return ended_; }
  GtkWindow* Parent() override { return parent_ ? GTK_WINDOW(parent_) : nullptr; }
  // As the window's end: GTK thread only.
  void End() {
    // The channel closes before the parent goes, so Post already refuses by the time the widget is
    // destroyed. Exchanging parent_ for null makes Parent answer null from then on and keeps the
    // destructor from destroying the widget a second time.
    ended_.Close();
    gtk_widget_destroy(std::exchange(parent_, nullptr));
  }

 private:
  GtkWidget* parent_;
  utilx::Chan<int> ended_{1};
};

// Runs fn on the GTK thread and waits for it.
template <class F>
auto OnGtk(TestLoop& ui, F fn) -> decltype(fn()) {
  using R = decltype(fn());
  // The result travels back through a channel with room for one value. It goes by ui.Run and not
  // ui.Post, so a test can still look at the widgets after End. When no answer comes within the
  // bound, the test fails and the caller gets R{}, which is false for a bool.
  utilx::Chan<R> out(1);
  ui.Run([&] { out.TrySend(fn()); });
  auto r = out.RecvFor(kStepBound);
  if (!r) ADD_FAILURE() << "the GTK thread did not answer";
  return r.value_or(R{});
}

// Takes over a string that GTK allocated for the caller: it is copied and then freed with g_free.
// A null becomes an empty text.
std::string TakeString(char* s) {
  std::string out = s ? s : "";
  g_free(s);
  return out;
}

// Goes through the application's toplevels for a file chooser that is visible, and gives null when
// there is none. The list is freed but the widgets are not, since the list holds no references to
// them. Call it on the GTK thread.
GtkWidget* VisibleChooser() {
  GtkWidget* found = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* it = all; it; it = it->next)
    if (GTK_IS_FILE_CHOOSER_DIALOG(it->data) && gtk_widget_get_visible(GTK_WIDGET(it->data)))
      found = GTK_WIDGET(it->data);
  g_list_free(all);
  return found;
}

// The chooser's list of files.
GtkTreeView* FileList(GtkWidget* w) {
  // A tree view counts only once it is drawable, that is visible and mapped. One that fails the
  // tests is searched like other containers, depth first, until a match ends the loop.
  if (GTK_IS_TREE_VIEW(w) && gtk_widget_is_drawable(w)) {
    GtkTreeModel* m = gtk_tree_view_get_model(GTK_TREE_VIEW(w));
    // The file list has more columns than the places bar beside it.
    if (m && gtk_tree_model_get_n_columns(m) > 4) return GTK_TREE_VIEW(w);
  }
  if (!GTK_IS_CONTAINER(w)) return nullptr;
  GtkTreeView* found = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(w));
  for (GList* it = children; it && !found; it = it->next) found = FileList(GTK_WIDGET(it->data));
  g_list_free(children);
  return found;
}

// As a user's Ctrl+A in the file list; true once the (background-loaded)
// list offered both files.
bool ChoseEveryFile(GtkWidget* d) {
  // A readiness check that also acts: WithChooser calls it again on each poll, and each call
  // selects whatever is listed by then. With a.csv and b.csv in the folder, one name loaded gives
  // false and another try, two give true.
  GtkTreeView* list = FileList(d);
  if (!list) return false;
  gtk_tree_selection_select_all(gtk_tree_view_get_selection(list));
  GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
  bool both = g_slist_length(names) == 2;
  g_slist_free_full(names, g_free);
  return both;
}

// The chooser has taken its folder: it looks folders up in the background.
bool HasFolder(GtkWidget* d) { return !TakeString(gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(d))).empty(); }

// Waits until the dialog shows (and is ready), then runs fn with it on the
// GTK thread.
template <class F>
void WithChooser(TestLoop& ui, F fn, bool (*ready)(GtkWidget*) = nullptr) {
  // Looking for the dialog, checking it and running fn happen in one call on the GTK thread, so
  // the dialog cannot vanish between the steps. A false answer means not yet, and the next try
  // comes 20 ms later.
  auto until = std::chrono::steady_clock::now() + kStepBound;
  while (std::chrono::steady_clock::now() < until) {
    if (OnGtk(ui, [&] {
          GtkWidget* d = VisibleChooser();
          if (!d || (ready && !ready(d))) return false;
          fn(d);
          return true;
        }))
      return;
    std::this_thread::sleep_for(20ms);
  }
  ADD_FAILURE() << "no file chooser showed";
}

// Works after TestLoop::End too, since OnGtk does not go through Post.
bool ChooserShowing(TestLoop& ui) {
  return OnGtk(ui, [] { return VisibleChooser() != nullptr; });
}

// A filter as the user would meet it: the name shown and the glob patterns behind it, comparable
// as a whole.
struct FilterSeen {
  std::string name;
  std::vector<std::string> patterns;
  bool operator==(const FilterSeen&) const = default;
};

std::vector<FilterSeen> Filters(GtkFileChooser* c) {
  std::vector<FilterSeen> out;
  GSList* list = gtk_file_chooser_list_filters(c);
  for (GSList* it = list; it; it = it->next) {
    // The filter is turned into a variant to get at its patterns, as GTK 3 has no getter for them.
    // The variant holds the name and a list of rules, each a number for the kind and a text.
    GVariant* v = gtk_file_filter_to_gvariant(GTK_FILE_FILTER(it->data));
    const char* name = nullptr;
    GVariantIter* rules = nullptr;
    g_variant_get(v, "(&sa(us))", &name, &rules);
    FilterSeen f{name ? name : "", {}};
    guint32 kind = 0;
    const char* pattern = nullptr;
    // The & in the format borrows the text from the variant instead of copying it. Name and
    // patterns are therefore copied into strings before the variant is released below. Rules of a
    // kind other than 0 are left out, as those are not glob patterns.
    while (g_variant_iter_next(rules, "(u&s)", &kind, &pattern))
      if (kind == 0) f.patterns.emplace_back(pattern);
    g_variant_iter_free(rules);
    g_variant_unref(v);
    out.push_back(std::move(f));
  }
  g_slist_free(list);
  return out;
}

class DialogTest : public ::testing::Test {
 protected:
  // Gives each test a fresh folder with exactly two files, which ChoseEveryFile counts on, and a
  // context that ends after 20 seconds.
  void SetUp() override {
    ASSERT_TRUE(WindowShell::Available()) << "no display";
    ui_ = std::make_shared<TestLoop>();
    dialogs_ = std::make_shared<GtkDialogs>(ui_);
    dir_ = fs::path(TUNIVO_WINDOW_OUT) / "window_dialogs";
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    std::ofstream(dir_ / "a.csv") << "a";
    std::ofstream(dir_ / "b.csv") << "b";
    std::tie(ctx_, stop_) = utilx::WithTimeout(utilx::Context::Background(), 20s);  // a failing test ends too
  }
  void TearDown() override {
    // stop_ is still empty when SetUp stopped at the display check, and calling an empty function
    // would throw.
    if (stop_) stop_();
  }
  utilx::Context ctx_;
  utilx::CancelFunc stop_;
  std::shared_ptr<TestLoop> ui_;
  std::shared_ptr<GtkDialogs> dialogs_;
  fs::path dir_;
};

TEST_F(DialogTest, SaveDialogTakesTheOptionsAndAnswersThePath) {
  DialogOptions o;
  o.Title = "Save records";
  o.DefaultDirectory = dir_.string();
  o.DefaultFilename = "trace.csv";
  // The blank after the semicolon is deliberate input: "*.csv; *.txt" has to arrive as the two
  // patterns "*.csv" and "*.txt", without the blank.
  o.Filters = {{"CSV (*.csv;*.txt)", "*.csv; *.txt"}, {"All", "*"}};
  o.ShowHiddenFiles = true;
  o.CanCreateDirectories = true;
  WithGtkLoop([&] {
    // SaveFile blocks the body's thread until the dialog is answered, so the answer has to come
    // from another thread, started beforehand.
    std::jthread user([&] {
      WithChooser(
          *ui_,
          [&](GtkWidget* d) {
            auto* c = GTK_FILE_CHOOSER(d);
            EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(d)), "Save records");
            EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(d)), ui_->Parent());
            EXPECT_EQ(gtk_file_chooser_get_action(c), GTK_FILE_CHOOSER_ACTION_SAVE);
            EXPECT_EQ(TakeString(gtk_file_chooser_get_current_folder(c)), dir_.string());
            EXPECT_EQ(TakeString(gtk_file_chooser_get_current_name(c)), "trace.csv");
            EXPECT_THAT(Filters(c),
                        ElementsAre(FilterSeen{"CSV (*.csv;*.txt)", {"*.csv", "*.txt"}}, FilterSeen{"All", {"*"}}));
            EXPECT_TRUE(gtk_file_chooser_get_show_hidden(c));
            EXPECT_TRUE(gtk_file_chooser_get_create_folders(c));
            EXPECT_TRUE(gtk_file_chooser_get_do_overwrite_confirmation(c));
            // trace.csv does not exist in the fresh folder, so no overwrite question comes between
            // this response and the answer.
            gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_ACCEPT);
          },
          HasFolder);
    });
    auto path = dialogs_->SaveFile(ctx_, o);
    ASSERT_TRUE(path.has_value()) << path.error().Text();
    EXPECT_EQ(*path, (dir_ / "trace.csv").string());
    EXPECT_FALSE(ChooserShowing(*ui_));
  });
}

TEST_F(DialogTest, OpenManyAnswersEveryChosenFile) {
  DialogOptions o;
  o.DefaultDirectory = dir_.string();
  WithGtkLoop([&] {
    // (std::async, not a jthread: g++ 12 under the sanitizers warns falsely on one here.)
    auto user = std::async(std::launch::async, [&] {
      WithChooser(
          *ui_,
          [](GtkWidget* d) {
            EXPECT_TRUE(gtk_file_chooser_get_select_multiple(GTK_FILE_CHOOSER(d)));
            gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_ACCEPT);
          },
          ChoseEveryFile);
    });
    auto paths = dialogs_->OpenMultipleFiles(ctx_, o);
    ASSERT_TRUE(paths.has_value()) << paths.error().Text();
    // Sorted first, so that the check does not depend on the order in which the chooser lists its
    // selection.
    std::sort(paths->begin(), paths->end());
    EXPECT_THAT(*paths, ElementsAre((dir_ / "a.csv").string(), (dir_ / "b.csv").string()));
  });
}

// Cancelling is not an error: the call has to succeed with an empty path, or with an empty list
// for several files.
TEST_F(DialogTest, ACancelledDialogAnswersNothing) {
  struct Case {
    const char* what;
    std::function<utilx::Result<size_t>(Dialogs&)> ask;  // how many paths came back
    gint response;
  };
  // Brings the single-path calls to the count that the list call gives: an empty path is 0, a path
  // is 1, and an error stays an error.
  auto one = [](utilx::Result<std::string> r) -> utilx::Result<size_t> {
    if (!r) return utilx::Fail(r.error());
    return r->empty() ? 0 : 1;
  };
  const utilx::Context& bg = ctx_;
  const DialogOptions o;
  const std::vector<Case> cases = {
      {"folder, cancel", [&](Dialogs& d) { return one(d.OpenDirectory(bg, o)); }, GTK_RESPONSE_CANCEL},
      {"file, cancel", [&](Dialogs& d) { return one(d.OpenFile(bg, o)); }, GTK_RESPONSE_CANCEL},
      {"file, window closed", [&](Dialogs& d) { return one(d.OpenFile(bg, o)); }, GTK_RESPONSE_DELETE_EVENT},
      {"files, cancel",
       [&](Dialogs& d) -> utilx::Result<size_t> {
         auto r = d.OpenMultipleFiles(bg, o);
         if (!r) return utilx::Fail(r.error());
         return r->size();
       },
       GTK_RESPONSE_CANCEL},
      {"save, cancel", [&](Dialogs& d) { return one(d.SaveFile(bg, o)); }, GTK_RESPONSE_CANCEL},
  };
  WithGtkLoop([&] {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      std::jthread user(
          [&] { WithChooser(*ui_, [&](GtkWidget* d) { gtk_dialog_response(GTK_DIALOG(d), c.response); }); });
      auto n = c.ask(*dialogs_);
      ASSERT_TRUE(n.has_value()) << n.error().Text();
      EXPECT_EQ(*n, 0u);
      // The user's thread is joined before the next case, so that it cannot answer the dialog that
      // the next case opens.
      user.join();
      EXPECT_FALSE(ChooserShowing(*ui_));
    }
  });
}

TEST_F(DialogTest, TheCallersContextEndsTheWaitAndTheDialog) {
  WithGtkLoop([&] {
    auto [ctx, cancel] = utilx::WithTimeout(ctx_, 200ms);
    // Nobody answers this dialog, so only the 200 ms deadline can end the wait; the chooser has to
    // be gone as well once the call returns.
    EXPECT_THAT(dialogs_->OpenFile(ctx, {}), IsErr(utilx::ErrDeadlineExceeded));
    EXPECT_FALSE(ChooserShowing(*ui_));

    auto [gone, stop] = utilx::WithCancel(ctx_);
    // Here the context is cancelled before the call, which has to be reported as ErrCanceled and
    // not as a deadline.
    stop();
    EXPECT_THAT(dialogs_->SaveFile(gone, {}), IsErr(utilx::ErrCanceled));
  });
}

TEST_F(DialogTest, TheWindowsEndEndsTheWait) {
  WithGtkLoop([&] {
    // WithChooser runs its function on the GTK thread, which is where End has to be called.
    std::jthread closer([&] { WithChooser(*ui_, [&](GtkWidget*) { ui_->End(); }); });
    EXPECT_THAT(dialogs_->OpenDirectory(ctx_, {}), IsErr(ErrWindowClosed));
    closer.join();
    EXPECT_FALSE(ChooserShowing(*ui_));
    // With the window already ended there is no closer any more: the call has to refuse by itself.
    EXPECT_THAT(dialogs_->OpenFile(ctx_, {}), IsErr(ErrWindowClosed));
  });
}

// A page that calls "Ask" as soon as it loads.
std::shared_ptr<RequestHandler> AskingPage() {
  // Static because the handler hands out spans into the text, and these are used after this
  // function has returned. The script reads the token from window.__tunivo, as the bridge drops
  // messages with a wrong one.
  static const std::string page =
      "<!doctype html><meta charset=\"utf-8\"><body><script>"
      "window.webkit.messageHandlers.tunivo.postMessage(JSON.stringify("
      "{token: window.__tunivo.token, kind: \"call\", id: \"1\", name: \"Ask\", args: []}));"
      "</script></body>";
  return std::make_shared<AssetHandler>(
      [](std::string_view name) -> std::optional<std::span<const uint8_t>> {
        if (name != "index.html") return std::nullopt;
        return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(page.data()), page.size());
      },
      nullptr);
}

// Runs fn on the main thread's loop and waits for it, within the bound.
bool ChooserShowingOnMain() {
  utilx::Chan<bool> out(1);
  // The function holds its own copy of the channel, so it can still run without harm to this frame
  // when the wait below has already given up.
  auto* fn = new std::function<void()>([out]() mutable { out.TrySend(VisibleChooser() != nullptr); });
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      fn, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
  return out.RecvFor(kStepBound).value_or(false);
}

TEST(WindowShellTest, QuitFromAnotherThreadEndsRunAndTheOpenDialog) {
  ASSERT_TRUE(WindowShell::Available());
  auto shell = WindowShell::Create({});
  ASSERT_TRUE(shell.has_value()) << shell.error().Text();
  auto dialogs = (*shell)->NativeDialogs();
  auto [ctx, stop] = utilx::WithTimeout(utilx::Context::Background(), 30s);

  Bridge bridge;
  utilx::Chan<utilx::Result<std::string>> asked(1);
  // Nobody answers the dialog that the page's call opens, so OpenFile returns only when the shell
  // ends or ctx runs out after 30 seconds.
  bridge.Register("Ask", [&] { asked.TrySend(dialogs->OpenFile(ctx, {})); });
  bridge.Start(nullptr);

  std::atomic<bool> showed{false};
  std::jthread quitter([&] {
    // The 20 seconds stay under the context's 30, so Quit comes before the context can end the
    // dialog. Quit is called even when no dialog was seen, since Run would otherwise not return.
    auto until = std::chrono::steady_clock::now() + 2 * kStepBound;
    while (!showed && std::chrono::steady_clock::now() < until) {
      if (ChooserShowingOnMain()) showed = true;
      else std::this_thread::sleep_for(20ms);
    }
    (*shell)->Quit();
  });
  EXPECT_THAT((*shell)->Run(bridge, AskingPage()), utilx::testing::IsOk());
  quitter.join();
  EXPECT_TRUE(showed) << "the page's dialog never showed";
  // The handler may still be on its way out when Run returns, so its answer is waited for within a
  // bound.
  auto answer = asked.RecvFor(kStepBound);
  ASSERT_TRUE(answer.has_value());
  EXPECT_THAT(*answer, IsErr(ErrWindowClosed));

  // After the end: dialogs refuse at once, answers and events go nowhere.
  EXPECT_THAT(dialogs->SaveFile(ctx, {}), IsErr(ErrWindowClosed));
  bridge.Emit("late", 1);
  bridge.Shutdown();
}

TEST(WindowShellTest, QuitBeforeRunEndsRunAtItsStart) {
  auto shell = WindowShell::Create({});
  ASSERT_TRUE(shell.has_value()) << shell.error().Text();
  Bridge bridge;
  // The temporary thread is joined in the same statement, so Quit is complete before Run begins.
  // The first Run still ends well, and the second is refused because a shell runs once.
  std::jthread([&] { (*shell)->Quit(); }).join();
  EXPECT_THAT((*shell)->Run(bridge, AskingPage()), utilx::testing::IsOk());
  EXPECT_THAT((*shell)->Run(bridge, AskingPage()), utilx::testing::ErrText("window: already run"));
}

}  // namespace
}  // namespace tunivo::shell
