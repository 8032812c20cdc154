// quillora-cli under everyday faults: two imports of one folder at once, a
// disk that fills during an import or an index build, a library in a
// folder that cannot be written, and a book name that is not UTF-8.
#include <gtest/gtest.h>

// The faults are set up through a POSIX shell (ulimit, setpriv, chmod, two
// processes started together) and the file names of a POSIX file system.
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "engine_internals.h"
#include "test_library.h"

using namespace quillora;

namespace {

std::string cli() { return QUILLORA_CLI; }

// Books of about 20 KB each, every one different.
std::string book_text(int i) {
  std::string body;
  for (int k = 0; k < 400; ++k) body += "天地玄黃宇宙洪荒第" + std::to_string(i * 1000 + k) + "行\n";
  return body;
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// The command run with its writes limited to blocks of 512 bytes per file,
// as on a disk that fills: past the limit a write fails (the signal that
// would end the process is ignored, as it stays across exec).
std::string limited(const std::string& command, long blocks) {
  return "sh -c " + test::shell_quote("trap '' XFSZ; ulimit -f " + std::to_string(blocks) + "; exec " + command);
}

std::string cli_command(const std::string& data, const std::vector<std::string>& args, const std::string& err) {
  std::string cmd = cli() + " --data " + test::shell_quote(data);
  for (const auto& a : args) cmd += " " + test::shell_quote(a);
  return cmd + " 2>" + test::shell_quote(err);
}

}  // namespace

// Two imports of one folder started together: each sees the books the
// other wrote (no "UNIQUE constraint failed"), both succeed, and every
// book is in the library once.
TEST(CliFaults, TwoImportsOfOneFolderAtOnce) {
  test::Library lib;
  const int n = 120;
  for (int i = 0; i < n; ++i) lib.write_src("卷/b" + std::to_string(i) + ".txt", book_text(i));
  const std::string folder = lib.dir.file("src/卷");
  const std::string one = cli_command(lib.data, {"import", folder}, lib.dir.file("err1"));
  const std::string two = cli_command(lib.data, {"import", folder}, lib.dir.file("err2"));
  const std::string script = "(" + one + " >" + test::shell_quote(lib.dir.file("out1")) + "; echo $? >" +
                             test::shell_quote(lib.dir.file("rc1")) + ") & " + two + " >" +
                             test::shell_quote(lib.dir.file("out2")) + "; echo $? >" +
                             test::shell_quote(lib.dir.file("rc2")) + "; wait";
  test::run_command("sh -c " + test::shell_quote(script));
  for (const char* k : {"1", "2"}) {
    const std::string out = test::read_file(lib.dir.file(std::string("out") + k));
    EXPECT_EQ(test::read_file(lib.dir.file(std::string("rc") + k)), "0\n") << test::read_file(lib.dir.file(std::string("err") + k));
    EXPECT_NE(out.find("\"failed\": 0, "), std::string::npos) << out;
    EXPECT_EQ(out.find("UNIQUE"), std::string::npos) << out;
  }
  EXPECT_EQ(lib.scalar("SELECT COUNT(*) FROM books"), n);
  EXPECT_EQ(lib.scalar("SELECT COUNT(DISTINCT path) FROM books"), n);
  EXPECT_EQ(lib.scalar("SELECT COUNT(*) FROM book_clean"), n);
  EXPECT_EQ(lib.scalar("SELECT COUNT(*) FROM lines"), n * 400);
}

// The disk fills during an import: it stops at the first book that finds
// no room, says so once in Chinese with the folder, keeps the books written
// before, and fails. An index build on a full disk says why and fails.
TEST(CliFaults, DiskFull) {
  test::Library lib;
  const int n = 40;
  std::vector<std::string> files;
  for (int i = 0; i < n; ++i) files.push_back(lib.write_src("b" + std::to_string(i) + ".txt", book_text(i)));
  ASSERT_EQ(run_import_job(lib.db, {{files[0], ""}}).imported, 1);
  close_thread_conn(lib.db);
  const long blocks = static_cast<long>(std::filesystem::file_size(lib.db) / 512) + 400;  // about 200 KB more

  std::vector<std::string> args{"import"};
  args.insert(args.end(), files.begin() + 1, files.end());
  const std::string err_file = lib.dir.file("err");
  auto [status, out] = test::run_command(limited(cli_command(lib.data, args, err_file), blocks));
  const std::string err = test::read_file(err_file);
  EXPECT_EQ(status, 1) << out << err;
  EXPECT_EQ(count(out, "磁盘空间不足，无法写入 " + lib.data), 1u) << out;
  EXPECT_NE(err.find("导入已停止：磁盘空间不足，无法写入 " + lib.data), std::string::npos) << err;
  EXPECT_NE(err.find("其余"), std::string::npos) << err;
  const int64_t books = lib.scalar("SELECT COUNT(*) FROM books");
  EXPECT_GT(books, 1);
  EXPECT_LT(books, n);
  EXPECT_EQ(lib.scalar("SELECT COUNT(*) FROM book_clean"), books);
  EXPECT_EQ(lib.scalar("SELECT COUNT(*) FROM lines"), books * 400);
  close_thread_conn(lib.db);

  // The index: its file cannot grow past its first page.
  std::filesystem::remove(lib.grams_db);
  std::filesystem::remove(lib.grams_db + "-wal");
  std::filesystem::remove(lib.grams_db + "-shm");
  auto [gstatus, gout] = test::run_command(limited(cli_command(lib.data, {"grams", "build"}, err_file), 80));
  const std::string gerr = test::read_file(err_file);
  EXPECT_EQ(gstatus, 1) << gout << gerr;
  EXPECT_EQ(gout, "{\"ready\": false}\n");
  EXPECT_NE(gerr.find("轻量索引构建失败：磁盘空间不足"), std::string::npos) << gerr;
}

// A library whose folder and files cannot be written (a read-only portable
// folder): stats and search read it as it stands.
TEST(CliFaults, ReadingCommandsOnAReadOnlyLibrary) {
  test::Library lib;
  const auto r = run_import_job(lib.db, {{lib.write_src("a.txt", "床前明月光，\n疑是地上霜。\n"), ""},
                                         {lib.write_src("b.txt", "國破山河在，\n明月照我還。\n"), ""}});
  ASSERT_EQ(r.imported, 2);
  close_thread_conn(lib.db);
  ASSERT_FALSE(std::filesystem::exists(lib.db + "-wal"));
  chmod(lib.db.c_str(), 0444);
  chmod(lib.grams_db.c_str(), 0444);
  chmod(lib.data.c_str(), 0555);
  // Whom no permission stops runs the tool as an ordinary user.
  const std::string as_user = geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
  const std::string err_file = lib.dir.file("err");
  // The error file is written by that user too.
  test::write_file(err_file, "");
  chmod(err_file.c_str(), 0666);
  auto [status, out] = test::run_command(as_user + cli_command(lib.data, {"stats"}, err_file));
  EXPECT_EQ(status, 0) << test::read_file(err_file);
  EXPECT_EQ(out.rfind("{\"books\": 2, \"lines\": 4, ", 0), 0u) << out;
  auto [sstatus, sout] = test::run_command(as_user + cli_command(lib.data, {"search", "明月"}, err_file));
  EXPECT_EQ(sstatus, 0) << test::read_file(err_file);
  EXPECT_EQ(sout.rfind("{\"total\": 2, \"returned\": 2, ", 0), 0u) << sout;
  EXPECT_EQ(count(sout, "\"fid\": "), 2u) << sout;
  chmod(lib.data.c_str(), 0755);
  chmod(lib.db.c_str(), 0644);
  chmod(lib.grams_db.c_str(), 0644);
}

// A book name that is not UTF-8 comes out as U+FFFD in the JSON, which
// stays UTF-8 throughout.
TEST(CliFaults, BookNamesThatAreNotUtf8) {
  test::Library lib;
  const std::string path = lib.write_src("b\xFF\xFE.txt", "床前明月光，\n");
  ASSERT_EQ(run_import_job(lib.db, {{path, ""}}).imported, 1);
  close_thread_conn(lib.db);
  auto [status, out] = test::run_cli(lib.data, {"search", "明月"});
  EXPECT_EQ(status, 0);
  EXPECT_EQ(utf8::valid_prefix(out), out.size()) << out;
  EXPECT_NE(out.find("\"name\": \"b\xEF\xBF\xBD\xEF\xBF\xBD.txt\""), std::string::npos) << out;
}

#endif  // _WIN32
