// Importing, re-importing, folders and removal of books.
#include <gtest/gtest.h>

#include "engine_internals.h"
#include "test_library.h"

using namespace quillora;

namespace {

// The tests drive importing, removal, folders and reading against a temporary library, checking
// results by querying its tables directly. The fixture's base sets up the library first, because
// conn is initialised from its db, and every import, removal and check in a test then shares that
// one connection. The one-row character map folds 國 into 国, which makes folding visible in the
// cleaned text. Ids start at 1 in each test, so the expected numbers depend on the order of the
// imports.
struct Lib : test::Library {
  Lib() : test::Library("") {}
  Connection& conn = get_conn(db);
  CharMap cmap = CharMap::from_rows({"国國"});

  std::string book(const std::string& name, const std::string& bytes) { return write_src(name, bytes); }
};

}  // namespace

TEST(Import, WritesBookLinesAndCleanRecord) {
  Lib lib;
  std::string p = lib.book("千字文.txt", "天地，玄黄。\r\n\r\n宇宙 國荒\r\n");
  ImportedBook r = import_file(lib.conn, lib.cmap, p, "蒙学/启蒙");
  EXPECT_EQ(r.id, 1);
  EXPECT_EQ(r.line_count, 3);
  // Line by line: 6 characters + 2, 0 + 2, then 5 + 2, so the space and the punctuation count here
  // although the cleaned text drops them.
  EXPECT_EQ(r.char_count, 17);  // CR LF counts two

  Stmt b(lib.conn, "SELECT path, name, folder, size, encoding, line_count, char_count, mtime FROM books");
  ASSERT_TRUE(b.step());
  EXPECT_EQ(b.col_text(0), absolute_path(p));
  EXPECT_EQ(b.col_text(1), "千字文.txt");
  EXPECT_EQ(b.col_text(2), "蒙学/启蒙");
  EXPECT_EQ(b.col_int(3), static_cast<int64_t>(test::read_file(p).size()));
  EXPECT_EQ(b.col_text(4), "utf-8");
  EXPECT_EQ(b.col_int(5), 3);
  EXPECT_EQ(b.col_int(6), 17);
  EXPECT_EQ(b.col_int(7), file_stamp(p)->first);
  b.reset();

  Stmt l(lib.conn, "SELECT id, line_no, text FROM lines ORDER BY line_no");
  std::vector<std::string> lines;
  while (l.step()) {
    // Line numbers start at 0 and row ids at 1; the two run in step only because this is the
    // library's first book.
    EXPECT_EQ(l.col_int(0), l.col_int(1) + 1);
    lines.emplace_back(l.col_text(2));
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"天地，玄黄。", "", "宇宙 國荒"}));

  Stmt c(lib.conn, "SELECT text, offsets, chars FROM book_clean WHERE file_id = 1");
  ASSERT_TRUE(c.step());
  EXPECT_EQ(_unpack_clean(c.col_blob(0), true), "天地玄黄宇宙国荒");
  // Each offset is where a line starts in the cleaned text. The empty second line adds nothing, so
  // it and the third line both start at 4.
  EXPECT_EQ(_offsets_from_bytes(c.col_blob(1)), (std::vector<int32_t>{0, 4, 4}));
  EXPECT_EQ(c.col_text(2), _char_set("天地玄黄宇宙国荒"));
}

TEST(Import, ReimportReplacesAndLineIdsFollowTheLargest) {
  Lib lib;
  std::string a = lib.book("a.txt", "一\n二\n");
  std::string b = lib.book("b.txt", "三\n");
  import_file(lib.conn, lib.cmap, a);
  import_file(lib.conn, lib.cmap, b);  // lines 3
  test::write_file(a, "甲\n乙\n丙\n");
  ImportedBook r = import_file(lib.conn, lib.cmap, a, "x");
  // The old version goes before the id is chosen: book 2 is then the largest left, giving 3. Had
  // a.txt been the newest book, it would have got its own id back.
  EXPECT_EQ(r.id, 3);  // a new id
  EXPECT_EQ(lib.scalar("SELECT COUNT(*) FROM books"), 2);
  EXPECT_EQ(lib.scalar("SELECT COUNT(*) FROM books WHERE path = '" + absolute_path(a) + "'"), 1);
  // The largest line id left is 3, from b.txt, so the three new lines take 4 to 6.
  EXPECT_EQ(lib.scalar("SELECT MIN(id) FROM lines WHERE file_id = 3"), 4);
  EXPECT_EQ(lib.scalar("SELECT COUNT(*) FROM lines"), 4);
  EXPECT_EQ(lib.scalar("SELECT COUNT(*) FROM book_clean"), 2);

  // Removing the book with the largest ids lets the next import reuse them.
  remove_book(lib.conn, 3);
  std::string c = lib.book("c.txt", "丁\n");
  r = import_file(lib.conn, lib.cmap, c);
  EXPECT_EQ(r.id, 3);
  EXPECT_EQ(lib.scalar("SELECT MIN(id) FROM lines WHERE file_id = 3"), 4);
}

// With its books row gone, id 1 is free again while three lines and a clean record still carry it.
// The import has to clear those first, or the new book would show four lines.
TEST(Import, OrphanedRowsUnderAReusedIdDoNotJoinTheNewBook) {
  Lib lib;
  import_file(lib.conn, lib.cmap, lib.book("a.txt", "一\n二\n三\n"));
  lib.conn.exec("DELETE FROM books WHERE id = 1");  // lines and record left behind
  lib.conn.commit();
  ImportedBook r = import_file(lib.conn, lib.cmap, lib.book("b.txt", "甲\n"));
  EXPECT_EQ(r.id, 1);
  EXPECT_EQ(lib.scalar("SELECT COUNT(*) FROM lines WHERE file_id = 1"), 1);
  EXPECT_EQ(lib.text("SELECT text FROM lines WHERE file_id = 1"), "甲");
  EXPECT_EQ(lib.scalar("SELECT COUNT(*) FROM book_clean WHERE file_id = 1"), 1);
}

TEST(Import, EmptyFileAndPunctuationOnlyLines) {
  Lib lib;
  ImportedBook r = import_file(lib.conn, lib.cmap, lib.book("empty.txt", ""));
  EXPECT_EQ(r.line_count, 0);
  EXPECT_EQ(r.char_count, 0);
  EXPECT_EQ(lib.scalar("SELECT COUNT(*) FROM lines"), 0);
  // Even a book without text gets a clean record, with empty fields rather than a missing row.
  Stmt c(lib.conn, "SELECT text, length(offsets), chars FROM book_clean WHERE file_id = 1");
  ASSERT_TRUE(c.step());
  EXPECT_EQ(_unpack_clean(c.col_blob(0), true), "");
  EXPECT_EQ(c.col_int(1), 0);
  EXPECT_EQ(c.col_text(2), "");
  c.reset();

  PreparedBook p = prepare_file(lib.cmap, lib.book("p.txt", "甲乙\n，。\n丙\n！"));
  // A line of punctuation alone cleans to nothing and shares its offset with whatever follows. The
  // last one has nothing after it, so its offset is 3, the length of the cleaned text.
  EXPECT_EQ(p.clean_offsets, (std::vector<int32_t>{0, 2, 2, 3}));
  EXPECT_EQ(p.clean_text, "甲乙丙");

  // With and without a final break: same lines, char counts differ by it.
  PreparedBook with = prepare_file(lib.cmap, lib.book("w.txt", "甲\r\n乙\r\n"));
  PreparedBook without = prepare_file(lib.cmap, lib.book("wo.txt", "甲\r\n乙"));
  EXPECT_EQ(with.lines, without.lines);
  EXPECT_EQ(with.char_count, without.char_count + 2);
}

TEST(Import, FailuresLeaveThePreviousVersionWhole) {
  Lib lib;
  std::string a = lib.book("a.txt", "一\n二\n");
  import_file(lib.conn, lib.cmap, a);
  EXPECT_THROW(import_file(lib.conn, lib.cmap, lib.dir.file("src/missing.txt")), Error);
  EXPECT_THROW(import_file(lib.conn, lib.cmap, lib.dir.file("src")), Error);  // a directory

  // A write that fails half-way (a lines row already holds the next id is
  // impossible by construction; break it with a trigger instead).
  lib.conn.exec("CREATE TEMP TRIGGER boom BEFORE INSERT ON book_clean BEGIN SELECT RAISE(ABORT, 'disk full'); END");
  test::write_file(a, "甲\n");
  EXPECT_THROW(import_file(lib.conn, lib.cmap, a), Error);
  // RAISE(ABORT) undoes only the failing insert and leaves the transaction open, so the import
  // itself must roll back the rest.
  EXPECT_FALSE(lib.conn.in_transaction());
  lib.conn.exec("DROP TRIGGER boom");
  EXPECT_EQ(lib.scalar("SELECT COUNT(*) FROM books"), 1);
  EXPECT_EQ(lib.text("SELECT group_concat(text, '|') FROM lines WHERE file_id = 1"), "一|二");
  EXPECT_EQ(lib.scalar("SELECT COUNT(*) FROM book_clean WHERE file_id = 1"), 1);
}

TEST(Folders, FingerprintsMovesAndHandMadeFolders) {
  Lib lib;
  std::string a = lib.book("a.txt", "一\n");
  EXPECT_EQ(book_fingerprint(lib.conn, a), std::nullopt);
  EXPECT_FALSE(update_folder(lib.conn, a, "x"));
  import_file(lib.conn, lib.cmap, a, "x");
  EXPECT_EQ(book_fingerprint(lib.conn, a), file_stamp(a));
  // Another spelling of the path is another book (no file there).
  EXPECT_EQ(book_fingerprint(lib.conn, lib.dir.file("src/A.txt")), std::nullopt);
  // The result tells whether a row changed: false for an unknown path and also for a folder the
  // book already has.
  EXPECT_FALSE(update_folder(lib.conn, a, "x"));
  EXPECT_TRUE(update_folder(lib.conn, a, "y/z"));
  EXPECT_TRUE(lib.conn.in_transaction());  // the caller commits
  lib.conn.commit();
  EXPECT_EQ(lib.text("SELECT folder FROM books"), "y/z");

  EXPECT_TRUE(create_dir(lib.conn, "经部/易类"));
  EXPECT_TRUE(create_dir(lib.conn, "经部/易类"));
  EXPECT_TRUE(create_dir(lib.conn, "史部/"));
  EXPECT_EQ(lib.text("SELECT name FROM dirs WHERE path = '史部/'"), "史部");
  // Creating the same folder twice leaves one entry. The list is sorted by path, not by creation.
  EXPECT_EQ(list_dirs(lib.conn), (std::vector<std::string>{"史部/", "经部/易类"}));
  // Unlike update_folder, create_dir commits its own work.
  EXPECT_FALSE(lib.conn.in_transaction());
}

TEST(Reading, NameAndLinesInLineOrder) {
  Lib lib;
  const int64_t a = import_file(lib.conn, lib.cmap, lib.book("论语.txt", "学而\n\n\xF0\xA0\x80\x80为政\n")).id;
  const int64_t empty = import_file(lib.conn, lib.cmap, lib.book("空.txt", "")).id;
  EXPECT_EQ(book_name(lib.conn, a), "论语.txt");
  std::optional<BookText> book = read_book(lib.conn, a);
  ASSERT_TRUE(book);
  EXPECT_EQ(book->name, "论语.txt");
  EXPECT_EQ(book->lines, (std::vector<std::string>{"学而", "", "\xF0\xA0\x80\x80为政"}));

  // The order is the lines' numbers, not the order the rows were written.
  lib.conn.exec("UPDATE lines SET line_no = 2 - line_no WHERE file_id = " + std::to_string(a));
  lib.conn.commit();
  EXPECT_EQ(read_book(lib.conn, a)->lines, (std::vector<std::string>{"\xF0\xA0\x80\x80为政", "", "学而"}));

  // A book without lines is still a book; an id without a book row is no
  // book, whatever lines are left under it.
  ASSERT_TRUE(read_book(lib.conn, empty));
  EXPECT_EQ(read_book(lib.conn, empty)->name, "空.txt");
  EXPECT_TRUE(read_book(lib.conn, empty)->lines.empty());
  lib.conn.exec("DELETE FROM books WHERE id = " + std::to_string(a));
  lib.conn.commit();
  EXPECT_EQ(book_name(lib.conn, a), std::nullopt);
  EXPECT_EQ(read_book(lib.conn, a), std::nullopt);
  EXPECT_EQ(read_book(lib.conn, 999), std::nullopt);
}
