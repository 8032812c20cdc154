// Reading stored lines back one at a time.
#include <gtest/gtest.h>

#include "engine_internals.h"
#include "quillora/stored_lines.h"
#include "test_library.h"

using namespace quillora;

TEST(LineReader, ReadsLinesOfAnyBookAndEmptyForMissingOnes) {
  test::Library lib;
  const int64_t a = lib.import("a.txt", "天地玄黃\n宇宙洪荒\n𠀀日月\n");
  const int64_t b = lib.import("b.txt", "甲\n");
  Connection& conn = get_conn(lib.db);
  LineReader reader(conn);
  EXPECT_EQ(reader.text(a, 1), "宇宙洪荒");
  EXPECT_EQ(reader.text(b, 0), "甲");
  EXPECT_EQ(reader.text(a, 2), "𠀀日月");
  EXPECT_EQ(reader.text(a, 3), "");
  EXPECT_EQ(reader.text(b + 100, 0), "");
  EXPECT_EQ(reader.text(a, 0), "天地玄黃");
  // The book goes while the reader lives: its lines read as empty.
  remove_book(conn, a, true);
  EXPECT_EQ(reader.text(a, 0), "");
  EXPECT_EQ(reader.text(b, 0), "甲");
}

TEST(LineReader, ADamagedLibraryRaisesError) {
  test::Library lib;
  const int64_t a = lib.import("a.txt", "一\n");
  Connection& conn = get_conn(lib.db);
  LineReader reader(conn);
  EXPECT_EQ(reader.text(a, 0), "一");
  conn.exec("DROP TABLE lines");
  EXPECT_THROW(reader.text(a, 0), Error);
}
