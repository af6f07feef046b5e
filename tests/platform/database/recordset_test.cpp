/*
 * Exercises the record sets and fields that Database::SQLSelect returns, each test on a fresh
 * catalogue made in a temporary folder by the shared test helpers. The field tests fix how NULL,
 * text and real values read as strings, integers and booleans, both as stored and as changed by
 * SetStringValue before any Update. The record set tests cover stepping from BOF to EOF,
 * RecordCount over the whole result, and sets that keep working across inserts, commits, statement
 * churn and a closed connection. They also cover the Edit, field change, Update sequence, which
 * writes back one row or sets the database error when no single table row stands behind the
 * current one. A last test reads a million rows through one set and bounds how much resident
 * memory grows meanwhile.
 */
#include "platform/base/database/database.h"

#include <cstdio>
#include <limits>
#include <stdexcept>
#include <string>
#include <unistd.h>

#include "platform/base/runtime/exceptions.h"
#include "tests/platform/database/database_testing.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

using namespace platform;
using namespace dbtest;

namespace {

// Reads the second number of /proc/self/statm, the resident size in pages, and scales it by the
// page size, so 1000 pages of 4096 bytes give 4096000; it gives -1 when the file cannot be opened
// or fewer than two numbers are read, which the caller's ASSERT_GT turns into a failure.
int64_t ResidentBytes()
{
    long pages = 0, resident = 0;
    FILE *f = std::fopen("/proc/self/statm", "r");
    if (!f)
        return -1;
    // fscanf returns how many conversions succeeded, so only 2 means the resident count was
    // actually read.
    const int n = std::fscanf(f, "%ld %ld", &pages, &resident);
    std::fclose(f);
    return n == 2 ? int64_t(resident) * sysconf(_SC_PAGESIZE) : -1;
}

/// A record set on the one fileinfo row, whose crc holds `text`.
Ref<RecordSet> EditedCrc(Database &db, const std::string &text)
{
    // Clearing the table first leaves the new row as the only one, so the select below is
    // positioned on exactly the text just written and earlier calls leave nothing behind.
    db.SQLExecute("DELETE FROM fileinfo");
    DatabaseRecord r;
    r.Column("crc", text);
    db.InsertRecord("fileinfo", r);
    // A null set or one already at EOF means the insert or the select failed, and the thrown
    // message carries the database's own error text to show why.
    auto rs = db.SQLSelect("SELECT crc FROM fileinfo");
    if (!rs || rs->EOF_())
        throw std::runtime_error("no row: " + db.ErrorMessage());
    return rs;
}

} // namespace

// Only fullpath is given, so crc, exempt and parentidx are expected to be NULL alongside the
// literal NULL column, and every reader must give its empty value rather than fail.
TEST(DatabaseField, NullColumn_ReadsEmptyZeroFalse)
{
    TempFolder folder;
    auto db = NewCatalogue(folder);
    DatabaseRecord r;
    r.Column("fullpath", "Disk:folder:");
    db->InsertRecord("fileinfo", r);
    auto rs = db->SQLSelect("SELECT crc, exempt, parentidx, NULL AS unset FROM fileinfo");
    ASSERT_TRUE(rs);
    ASSERT_FALSE(rs->EOF_());
    // Field indexes are one-based, so the loop runs from 1 up to FieldCount inclusive.
    for (int i = 1; i <= rs->FieldCount(); ++i) {
        auto f = rs->IdxField(i);
        SCOPED_TRACE(f->Name());
        EXPECT_TRUE(f->IsNull());
        EXPECT_EQ(f->StringValue(), "");
        EXPECT_EQ(f->IntegerValue(), 0);
        EXPECT_FALSE(f->BooleanValue());
        EXPECT_TRUE(std::holds_alternative<std::nullptr_t>(f->Value()));
    }
}

TEST(DatabaseField, BooleanReadings_TextAndNumbers)
{
    TempFolder folder;
    auto db = NewCatalogue(folder);
    struct Case
    {
        const char *literal;
        bool expected;
    };
    // Apart from the words, a text is true when the number it begins with is not zero.
    const Case cases[] = {
        { "1", true },
        { "0", false },
        { "'1'", true },
        { "'0'", false },
        { "2", true },
        { "-1", true },
        { "0.0", false },
        { "0.5", true },
        { "'True'", true },
        { "'false'", false },
        { "''", false },
        { "NULL", false },
        { "' FALSE '", false },
        { "'true enough'", false },
        { "'0.5'", true },
        { "'.5'", true },
        { "' 2 '", true },
        { "'-1'", true },
        { "'12abc'", true },
        { "'1e400'", true },
        { "'-0'", false },
        { "'1e-400'", false },
        { "'-'", false },
        { "'abc'", false },
        { "'nan'", false },
        { "'inf'", false },
        { "'0x10'", false },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.literal);
        // Each literal is run as a bare one-column select, so unquoted cases reach the field as
        // SQLite numbers or NULL and quoted ones as text.
        auto rs = db->SQLSelect(std::string("SELECT ") + c.literal + " AS v");
        ASSERT_TRUE(rs);
        EXPECT_EQ(rs->Field("v")->BooleanValue(), c.expected);
        const std::string literal = c.literal;
        // Only quoted literals are texts that can be stored in crc; numbers and NULL are checked
        // through the select alone.
        if (literal.front() != '\'')
            continue;
        // A text a field was changed to, not yet written, reads the same.
        const std::string text = literal.substr(1, literal.size() - 2);
        auto edited = EditedCrc(*db, text);
        // Edit has to come before SetStringValue; the pending value is read back without Update,
        // so BooleanValue must parse the changed text rather than what is stored.
        edited->Edit();
        edited->Field("crc")->SetStringValue(text);
        EXPECT_EQ(edited->Field("crc")->BooleanValue(), c.expected);
    }
}

TEST(DatabaseField, IntegerValueOfTextAndReal_ReadAsSqliteReadsThem)
{
    TempFolder folder;
    auto db = NewCatalogue(folder);
    // The reals get a table of their own whose only column is REAL, so each value goes in and
    // comes back as a real rather than as text.
    db->SQLExecute("CREATE TABLE reals (r REAL)");
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    struct TextCase
    {
        const char *text;
        int64_t expected;
    };
    // A text reads as its leading integer, saturated at the ends of the range.
    const TextCase texts[] = {
        { "1e30", 1 },
        { "-1e30", -1 },
        { "1e3", 1 },
        { "12abc", 12 },
        { "", 0 },
        { "   ", 0 },
        { " \t42 ", 42 },
        { "+5", 5 },
        { "-0012", -12 },
        { "1.9", 1 },
        { "-1.9", -1 },
        { ".5", 0 },
        { "-", 0 },
        { "abc", 0 },
        { "nan", 0 },
        { "-inf", 0 },
        { "0x10", 0 },
        { "9223372036854775807", kMax },
        { "9223372036854775808", kMax },
        { "-9223372036854775808", kMin },
        { "-9223372036854775809", kMin },
        { "99999999999999999999999", kMax },
        { "-99999999999999999999999", kMin },
        { "000000000000000000009223372036854775807", kMax },
    };
    // Each text is read twice, once as stored and once as a pending change; for example "-0012"
    // reads -12, "1e3" reads 1 because the exponent is not part of the leading integer, and
    // "9223372036854775808", one past the largest int64, stays at the maximum.
    for (const auto &c : texts) {
        SCOPED_TRACE(std::string("text \"") + c.text + "\"");
        auto rs = EditedCrc(*db, c.text);
        EXPECT_EQ(rs->Field("crc")->IntegerValue(), c.expected); // as stored
        rs->Edit();
        rs->Field("crc")->SetStringValue(c.text);
        EXPECT_EQ(rs->Field("crc")->IntegerValue(), c.expected); // as changed, not yet written
    }
    struct RealCase
    {
        double real;
        int64_t expected;
    };
    // A real is cut towards zero and saturated.
    const RealCase reals[] = {
        { 1e30, kMax },
        { -1e30, kMin },
        { 9223372036854775807.0, kMax }, // 2^63, just past the largest integer
        { -9223372036854775808.0, kMin },
        { 9223372036854774784.0, 9223372036854774784 }, // the largest double below 2^63
        { std::numeric_limits<double>::infinity(), kMax },
        { -std::numeric_limits<double>::infinity(), kMin },
        { std::numeric_limits<double>::quiet_NaN(), 0 }, // stored as NULL
        { 2.9, 2 },
        { -2.9, -2 },
    };
    // Each real replaces the table's only row; NaN is expected to be stored as NULL, so it reads 0
    // like any other NULL.
    for (const auto &c : reals) {
        SCOPED_TRACE("real " + std::to_string(c.real));
        db->SQLExecute("DELETE FROM reals");
        DatabaseRecord r;
        r.DoubleColumn("r", c.real);
        db->InsertRecord("reals", r);
        auto rs = db->SQLSelect("SELECT r FROM reals");
        ASSERT_TRUE(rs);
        ASSERT_FALSE(rs->EOF_());
        EXPECT_EQ(rs->Field("r")->IntegerValue(), c.expected);
    }
}

// Names match regardless of case and by the alias when one is given; lookups that miss give a null
// pointer rather than throwing, and only calling through that pointer throws NilObjectException.
TEST(DatabaseField, Lookup_CaseInsensitiveNamesAndOneBasedIndex)
{
    TempFolder folder;
    auto db = NewCatalogue(folder);
    // AddFile is expected to give the row the crc ABC, which the lookups below read back by alias
    // and by index.
    AddFile(*db, "Disk:a", "a");
    auto rs = db->SQLSelect("SELECT name, crc AS Checksum FROM fileinfo");
    ASSERT_TRUE(rs);
    EXPECT_EQ(rs->FieldCount(), 2);
    EXPECT_EQ(rs->Field("NAME")->StringValue(), "a");
    EXPECT_EQ(rs->Field("checksum")->StringValue(), "ABC");
    EXPECT_EQ(rs->IdxField(1)->Name(), "name");
    EXPECT_EQ(rs->IdxField(2)->StringValue(), "ABC");
    EXPECT_EQ(rs->Field("crc"), nullptr); // the column is known by its alias
    EXPECT_EQ(rs->Field("missing"), nullptr);
    // Index 0 and one past FieldCount are both out of range and give no field.
    EXPECT_EQ(rs->IdxField(0), nullptr);
    EXPECT_EQ(rs->IdxField(3), nullptr);
    EXPECT_THROW(rs->Field("missing")->StringValue(), NilObjectException);
}

// --- record sets ---------------------------------------------------------------------------------

TEST(DatabaseRecordSet, Stepping_FirstRowAtOnceEofAfterLast)
{
    // A fresh set is already on its first row yet reports BOF; after the first MoveNext BOF stays
    // false, and once past the last row EOF_ holds and fields read empty.
    TempFolder folder;
    auto db = NewCatalogue(folder);
    for (const char *n : { "a", "b", "c" })
        AddFile(*db, std::string("Disk:") + n, n);
    // ORDER BY idx fixes the order, so the names stepped through must spell abc.
    auto rs = db->SQLSelect("SELECT name FROM fileinfo ORDER BY idx");
    ASSERT_TRUE(rs);
    EXPECT_TRUE(rs->BOF());
    std::string seen;
    while (!rs->EOF_()) {
        seen += rs->Field("name")->StringValue();
        rs->MoveNext();
        EXPECT_FALSE(rs->BOF());
    }
    EXPECT_EQ(seen, "abc");
    rs->MoveNext(); // past the end stays at the end
    EXPECT_TRUE(rs->EOF_());
    EXPECT_EQ(rs->Field("name")->StringValue(), "");

    // An empty result is at BOF and EOF at once, with a count of 0.
    auto empty = db->SQLSelect("SELECT name FROM fileinfo WHERE name = 'none'");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->EOF_());
    EXPECT_TRUE(empty->BOF());
    EXPECT_EQ(empty->RecordCount(), 0);
}

TEST(DatabaseRecordSet, RecordCount_CountsWholeResult)
{
    TempFolder folder;
    auto db = NewCatalogue(folder);
    // Exempt is set for i = 0, 2 and 4, so three of the five rows are exempt and exempt takes two
    // distinct values.
    for (int i = 0; i < 5; ++i)
        AddFile(*db, "Disk:f" + std::to_string(i), "f" + std::to_string(i), i % 2 == 0);
    struct Case
    {
        const char *sql;
        int64_t expected;
    };
    // The statements vary trailing semicolons, a trailing comment, a quoted number, ESCAPE and
    // DISTINCT; the count must be the rows the statement itself yields, so the Count(*) query
    // counts its one output row, not the five files.
    const Case cases[] = {
        { "SELECT * FROM fileinfo", 5 },
        { "SELECT name FROM fileinfo WHERE exempt = 1;", 3 },
        { "SELECT * FROM fileinfo WHERE idx = '2'", 1 },
        { "SELECT name FROM fileinfo WHERE fullpath = 'none';", 0 },
        { "SELECT Count(*) FROM fileinfo WHERE fullpath LIKE '%f%' ESCAPE '\\' ORDER BY idx;", 1 },
        { "SELECT name FROM fileinfo ORDER BY idx DESC -- newest first\n;", 5 },
        { "SELECT DISTINCT exempt FROM fileinfo", 2 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.sql);
        auto rs = db->SQLSelect(c.sql);
        ASSERT_TRUE(rs) << db->ErrorMessage();
        EXPECT_EQ(rs->RecordCount(), c.expected);
        EXPECT_FALSE(db->Error()) << db->ErrorMessage();
        // Steps only when a row is there, since the empty case starts at EOF.
        if (!rs->EOF_())
            rs->MoveNext();
        EXPECT_EQ(rs->RecordCount(), c.expected); // the whole result, not what is left
    }
}

// Two sets over the same text stay open while a row is inserted and committed after each step; the
// first must still yield a, b and c in its three steps, and the second, left alone, must still
// begin at a and go on to b.
TEST(DatabaseRecordSet, InsertsWhileOpen_SetKeepsStepping)
{
    TempFolder folder;
    auto db = NewCatalogue(folder);
    for (const char *n : { "a", "b", "c" })
        AddFile(*db, std::string("Disk:") + n, n);
    auto rs = db->SQLSelect("SELECT name FROM fileinfo ORDER BY idx");
    ASSERT_TRUE(rs);
    // The same text again while the first set is open, as a loader and a scan both could.
    auto same = db->SQLSelect("SELECT name FROM fileinfo ORDER BY idx");
    ASSERT_TRUE(same);
    std::string seen;
    for (int i = 0; i < 3 && !rs->EOF_(); ++i) {
        seen += rs->Field("name")->StringValue();
        AddFile(*db, "Disk:new" + std::to_string(i), "new" + std::to_string(i));
        // Committing while both sets are open must not raise an error.
        db->Commit();
        EXPECT_FALSE(db->Error()) << db->ErrorMessage();
        // Unrelated statements, enough to push the set's text out of the statement cache.
        for (int k = 0; k < 100; ++k)
            (void)db->SQLSelect("SELECT " + std::to_string(k));
        rs->MoveNext();
    }
    EXPECT_EQ(seen, "abc");
    EXPECT_FALSE(db->Error()) << db->ErrorMessage();
    EXPECT_EQ(same->Field("name")->StringValue(), "a");
    same->MoveNext();
    EXPECT_EQ(same->Field("name")->StringValue(), "b");
    // Three original rows plus one insert per step make six.
    EXPECT_EQ(ScalarInt(*db, "SELECT count(*) FROM fileinfo"), 6);
}

// Closing the database ends the set: it reports EOF, its fields read empty, and MoveNext, Edit and
// Update may still be called, even after the database object itself has been released.
TEST(DatabaseRecordSet, ConnectionClosed_SetEndsAndReadsNothing)
{
    TempFolder folder;
    auto db = NewCatalogue(folder);
    AddFile(*db, "Disk:a", "a");
    auto rs = db->SQLSelect("SELECT name FROM fileinfo");
    ASSERT_TRUE(rs);
    // The field is taken before Close so that its reading after the close, and after its set is
    // gone, can be checked.
    auto field = rs->Field("name");
    db->Close();
    EXPECT_TRUE(rs->EOF_());
    EXPECT_EQ(field->StringValue(), "");
    rs->MoveNext();
    rs->Edit();
    rs->Update();
    db = nullptr; // the set outlives its database
    EXPECT_TRUE(rs->EOF_());
    rs->Close();
    rs = nullptr;
    EXPECT_EQ(field->StringValue(), ""); // and the field its set
}

// For each table the exempt column is reset, one row is picked by a different kind of select,
// edited and updated, and the table's contents then show that only that row changed.
TEST(DatabaseRecordSet, EditUpdate_WritesCurrentRowOnly)
{
    TempFolder folder;
    auto db = NewCatalogue(folder);
    db->SQLExecute("CREATE TABLE plain (name VARCHAR, exempt BOOLEAN)"); // rowid without an alias
    db->SQLExecute("INSERT INTO plain VALUES ('a', 0), ('b', 0), ('c', 0)");
    for (const char *n : { "a", "b", "c" })
        AddFile(*db, std::string("Disk:") + n, n);

    struct Case
    {
        const char *table;
        const char *select;
        const char *field;
    };
    // The cases use a select of the edited column alone, SELECT * with a quoted idx, an alias for
    // the edited column in lower-case SQL, and the plain table, which has no column standing for
    // its rowid.
    const Case cases[] = {
        { "fileinfo", "SELECT exempt FROM fileinfo WHERE name = 'b' AND resource = '<data>';",
            "exempt" },
        { "fileinfo", "SELECT * FROM fileinfo WHERE idx = '2'", "exempt" },
        { "fileinfo", "select name, exempt as e from fileinfo where fullpath = 'Disk:b'", "e" },
        { "plain", "SELECT exempt FROM plain WHERE name = 'b'", "exempt" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.select);
        const std::string table = c.table;
        db->SQLExecute("UPDATE " + table + " SET exempt = 0");
        auto rs = db->SQLSelect(c.select);
        ASSERT_TRUE(rs) << db->ErrorMessage();
        ASSERT_FALSE(rs->EOF_());
        rs->Edit();
        EXPECT_FALSE(db->Error()) << db->ErrorMessage();
        rs->Field(c.field)->SetBooleanValue(true);
        EXPECT_TRUE(rs->Field(c.field)->BooleanValue()); // the change reads back at once
        rs->Update();
        EXPECT_FALSE(db->Error()) << db->ErrorMessage();
        db->Commit();
        // group_concat over rows ordered by name gives a0,b1,c0 only when b alone was written.
        EXPECT_EQ(ScalarText(*db,
                      "SELECT group_concat(name || exempt, ',') FROM (SELECT * FROM " + table
                          + " ORDER BY name)"),
            "a0,b1,c0");
    }

    // Text and integer changes of several fields at once.
    auto rs = db->SQLSelect("SELECT * FROM fileinfo WHERE name = 'c'");
    ASSERT_TRUE(rs);
    // Several fields changed between one Edit and one Update are all written together; crc keeps
    // its leading zero because it is set as text.
    rs->Edit();
    rs->Field("crc")->SetStringValue("0123");
    rs->Field("referenceidx")->SetIntegerValue(77);
    rs->Update();
    EXPECT_FALSE(db->Error()) << db->ErrorMessage();
    EXPECT_EQ(ScalarText(*db, "SELECT crc || '/' || referenceidx FROM fileinfo WHERE name = 'c'"),
        "0123/77");
}

// Selects whose row cannot be traced back to one table row fail already at Edit; the
// expression-column select passes Edit but fails at Update because its exempt is computed, and
// every case must end with the error set and a message.
TEST(DatabaseRecordSet, EditUpdate_NotPossible_SetsError)
{
    TempFolder folder;
    auto db = NewCatalogue(folder);
    AddFile(*db, "Disk:a", "a");
    struct Case
    {
        const char *why;
        const char *select;
        bool editOk;
    };
    const Case cases[] = {
        { "aggregate", "SELECT count(*) AS exempt FROM fileinfo", false },
        { "no table", "SELECT 1 AS exempt", false },
        { "join", "SELECT a.exempt FROM fileinfo a JOIN fileinfo b ON a.idx = b.idx", false },
        { "expression column", "SELECT exempt + 0 AS exempt, name FROM fileinfo", true },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        auto rs = db->SQLSelect(c.select);
        ASSERT_TRUE(rs) << db->ErrorMessage();
        rs->Edit();
        EXPECT_EQ(db->Error(), !c.editOk) << db->ErrorMessage();
        if (c.editOk)
            rs->Field("exempt")->SetBooleanValue(true);
        rs->Update();
        EXPECT_TRUE(db->Error());
        EXPECT_FALSE(db->ErrorMessage().empty());
    }
    // No case may have written anything, so the single row's exempt is still 0.
    EXPECT_EQ(ScalarInt(*db, "SELECT exempt FROM fileinfo"), 0);

    // Changing a field or updating without Edit.
    auto rs = db->SQLSelect("SELECT exempt FROM fileinfo");
    ASSERT_TRUE(rs);
    // A change made without Edit is refused with an error, and so is an Update that follows it.
    rs->Field("exempt")->SetBooleanValue(true);
    EXPECT_TRUE(db->Error());
    rs->Update();
    EXPECT_TRUE(db->Error());
    // A row that went away meanwhile.
    rs->Edit();
    rs->Field("exempt")->SetBooleanValue(true);
    // The row is deleted between Edit and Update, so Update finds no row to write and must report
    // it.
    db->SQLExecute("DELETE FROM fileinfo");
    ASSERT_FALSE(db->Error()) << db->ErrorMessage();
    rs->Update();
    EXPECT_TRUE(db->Error());
}

// Each select either merges or repeats table rows, through aggregates, GROUP BY, DISTINCT,
// compound selects or joins, or maps each output row to one fileinfo row; only the latter may be
// edited, and a refusal must come at Edit with a message containing "cannot be edited" and leave
// every row unwritten.
TEST(DatabaseRecordSet, EditUpdate_GroupedOrCombinedRows_RefusedAndNothingWritten)
{
    TempFolder folder;
    auto db = NewCatalogue(folder);
    db->SQLExecute("CREATE TABLE pair (k INTEGER, v VARCHAR)");
    db->SQLExecute("INSERT INTO pair VALUES (1, 'a'), (3, 'c')");
    for (const char *n : { "a", "b", "c" })
        AddFile(*db, std::string("Disk:") + n, n);
    struct Case
    {
        const char *select; // every select shows "exempt"; an editable one also the row's idx
        bool editable;
    };
    // Window functions, the two-argument scalar max, subqueries and a text literal that only looks
    // like an aggregate do not merge rows, so those cases must stay editable.
    const Case cases[] = {
        { "SELECT exempt, count(*) FROM fileinfo GROUP BY exempt", false },
        { "SELECT exempt FROM fileinfo GROUP BY exempt", false },
        { "SELECT exempt, name FROM fileinfo GROUP BY name HAVING count(*) = 1", false },
        { "SELECT max(idx) AS top, exempt FROM fileinfo", false },
        { "select exempt, GROUP_CONCAT(name) from fileinfo where idx > '1'", false },
        { "SELECT exempt, (sum(idx) + 1) AS s FROM fileinfo", false },
        { "SELECT exempt, total(idx) FILTER (WHERE idx > 1) FROM fileinfo", false },
        { "SELECT exempt, min(idx) OVER () + max(idx) FROM fileinfo", false },
        { "SELECT DISTINCT exempt FROM fileinfo", false },
        { "SELECT exempt FROM fileinfo UNION ALL SELECT exempt FROM fileinfo", false },
        { "SELECT exempt FROM fileinfo, pair WHERE k = idx", false },
        { "SELECT exempt FROM fileinfo JOIN (SELECT 1 AS one) ON one = 1", false },
        // Each row one row of the table, shown once: these stay editable.
        { "SELECT idx, exempt, count(*) OVER () FROM fileinfo", true },
        { "SELECT idx, exempt, count(*) FILTER (WHERE exempt) OVER (ORDER BY idx) FROM fileinfo",
            true },
        { "SELECT idx, exempt, max(idx, 2) FROM fileinfo", true },
        { "SELECT idx, exempt FROM fileinfo WHERE idx IN (SELECT max(k) FROM pair)", true },
        { "SELECT idx, exempt, (SELECT count(*) FROM pair) FROM fileinfo", true },
        { "SELECT idx, exempt, 'count(*) GROUP BY' AS count FROM fileinfo", true },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.select);
        db->SQLExecute("UPDATE fileinfo SET exempt = 0");
        auto rs = db->SQLSelect(c.select);
        ASSERT_TRUE(rs) << db->ErrorMessage();
        ASSERT_FALSE(rs->EOF_());
        rs->Edit();
        EXPECT_EQ(db->Error(), !c.editable) << db->ErrorMessage();
        if (!c.editable) {
            EXPECT_EQ(db->ErrorCode(), 21); // misuse
            EXPECT_NE(db->ErrorMessage().find("cannot be edited"), std::string::npos)
                << db->ErrorMessage();
        }
        // For an editable set the current row's idx is the only one that should become exempt; for
        // a refused set no row should, so the expected list is empty.
        const std::string shown = c.editable ? rs->Field("idx")->StringValue() : "";
        rs->Field("exempt")->SetBooleanValue(true);
        rs->Update();
        EXPECT_EQ(db->Error(), !c.editable) << db->ErrorMessage();
        EXPECT_EQ(ScalarText(*db, "SELECT group_concat(idx) FROM fileinfo WHERE exempt"), shown);
    }
}

// A statement carrying an 8 MiB literal is run while SQLite's heap limit leaves only 1 MiB beyond
// what is in use, and it must fail with SQLITE_NOMEM and no set, after which the connection keeps
// working.
TEST(DatabaseRecordSet, ValueThatCannotBeBound_ErrorAndNoRecordSet)
{
    TempFolder folder;
    auto db = NewCatalogue(folder);
    AddFile(*db, "Disk:a", "a");
    const std::string query = "SELECT name FROM fileinfo WHERE fullpath = ";
    ASSERT_EQ(ScalarText(*db, query + "'Disk:a'"), "a"); // prepared and cached, pages read
    // 8 << 20 is 8388608 characters, far beyond the 1 MiB of headroom allowed below.
    const std::string big(8 << 20, 'x');
    {
        // SQLite may take little more memory than it holds: binding a copy of the value fails.
        const sqlite3_int64 before = sqlite3_hard_heap_limit64(sqlite3_memory_used() + (1 << 20));
        auto rs = db->SQLSelect(query + "'" + big + "'");
        EXPECT_TRUE(db->Error());
        EXPECT_EQ(db->ErrorCode(), SQLITE_NOMEM) << db->ErrorMessage();
        EXPECT_EQ(rs, nullptr);
        // sqlite3_hard_heap_limit64 returned the earlier limit, which is put back here so later
        // statements run unconstrained.
        sqlite3_hard_heap_limit64(before);
    }
    EXPECT_EQ(ScalarText(*db, query + "'Disk:a'"), "a");
    // Without the limit the same big literal prepares and runs, and since no path matches it the
    // query yields no row.
    EXPECT_EQ(ScalarText(*db, query + "'" + big + "'"), "<no row>");
}

// A million rows are inserted in one transaction and then read through a single set; more than 64
// MB of text passes through while resident memory must grow by less than 64 MiB, so the set may
// not keep the rows it has passed.
TEST(DatabaseRecordSet, MillionRows_MemoryStaysFlat)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer keeps freed blocks in quarantine: resident size says nothing";
#endif
    TempFolder folder;
    auto db = DatabaseAt(folder / "big.rsd");
    ASSERT_TRUE(db->CreateDatabaseFile());
    // The catalogue's table without its indexes, which would only slow the filling down.
    db->SQLExecute(std::string(kCatalogueSchema[0]));
    // One transaction turns the million inserts into a single commit.
    db->SQLExecute("BEGIN TRANSACTION;");
    // hex(randomblob(32)) gives 64 hex characters, so crc alone brings 64 bytes a row and the byte
    // total checked below must exceed 64,000,000.
    db->SQLExecute("INSERT INTO fileinfo (fullpath, name, crc) WITH RECURSIVE n(i) AS (SELECT 1 "
                   "UNION ALL SELECT i + 1 FROM n WHERE i < 1000000) SELECT 'Disk:folder:file' "
                   "|| i, 'file' || i, hex(randomblob(32)) FROM n");
    db->Commit();
    ASSERT_FALSE(db->Error()) << db->ErrorMessage();

    // Measured after the filling, so that the insert's own memory is not counted as growth of the
    // set.
    const int64_t before = ResidentBytes();
    ASSERT_GT(before, 0);
    auto rs = db->SQLSelect("SELECT * FROM fileinfo");
    ASSERT_TRUE(rs);
    EXPECT_EQ(rs->RecordCount(), 1000000);
    int64_t rows = 0, bytes = 0;
    while (!rs->EOF_()) {
        bytes += int64_t(rs->Field("fullpath")->StringValue().size());
        bytes += int64_t(rs->Field("crc")->StringValue().size());
        ++rows;
        rs->MoveNext();
    }
    const int64_t growth = ResidentBytes() - before;
    EXPECT_EQ(rows, 1000000);
    EXPECT_GT(bytes, 64 * 1000000);
    // 64 << 20 is 67108864 bytes, less than the text read, so a set that kept every row would fail
    // this bound.
    EXPECT_LT(growth, 64 << 20) << "resident memory grew by " << growth << " bytes";
}
