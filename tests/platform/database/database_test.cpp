/*
 * Exercises Database, the connection wrapper over SQLite, through dbtest helpers. NewCatalogue
 * makes a catalogue, DatabaseAt points at a path, AddFile adds a fileinfo row, and ScalarInt and
 * ScalarText read one value. The tests cover which files Connect accepts and which paths
 * CreateDatabaseFile refuses. They check how each failing call sets Error, ErrorCode and
 * ErrorMessage and how the next good call clears them. They also cover transactions,
 * multi-statement texts, typed inserts and catalogue defaults. Each test works in its own
 * TempFolder.
 */
#include "platform/base/database/database.h"

#include <functional>
#include <string>
#include <sys/stat.h>

#include "tests/platform/database/database_testing.h"
#include "tests/support/testsupport.h"

#include <gtest/gtest.h>

using namespace platform;
using namespace dbtest;
using platform::testing::ReadFile;
using platform::testing::WriteFile;

// --- opening and creating ----------------------------------------------------------------------

TEST(DatabaseConnect, Files_OpenOnlyRealDatabases)
{
    TempFolder folder;
    NewCatalogue(folder, "real.rsd")->Close();
    // garbage.rsd is long enough to hold a database header but holds the wrong bytes, while
    // short.rsd is shorter than any header. Both must be refused.
    WriteFile(folder / "garbage.rsd", std::string(4096, 'x'));
    WriteFile(folder / "short.rsd", "not a database");
    ::mkdir((folder / "folder.rsd").c_str(), 0755);

    struct Case
    {
        const char *name;
        bool expected;
    };
    const Case cases[] = {
        { "missing.rsd", false },
        { "garbage.rsd", false },
        { "short.rsd", false },
        { "folder.rsd", false },
        { "real.rsd", true },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto db = DatabaseAt(folder / c.name);
        // Snapshot of the file before Connect, so the test can check that a failed open leaves the
        // garbage file's bytes untouched.
        const std::string before = Exists(folder / c.name) ? ReadFile(folder / c.name) : "";
        EXPECT_EQ(db->Connect(), c.expected);
        EXPECT_EQ(db->IsConnected(), c.expected);
        // The error flag is the exact opposite of success, and on failure it comes with a nonzero
        // code and a message.
        EXPECT_EQ(db->Error(), !c.expected) << db->ErrorMessage();
        if (!c.expected) {
            EXPECT_NE(db->ErrorCode(), 0);
            EXPECT_FALSE(db->ErrorMessage().empty());
            // Connect creates nothing and changes nothing it cannot open.
            EXPECT_EQ(Exists(folder / c.name), std::string(c.name) != "missing.rsd");
            if (std::string(c.name) == "garbage.rsd") {
                EXPECT_EQ(ReadFile(folder / c.name), before);
            }
        }
    }
}

TEST(DatabaseConnect, NoFile_ReturnsFalseWithError)
{
    // A Database given no path fails both Connect and CreateDatabaseFile with an error set.
    Database db;
    EXPECT_FALSE(db.Connect());
    EXPECT_TRUE(db.Error());
    EXPECT_FALSE(db.CreateDatabaseFile());
    EXPECT_TRUE(db.Error());
}

TEST(DatabaseConnect, ExistingCatalogue_RowsAndWalMode)
{
    TempFolder folder;
    {
        // The catalogue is made and filled inside a block, so the reopen below goes through a
        // separate Database object.
        auto db = NewCatalogue(folder);
        AddFile(*db, "Disk:a", "a");
    }
    auto db = DatabaseAt(folder / "crcData.rsd");
    ASSERT_TRUE(db->Connect()) << db->ErrorMessage();
    EXPECT_EQ(ScalarText(*db, "SELECT name FROM fileinfo"), "a");
    EXPECT_EQ(ScalarText(*db, "PRAGMA journal_mode"), "wal");
    // The journal and sync settings are also in force on a reopened connection, not only on a
    // newly created one.
    EXPECT_EQ(ScalarInt(*db, "PRAGMA synchronous"), 1); // NORMAL
    // The connection's own busy handler waits for another's lock (DatabaseBusy), not SQLite's
    // busy timeout, which would replace it and hold every window still while a thread waits.
    EXPECT_EQ(ScalarInt(*db, "PRAGMA busy_timeout"), 0);
}

TEST(DatabaseCreate, NewPath_FileOnDiskInWalMode)
{
    TempFolder folder;
    auto db = DatabaseAt(folder / "crcData.rsd");
    // CreateDatabaseFile also leaves the connection open, so IsConnected is true right after it.
    ASSERT_TRUE(db->CreateDatabaseFile()) << db->ErrorMessage();
    EXPECT_FALSE(db->Error());
    EXPECT_TRUE(db->IsConnected());
    // On disk at once, before any table exists, with a real header.
    ASSERT_TRUE(Exists(folder / "crcData.rsd"));
    // The first 16 bytes, including the terminating NUL, are SQLite's file header, which shows a
    // real database was written rather than an empty file.
    EXPECT_EQ(ReadFile(folder / "crcData.rsd").substr(0, 16), std::string("SQLite format 3\0", 16));
    EXPECT_EQ(ScalarText(*db, "PRAGMA journal_mode"), "wal");
    EXPECT_EQ(ScalarInt(*db, "PRAGMA synchronous"), 1);
}

TEST(DatabaseCreate, UncreatablePaths_ReturnFalse)
{
    TempFolder folder;
    WriteFile(folder / "plain", "a regular file");
    WriteFile(folder / "taken.rsd", "something else");
    // Tests run as root, which ignores permission bits, so a read-only folder would not do:
    // these places cannot be created by anyone.
    const std::string cases[] = {
        folder / "no such folder/crcData.rsd", // the folder does not exist
        folder / "plain/crcData.rsd", // the "folder" is a regular file
        "/proc/tlm-database-test.rsd", // proc accepts no new files
        folder / "taken.rsd", // the file exists: nothing is replaced
    };
    for (const auto &path : cases) {
        SCOPED_TRACE(path);
        auto db = DatabaseAt(path);
        // Each case fails without connecting. Unlike Connect, CreateDatabaseFile refuses a path
        // that already holds a file.
        EXPECT_FALSE(db->CreateDatabaseFile());
        EXPECT_TRUE(db->Error());
        EXPECT_FALSE(db->ErrorMessage().empty());
        EXPECT_FALSE(db->IsConnected());
    }
    // A failed create writes nothing: /proc gains no entry, and the existing file keeps its
    // content.
    EXPECT_FALSE(Exists("/proc/tlm-database-test.rsd"));
    EXPECT_EQ(ReadFile(folder / "taken.rsd"), "something else");
}

// --- the error flag ------------------------------------------------------------------------------

TEST(DatabaseError, FailedCallThenGoodCall_SetThenCleared)
{
    TempFolder folder;
    auto db = NewCatalogue(folder);
    AddFile(*db, "Disk:a", "a");
    // Table u holds k = 1 under a UNIQUE constraint, so inserting k = 1 again is a constraint
    // failure.
    db->SQLExecute("CREATE TABLE u (k INTEGER UNIQUE)");
    db->SQLExecute("INSERT INTO u VALUES (1)");

    struct Call
    {
        const char *name;
        std::function<void(Database &)> run;
    };
    const Call bad[] = {
        { "SQLExecute syntax", [](Database &d) { d.SQLExecute("NOT A STATEMENT"); } },
        { "SQLExecute unknown table", [](Database &d) { d.SQLExecute("DELETE FROM nothing"); } },
        { "SQLSelect", [](Database &d) { (void)d.SQLSelect("SELECT * FROM nothing"); } },
        { "InsertRecord unknown table",
            [](Database &d) {
                DatabaseRecord r;
                r.Column("name", "x");
                d.InsertRecord("nothing", r);
            } },
        { "InsertRecord constraint",
            [](Database &d) {
                DatabaseRecord r;
                r.IntegerColumn("k", 1);
                d.InsertRecord("u", r);
            } },
    };
    const Call good[] = {
        { "SQLExecute", [](Database &d) { d.SQLExecute("UPDATE fileinfo SET crc = 'X'"); } },
        { "SQLSelect", [](Database &d) { (void)d.SQLSelect("SELECT * FROM fileinfo"); } },
        { "InsertRecord",
            [](Database &d) {
                DatabaseRecord r;
                r.Column("name", "y");
                d.InsertRecord("fileinfo", r);
            } },
        { "Commit", [](Database &d) { d.Commit(); } },
        { "Rollback", [](Database &d) { d.Rollback(); } },
    };
    // Every failing call is followed by every succeeding one, 5 × 5 pairs. Each good call must
    // clear the flag, the code and the message that the bad call set.
    for (const auto &b : bad) {
        for (const auto &g : good) {
            SCOPED_TRACE(std::string(b.name) + " then " + g.name);
            b.run(*db);
            EXPECT_TRUE(db->Error());
            EXPECT_NE(db->ErrorCode(), 0);
            EXPECT_FALSE(db->ErrorMessage().empty());
            g.run(*db);
            EXPECT_FALSE(db->Error()) << db->ErrorMessage();
            EXPECT_EQ(db->ErrorCode(), 0);
            EXPECT_EQ(db->ErrorMessage(), "");
        }
    }
    // The repeated constraint inserts never added a row, so u still holds only its first value.
    EXPECT_EQ(ScalarInt(*db, "SELECT count(*) FROM u"), 1);
}

TEST(DatabaseError, UnconnectedOrClosed_EveryCallSetsErrorWithoutCrash)
{
    TempFolder folder;
    auto closed = NewCatalogue(folder);
    closed->Close();
    // Closing a good connection sets no error and leaves it unconnected.
    EXPECT_FALSE(closed->Error());
    EXPECT_FALSE(closed->IsConnected());
    Database never;

    for (Database *db : { closed.Raw(), &never }) {
        SCOPED_TRACE(db == &never ? "never connected" : "closed");
        db->SQLExecute("SELECT 1");
        EXPECT_TRUE(db->Error());
        EXPECT_FALSE(db->ErrorMessage().empty());
        // Commit cannot clear an error without a connection, unlike the good calls in the previous
        // test.
        db->Commit(); // clears nothing: there is no connection to commit
        EXPECT_TRUE(db->Error());
        EXPECT_EQ(db->SQLSelect("SELECT 1"), nullptr);
        EXPECT_TRUE(db->Error());
        DatabaseRecord r;
        r.Column("name", "x");
        db->InsertRecord("fileinfo", r);
        EXPECT_TRUE(db->Error());
        db->Rollback();
        EXPECT_TRUE(db->Error());
        // LastRowID is 0 when there is no connection.
        EXPECT_EQ(db->LastRowID(), 0);
        db->Close();
        // Close succeeds even when nothing is connected, and it clears the flag set by the calls
        // before it.
        EXPECT_FALSE(db->Error());
    }
}

TEST(DatabaseSelect, FailingStatements_NilAndError)
{
    TempFolder folder;
    auto db = NewCatalogue(folder);
    // Empty and blank texts hold no statement, so they fail like the bad SQL: nil and an error.
    const char *cases[] = {
        "SELEKT * FROM fileinfo",
        "SELECT * FROM nothing",
        "SELECT nocolumn FROM fileinfo",
        "",
        "   ",
    };
    for (const char *sql : cases) {
        SCOPED_TRACE(sql);
        EXPECT_EQ(db->SQLSelect(sql), nullptr);
        EXPECT_TRUE(db->Error());
        EXPECT_FALSE(db->ErrorMessage().empty());
    }
}

// --- transactions --------------------------------------------------------------------------------

TEST(DatabaseTransaction, CommitAndRollbackWithoutTransaction_DoNothing)
{
    TempFolder folder;
    auto db = NewCatalogue(folder);
    // A lone insert outside a transaction commits by itself, so Rollback must not undo it.
    AddFile(*db, "Disk:a", "a"); // autocommit: committed by itself
    db->Rollback();
    EXPECT_FALSE(db->Error()) << db->ErrorMessage();
    db->Commit();
    EXPECT_FALSE(db->Error()) << db->ErrorMessage();
    EXPECT_EQ(ScalarInt(*db, "SELECT count(*) FROM fileinfo"), 1);
}

TEST(DatabaseTransaction, BeginThenCommitOrRollback_EndsIt)
{
    TempFolder folder;
    auto db = NewCatalogue(folder);
    for (bool commit : { true, false }) {
        SCOPED_TRACE(commit ? "commit" : "rollback");
        // Emptying the table first lets each pass start from zero rows, so the second connection's
        // count shows exactly what this pass committed.
        db->SQLExecute("DELETE FROM fileinfo");
        db->SQLExecute("BEGIN TRANSACTION;");
        AddFile(*db, "Disk:a", "a");
        db->SQLExecute("UPDATE fileinfo SET crc = 'NEW'");
        commit ? db->Commit() : db->Rollback();
        EXPECT_FALSE(db->Error()) << db->ErrorMessage();
        // A second connection sees only what was committed.
        auto other = DatabaseAt(folder / "crcData.rsd");
        ASSERT_TRUE(other->Connect());
        EXPECT_EQ(ScalarInt(*other, "SELECT count(*) FROM fileinfo"), commit ? 1 : 0);
        // The transaction is over: a further one can begin.
        db->SQLExecute("BEGIN TRANSACTION;");
        EXPECT_FALSE(db->Error()) << db->ErrorMessage();
        db->Commit();
    }
}

// A transaction begun without a mode holds the write lock from its start, so its first write
// after a read never fails at once on a lock another connection took meanwhile; one begun with a
// mode keeps it.
TEST(DatabaseTransaction, BeginWithoutAMode_TakesTheWriteLockAtOnce)
{
    // Mixed case, a leading comment and a transaction name still count as a begin without a mode,
    // so the other process meets "busy". Only DEFERRED lets it take the lock.
    const struct
    {
        const char *begin;
        const char *other; // what another process's attempt at the write lock then meets
    } cases[] = {
        { "BEGIN TRANSACTION;", "busy" },
        { "begin", "busy" },
        { "/* named */ BEGIN TRANSACTION chain;", "busy" },
        { "BEGIN DEFERRED TRANSACTION;", "locked" },
    };
    TempFolder folder;
    auto db = NewCatalogue(folder);
    platform::testing::OtherProcess other(folder / "crcData.rsd");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.begin);
        db->SQLExecute(c.begin);
        ASSERT_FALSE(db->Error()) << db->ErrorMessage();
        EXPECT_EQ(other.Ask("lock"), c.other);
        db->Rollback();
        EXPECT_FALSE(db->Error()) << db->ErrorMessage();
        // When the other process did get the lock, it must let go before the next case begins.
        if (std::string(c.other) == "locked") {
            EXPECT_EQ(other.Ask("release"), "released");
        }
    }
}

TEST(DatabaseExecute, SeveralStatementsInOneText_AllRun)
{
    TempFolder folder;
    auto db = NewCatalogue(folder);
    // Two statements and a trailing comment line in one text; both inserts run.
    db->SQLExecute("INSERT INTO fileinfo (name) VALUES ('a'); INSERT INTO fileinfo (name) "
                   "VALUES ('b');\n-- done\n");
    EXPECT_FALSE(db->Error()) << db->ErrorMessage();
    EXPECT_EQ(ScalarInt(*db, "SELECT count(*) FROM fileinfo"), 2);
    // The first failure stops the text.
    db->SQLExecute("INSERT INTO fileinfo (name) VALUES ('c'); BAD; INSERT INTO fileinfo (name) "
                   "VALUES ('d');");
    EXPECT_TRUE(db->Error());
    // Only 'c' is added before BAD stops the text, so the count goes from 2 to 3 and 'd' never
    // runs.
    EXPECT_EQ(ScalarInt(*db, "SELECT count(*) FROM fileinfo"), 3);
}

// --- records and fields --------------------------------------------------------------------------

TEST(DatabaseInsert, AllColumnKinds_ReadBackWithTheirTypes)
{
    TempFolder folder;
    auto db = NewCatalogue(folder);
    db->SQLExecute("CREATE TABLE kinds (idx INTEGER PRIMARY KEY, t VARCHAR, i INTEGER, "
                   "b BOOLEAN, f BOOLEAN, d DOUBLE)");
    // Quotes, a semicolon, non-ASCII text and "--" would break a statement built by pasting the
    // value into SQL, so the value must come back byte for byte.
    const std::string text = "It's \"quoted\", ünïcode; -- not a comment";
    DatabaseRecord r;
    r.Column("t", text);
    // This value lies below -2^53, -9007199254740992, so it would change if it passed through a
    // double; the read-back checks that it stays a 64-bit integer.
    r.IntegerColumn("i", -9007199254740993LL);
    r.BooleanColumn("b", true);
    r.BooleanColumn("f", false);
    r.DoubleColumn("d", 2.5);
    db->InsertRecord("kinds", r);
    ASSERT_FALSE(db->Error()) << db->ErrorMessage();
    const int64_t id = db->LastRowID();
    EXPECT_GT(id, 0);

    auto rs = db->SQLSelect("SELECT t, i, b, f, d, typeof(t), typeof(i), typeof(b), typeof(d) "
                            "FROM kinds WHERE idx = "
        + std::to_string(id));
    ASSERT_TRUE(rs);
    ASSERT_FALSE(rs->EOF_());
    EXPECT_EQ(rs->Field("t")->StringValue(), text);
    EXPECT_EQ(std::get<std::string>(rs->Field("t")->Value()), text);
    EXPECT_EQ(rs->Field("i")->IntegerValue(), -9007199254740993LL);
    EXPECT_EQ(std::get<int64_t>(rs->Field("i")->Value()), -9007199254740993LL);
    EXPECT_TRUE(rs->Field("b")->BooleanValue());
    EXPECT_EQ(rs->Field("b")->IntegerValue(), 1); // booleans are stored as 1 and 0
    EXPECT_FALSE(rs->Field("f")->BooleanValue());
    EXPECT_EQ(rs->Field("f")->IntegerValue(), 0);
    EXPECT_EQ(std::get<double>(rs->Field("d")->Value()), 2.5);
    EXPECT_EQ(rs->Field("d")->StringValue(), "2.5");
    // IdxField counts from 1, so indexes 6 to 9 are the typeof columns. typeof(b) being "integer"
    // confirms that booleans are stored as integers.
    EXPECT_EQ(rs->IdxField(6)->StringValue(), "text");
    EXPECT_EQ(rs->IdxField(7)->StringValue(), "integer");
    EXPECT_EQ(rs->IdxField(8)->StringValue(), "integer");
    EXPECT_EQ(rs->IdxField(9)->StringValue(), "real");
}

TEST(DatabaseInsert, CatalogueRow_GetsNextIdxAndLeavesParentNull)
{
    TempFolder folder;
    auto db = NewCatalogue(folder);
    AddFile(*db, "Disk:a", "a");
    AddFile(*db, "Disk:b", "b");
    // Two inserts into an empty table get idx 1 and 2, and LastRowID reports the later one.
    EXPECT_EQ(db->LastRowID(), 2);
    db->Commit(); // as the scan does after each insert; nothing is open
    EXPECT_FALSE(db->Error());
    auto rs = db->SQLSelect("SELECT * FROM fileinfo WHERE fullpath = 'Disk:b';");
    ASSERT_TRUE(rs);
    EXPECT_EQ(rs->Field("idx")->IntegerValue(), 2);
    // AddFile sets only the path and the name, so resource, parentidx and exempt show what the
    // catalogue's insert leaves in the other columns.
    EXPECT_EQ(rs->Field("resource")->StringValue(), "<data>");
    EXPECT_TRUE(rs->Field("parentidx")->IsNull());
    EXPECT_FALSE(rs->Field("exempt")->BooleanValue());
}
