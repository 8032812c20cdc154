// The import job (shared by the window and the tool), the folder walk, and
// quillora-cli's import, map and stats commands, including an import killed
// part-way.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <set>

#include "engine_internals.h"
#include "quillora/json_text.h"
#include "quillora/paths.h"
#include "test_library.h"

using namespace quillora;

namespace {

using Lib = test::Library;

std::string names(const std::vector<ImportItem>& items, const std::string& root) {
  std::string out;
  for (const auto& it : items) out += it.folder + "|" + it.path.substr(root.size() + 1) + "\n";
  return out;
}

using test::run_cli;

// Every book whole (its lines and its record) and no orphaned rows.
void expect_consistent(Lib& lib) {
  {
    // The file itself first: pages lost between the log and the database
    // show up here before any row count could notice.
    Connection& c = get_conn(lib.db);
    Stmt s(c, "PRAGMA integrity_check");
    ASSERT_TRUE(s.step());
    EXPECT_EQ(std::string(s.col_text(0)), "ok");
    s.reset();
  }
  EXPECT_EQ(lib.scalar("SELECT COUNT(*) FROM books b WHERE line_count != "
                       "(SELECT COUNT(*) FROM lines l WHERE l.file_id = b.id)"),
            0);
  EXPECT_EQ(lib.scalar("SELECT COUNT(*) FROM books b WHERE NOT EXISTS "
                       "(SELECT 1 FROM book_clean c WHERE c.file_id = b.id)"),
            0);
  EXPECT_EQ(lib.scalar("SELECT COUNT(*) FROM lines WHERE file_id NOT IN (SELECT id FROM books)"), 0);
  EXPECT_EQ(lib.scalar("SELECT COUNT(*) FROM book_clean WHERE file_id NOT IN (SELECT id FROM books)"), 0);
}

}  // namespace

TEST(FolderWalk, TxtFilesTopDownWithFolders) {
  test::TempDir dir;
  std::string root = dir.file("经部");
  test::write_file(root + "/a.txt", "一");
  test::write_file(root + "/B.TXT", "二");
  test::write_file(root + "/skip.md", "x");
  test::write_file(root + "/易类/c.Txt", "三");
  test::write_file(root + "/易类/深/d.txt", "四");
  auto items = gather_folder_items(root);
  std::string got = names(items, root);
  // Own files first (in listing order), then subdirectories.
  std::set<std::string> top{"经部|a.txt\n", "经部|B.TXT\n"};
  EXPECT_TRUE(top.count(got.substr(0, got.find('\n') + 1)));
  // Folders always with '/', file paths in the system's own separators.
  EXPECT_NE(got.find("经部/易类|" + test::native("易类/c.Txt") + "\n经部/易类/深|" +
                     test::native("易类/深/d.txt") + "\n"),
            std::string::npos)
      << got;
  EXPECT_EQ(items.size(), 4u);
  EXPECT_EQ(gather_folder_items(root, "库")[0].folder, "库/经部");
  EXPECT_TRUE(gather_folder_items(dir.file("nothing-here")).empty());
}

// Links to directories need privileges on Windows; the walk there also
// stops at junctions (reparse points), which a plain user cannot make here.
#ifndef _WIN32
TEST(FolderWalk, FollowsNoLinkSoALoopEnds) {
  test::TempDir dir;
  std::string root = dir.file("集部");
  test::write_file(root + "/a.txt", "一");
  test::write_file(root + "/sub/b.txt", "二");
  std::filesystem::create_directory_symlink(root, root + "/sub/loop");  // back to the top
  std::filesystem::create_directory_symlink(root + "/sub", root + "/again");
  auto items = gather_folder_items(root);
  EXPECT_EQ(names(items, root), "集部|a.txt\n集部/sub|sub/b.txt\n");
}
#endif

TEST(ImportJob, StopRequestKeepsTheBooksWrittenAndEndsWithAReport) {
  Lib lib;
  std::vector<ImportItem> items;
  for (int i = 0; i < 8; ++i) {
    std::string p = lib.dir.file("src/s" + std::to_string(i) + ".txt");
    test::write_file(p, "第" + std::to_string(i) + "卷\n");
    items.push_back({p, ""});
  }
  int asked = 0;
  ImportEvents ev;
  ev.stop_requested = [&] { return ++asked > 3; };  // three files, then stop
  ImportReport r = run_import_job(lib.db, items, ev, 2);
  EXPECT_EQ(r.imported, 3);
  EXPECT_EQ(r.failed, 0);
  EXPECT_EQ(lib.scalar("SELECT COUNT(*) FROM books"), 3);
  EXPECT_EQ(lib.scalar("SELECT COUNT(*) FROM book_clean"), 3);
  // The rest come with the next import; the first three are unchanged.
  r = run_import_job(lib.db, items);
  EXPECT_EQ(r.imported, 5);
  EXPECT_EQ(r.skipped, 3);
  EXPECT_TRUE(r.grams_ready);
}

TEST(ImportJob, ImportsSkipsUnchangedMovesAndReportsFailures) {
  Lib lib;
  std::vector<ImportItem> items;
  for (int i = 0; i < 60; ++i) {
    std::string p = lib.dir.file("src/b" + std::to_string(i) + ".txt");
    test::write_file(p, "第" + std::to_string(i) + "卷\n國\n");
    items.push_back({p, "f"});
  }
  items.push_back({lib.dir.file("src/missing.txt"), "f"});
  items.push_back({lib.dir.file("src"), "f"});

  std::vector<std::string> phases;
  std::vector<int> seen;
  int expected_total = 62;
  ImportEvents ev;
  ev.phase = [&](const std::string& t) { phases.push_back(t); };
  ev.progress = [&](int i, int n, const std::string&) {
    EXPECT_EQ(n, expected_total);
    seen.push_back(i);
  };
  ImportReport r = run_import_job(lib.db, items, ev, 3);
  EXPECT_EQ(r.imported, 60);
  EXPECT_EQ(r.failed, 2);
  EXPECT_EQ(r.skipped, 0);
  ASSERT_EQ(r.failures.size(), 2u);
  EXPECT_EQ(r.failures[0].first, "missing.txt");
  EXPECT_EQ(r.failures[1].first, "src");
  EXPECT_EQ(phases, (std::vector<std::string>{"正在导入…", "正在优化索引（首次可能稍久）…"}));
  ASSERT_EQ(seen.size(), 62u);
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  // Ids follow the given order exactly, as a serial import gives them.
  for (int i = 0; i < 60; ++i)
    EXPECT_EQ(lib.scalar("SELECT id FROM books WHERE name = 'b" + std::to_string(i) + ".txt'"), i + 1);
  expect_consistent(lib);

  // Again, unchanged, to another folder: all skipped and moved. One changed
  // file is read again.
  for (auto& it : items) it.folder = "g";
  test::write_file(items[5].path, "改\n");
  items.resize(60);
  phases.clear();
  expected_total = 10;
  r = run_import_job(lib.db, std::vector<ImportItem>(items.begin(), items.begin() + 10), ev, 2);
  EXPECT_EQ(r.imported, 1);
  EXPECT_EQ(r.skipped, 9);
  EXPECT_EQ(phases.back(), "正在收尾…");
  EXPECT_EQ(lib.scalar("SELECT COUNT(*) FROM books WHERE folder = 'g'"), 10);
  EXPECT_EQ(lib.scalar("SELECT line_count FROM books WHERE name = 'b5.txt'"), 1);
  expect_consistent(lib);
}

TEST(ImportJob, ShortBooksKeepTheirLinesThroughThePipeline) {
  // Texts short enough to live inside a string object once moved with it
  // and left the line views dangling.
  Lib lib;
  std::vector<ImportItem> items;
  const char* bodies[] = {"-國家-\n", "國家-\n", "a\nb\n", "天\r\n地"};
  for (int i = 0; i < 4; ++i) {
    std::string p = lib.dir.file("src/s" + std::to_string(i) + ".txt");
    test::write_file(p, bodies[i]);
    items.push_back({p, ""});
  }
  ImportReport r = run_import_job(lib.db, items, {}, 2);
  EXPECT_EQ(r.imported, 4);
  Connection& c = get_conn(lib.db);
  Stmt s(c, "SELECT group_concat(text, '|') FROM (SELECT text FROM lines ORDER BY file_id, line_no)");
  ASSERT_TRUE(s.step());
  EXPECT_EQ(s.col_text(0), "-國家-|國家-|a|b|天|地");
}

TEST(ImportJob, EndsInOrderWhenEveryPreparedBookExceedsTheMemoryLimit) {
  test::Lowered<size_t> limit(IMPORT_AHEAD_BYTES, 1);
  Lib lib;
  std::vector<ImportItem> items;
  for (int i = 0; i < 40; ++i) {
    std::string p = lib.dir.file("src/m" + std::to_string(i) + ".txt");
    test::write_file(p, std::string(static_cast<size_t>(100 + 37 * i), 'x') + "\n國\n");
    items.push_back({p, ""});
  }
  ImportReport r = run_import_job(lib.db, items, {}, 3);
  EXPECT_EQ(r.imported, 40);
  for (int i = 0; i < 40; ++i)
    EXPECT_EQ(lib.scalar("SELECT id FROM books WHERE name = 'm" + std::to_string(i) + ".txt'"), i + 1);
  expect_consistent(lib);
}

TEST(ImportJob, SamePathTwiceInOneRunIsImportedThenSkipped) {
  Lib lib;
  std::string p = lib.dir.file("src/a.txt");
  test::write_file(p, "一\n");
  ImportReport r = run_import_job(lib.db, {{p, "x"}, {p, "y"}}, {}, 2);
  EXPECT_EQ(r.imported, 1);
  EXPECT_EQ(r.skipped, 1);
  EXPECT_EQ(lib.scalar("SELECT COUNT(*) FROM books WHERE folder = 'y'"), 1);
}

TEST(ImportJob, NeedsAVariantMap) {
  test::TempDir dir;
  std::string db = dir.file("library.db");
  try {
    run_import_job(db, {{dir.file("a.txt"), ""}});
    FAIL();
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), EMPTY_MAP_MESSAGE);
  }
}

TEST(Cli, MapImportAndStatsPrintTheirCounts) {
  Lib lib;
  std::string data = lib.dir.file("data");
  auto [rc, out] = run_cli(data, {"map", lib.dir.file("table.txt")});
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(out, "{\"groups\": 1}\n");

  test::write_file(lib.dir.file("集/甲.txt"), "國风\n");
  test::write_file(lib.dir.file("集/乙/丙.TXT"), "周南\n");
  test::write_file(lib.dir.file("single.txt"), "关雎\n");
  std::tie(rc, out) = run_cli(data, {"import", "--folder", "诗", lib.dir.file("集"), lib.dir.file("single.txt"),
                                     lib.dir.file("nope.txt")});
  EXPECT_EQ(rc, 1);  // a file failed: the others are in, and the status says it
  EXPECT_EQ(out.substr(0, 70).find("{\"imported\": 3, \"failed\": 1, \"skipped\": 0, \"failures\": [[\"nope.txt\", "),
            0u)
      << out;
  EXPECT_EQ(lib.scalar("SELECT COUNT(*) FROM books WHERE folder = '诗/集/乙'"), 1);
  EXPECT_EQ(lib.scalar("SELECT COUNT(*) FROM books WHERE folder = '诗' AND name = 'single.txt'"), 1);

  std::tie(rc, out) = run_cli(data, {"stats"});
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(out.find("{\"books\": 3, \"lines\": 3, \"chars\": 9, \"db_bytes\": "), 0u) << out;

  std::tie(rc, out) = run_cli(lib.dir.file("nomap"), {"import", lib.dir.file("single.txt")});
  EXPECT_EQ(rc, 1);
}

// The unreadable folder is made with the POSIX directory calls.
#ifndef _WIN32
// A folder below root whose path is just longer than the system lets a
// path be, made one level at a time from open directories: no walk can list
// it, whatever the user's rights (the tests run as root, for whom a folder
// without permissions opens all the same). Its path.
std::string make_too_deep(const std::string& root) {
  std::filesystem::create_directories(root);
  int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY);
  const std::string name(200, 'd');
  std::string path = root;
  while (path.size() < PATH_MAX && fd >= 0) {
    mkdirat(fd, name.c_str(), 0755);
    const int next = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
    close(fd);
    fd = next;
    path += "/" + name;
  }
  EXPECT_GE(fd, 0);
  const int book = openat(fd, "深.txt", O_CREAT | O_WRONLY, 0644);
  EXPECT_EQ(write(book, "一", 3), 3);
  close(book);
  close(fd);
  return path;
}

// What the reader must know of an import, listed in the CLI's JSON: books
// decoded with errors, empty files, files that are no text, folders the
// walk could not read; and the books that decoded cleanly are not listed.
TEST(Cli, ImportListsDecodingErrorsEmptyFilesAndUnreadFolders) {
  Lib lib;
  const std::string root = lib.dir.file("书");
  std::string utf8_book;
  for (int i = 0; i < 100; ++i) utf8_book += "關關雎鳩，在河之洲。\n";  // 1,000 characters
  const std::string damaged = root + "/损.txt";
  test::write_file(damaged, utf8_book.substr(0, 155) + "\x80\x81\x82\x83\x84\x85\x86" + utf8_book.substr(155));
  test::write_file(root + "/好.txt", utf8_book);
  const std::string empty = root + "/空.txt";
  test::write_file(empty, "");
  test::write_file(root + "/程序.txt", std::string("\x7F" "ELF\x02\x01\x01\0\0\0\0\0\0\0\0\0\x03\0\x3E\0", 20));
  std::string wide;  // 天地 CR LF, twelve times, UTF-16 LE without a mark
  for (int i = 0; i < 12; ++i) wide += std::string("\x29\x59\x30\x57\r\0\n\0", 8);
  test::write_file(root + "/宽.txt", wide);
  test::write_file(root + "/乙/gbk.txt", "\xCC\xEC\xB5\xD8\r\n");
  const std::string deep = make_too_deep(root + "/深");

  auto [rc, out] = run_cli(lib.data, {"import", root});
  EXPECT_EQ(rc, 1);  // the program renamed .txt failed
  const std::string json = json::quote(deep);
  EXPECT_EQ(out.substr(out.find("\"failures\"")),
            "\"failures\": [[\"程序.txt\", \"不是文本文件\"]], \"grams_ready\": true, "
            "\"decoded_with_errors\": [{\"path\": \"" + damaged + "\", \"encoding\": \"utf-8(兜底)\", \"replaced\": 7}], "
            "\"empty_files\": [\"" + empty + "\"], "
            "\"unread_folders\": [[" + json + ", \"无法读取文件夹：File name too long\"]]}\n")
      << out;
  EXPECT_EQ(out.find("{\"imported\": 5, \"failed\": 1, \"skipped\": 0, "), 0u) << out;
  Connection& c = get_conn(lib.db);
  Stmt s(c, "SELECT name, encoding FROM books ORDER BY name");
  std::string stored;
  while (s.step()) stored += std::string(s.col_text(0)) + " " + std::string(s.col_text(1)) + "\n";
  s.reset();
  EXPECT_EQ(stored, "gbk.txt gb18030\n好.txt utf-8\n宽.txt utf-16-le\n损.txt utf-8(兜底)\n空.txt utf-8\n");
  // The deep levels go with rm, which walks them from open directories.
  EXPECT_EQ(std::system(("rm -rf " + test::shell_quote(root + "/深")).c_str()), 0);
}
#endif

// File and folder names travel as UTF-8 from the walk to the stored rows
// and back to the file system: a library in a Chinese folder with a space,
// books under such a folder, found again as unchanged, searched in both
// modes, and the command-line tool given the same names.
TEST(ChineseNames, ImportSkipAndSearchThroughNamesWithSpaces) {
  test::TempDir dir;
  const std::string data = dir.file("书 库");
  const std::string db = data + "/library.db";
  test::write_file(dir.file("字 表.txt"), "国 國\n");
  build_norm_into(get_conn(db), dir.file("字 表.txt"));
  const std::string book = dir.file("唐 詩/五 言/春 曉.txt");
  test::write_file(book, "春眠不覺曉，\n處處聞啼鳥。\n");

  const std::vector<ImportItem> items = gather_folder_items(dir.file("唐 詩"));
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].path, book);
  EXPECT_EQ(items[0].folder, "唐 詩/五 言");
  ImportReport r = run_import_job(db, items);
  EXPECT_EQ(r.imported, 1);
  EXPECT_TRUE(r.grams_ready);
  EXPECT_TRUE(std::filesystem::exists(to_path(data + "/library_grams.db")));
  Connection& c = get_conn(db);
  EXPECT_EQ(book_fingerprint(c, book), file_stamp(book));
  EXPECT_EQ(run_import_job(db, items).skipped, 1);

  for (bool light : {false, true}) {
    set_clean_cache_limit(light ? std::optional<int64_t>(0) : std::nullopt);
    SearchResult found = search(get_conn(db), load_charmap(get_conn(db)), "處處聞");
    ASSERT_EQ(found.total, 1) << light;
    EXPECT_EQ(found.hits[0].name, "春 曉.txt");
    EXPECT_EQ(found.hits[0].folder, "唐 詩/五 言");
  }
  set_clean_cache_limit(std::nullopt);
  close_thread_conn(db);

  auto [rc, out] = run_cli(data, {"search", "春眠"});
  EXPECT_EQ(rc, 0);
  EXPECT_NE(out.find("\"name\": \"春 曉.txt\""), std::string::npos) << out;
}

// A child process that can be killed at a chosen point needs fork().
#ifndef _WIN32
TEST(Cli, KilledImportLeavesEveryBookWholeOrAbsent) {
  Lib lib;
  for (int i = 0; i < 400; ++i) {
    std::string body;
    for (int k = 0; k < 200; ++k) body += "天地玄黄，宇宙洪荒。第" + std::to_string(i) + "卷\n";
    test::write_file(lib.dir.file("src/b" + std::to_string(1000 + i) + ".txt"), body);
  }
  int pipefd[2];
  ASSERT_EQ(pipe(pipefd), 0);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(pipefd[1], 2);
    close(pipefd[0]);
    int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 1);
    std::string data = lib.dir.file("data"), src = lib.dir.file("src");
    execl(QUILLORA_CLI, QUILLORA_CLI, "--data", data.c_str(), "import", src.c_str(), (char*)nullptr);
    _exit(127);
  }
  close(pipefd[1]);
  std::string seen;
  char buf[512];
  ssize_t n;
  while (seen.find("（101/") == std::string::npos && (n = read(pipefd[0], buf, sizeof buf)) > 0) seen.append(buf, n);
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  close(pipefd[0]);
  ASSERT_TRUE(WIFSIGNALED(status)) << "import finished before it could be killed";

  int64_t books = lib.scalar("SELECT COUNT(*) FROM books");
  EXPECT_GE(books, 100);
  EXPECT_LT(books, 400);
  expect_consistent(lib);

  // The next run completes the library: unchanged books are skipped.
  ImportReport r = run_import_job(lib.db, gather_folder_items(lib.dir.file("src")));
  EXPECT_EQ(r.skipped, books);
  EXPECT_EQ(r.imported + r.skipped, 400);
  expect_consistent(lib);
}
#endif
