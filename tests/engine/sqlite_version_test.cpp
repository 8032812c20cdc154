// The SQLite linked in: new enough to be past the write-ahead-log reset race
// (fixed in 3.51.3), built for use from several threads, and the same one
// whose header the engine was compiled against.
#include <sqlite3.h>

#include <gtest/gtest.h>

TEST(SqliteVersion, LibraryIsPastTheWalResetRace) {
  EXPECT_GE(sqlite3_libversion_number(), 3051003) << sqlite3_libversion();
}

TEST(SqliteVersion, LibraryIsThreadSafe) {
  EXPECT_NE(sqlite3_threadsafe(), 0);
}

TEST(SqliteVersion, HeaderMatchesLibrary) {
  EXPECT_EQ(sqlite3_libversion_number(), SQLITE_VERSION_NUMBER) << sqlite3_libversion() << " vs " << SQLITE_VERSION;
  EXPECT_STREQ(sqlite3_sourceid(), SQLITE_SOURCE_ID);
}
