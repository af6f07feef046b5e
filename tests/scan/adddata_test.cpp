/*
 * Tests ScanThread::AddData, which stores one scanned file as a row of the fileinfo table in the
 * catalogue held by Globals::g_DB. The fixture creates a catalogue file in a temporary folder,
 * runs CatalogueCreationStatements on it and installs scripted dialogs that record what would be
 * shown; TearDown removes both. Scan mirrors one step of the walk: it digests a file with SHA,
 * then hands AddData the file's date, digest, path, name and a resource count. Rows reads every
 * stored column back as text, together with SQLite's typeof for that column, so the tests check
 * both the stored values and their storage types.
 */
#include "scantest.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/app.h"
#include "core/globals.h"
#include "platform/base/database/database.h"
#include "platform/base/dialogs.h"
#include "platform/base/files/folderitem.h"
#include "tests/support/scripteddialogs.h"
#include "tests/support/testsupport.h"

#include <sys/stat.h>

using namespace platform;
using platform::testing::RunAsUnprivilegedUser;
using platform::testing::TempFolder;
using platform::testing::WriteFile;
using scantest::Reports;
using scantest::ScanThread;

namespace {

/// A stored `fileinfo` row, every column as text, NULL as "NULL", with each column's SQLite type.
struct Row
{
    std::vector<std::string> values;
    std::vector<std::string> types;
};

/// A fresh catalogue with the program's schema in Globals::g_DB, and files to scan beside it.
class AddDataTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The folder is opened to 0755 so that code run through RunAsUnprivilegedUser can still
        // reach the catalogue and the files under it.
        chmod(m_tmp.Path().c_str(), 0755);
        mkdir((m_tmp / "files").c_str(), 0755);
        Globals::g_DB = New<Database>();
        Globals::g_DB->DatabaseFile = FolderItem::FromNativePath(m_tmp / "crcData.rsd");
        ASSERT_TRUE(Globals::g_DB->CreateDatabaseFile());
        for (const std::string &sql : CatalogueCreationStatements())
            Globals::g_DB->SQLExecute(sql);
        // The schema is committed before any test runs, so a second connection opened later sees
        // the tables.
        Globals::g_DB->Commit();
        ASSERT_FALSE(Globals::g_DB->Error()) << Globals::g_DB->ErrorMessage();
        SetDialogProvider(m_dialogs);
    }

    void TearDown() override
    {
        // The provider is cleared before the database is closed. g_DB is checked first because a
        // test may already have closed it and set it to null itself.
        SetDialogProvider(nullptr);
        if (Globals::g_DB)
            Globals::g_DB->Close();
        Globals::g_DB = nullptr;
    }

    Ref<FolderItem> File(const std::string &name, const std::string &contents)
    {
        WriteFile(m_tmp / ("files/" + name), contents);
        return FolderItem::FromNativePath(m_tmp / ("files/" + name));
    }

    /// What the walk does for one digested file.
    std::string Scan(const Ref<FolderItem> &f, int32_t count)
    {
        const std::string crc = m_scan.SHA(f);
        m_scan.AddData(f->ModificationDate(), crc, f->AbsolutePath(), f->Name(), count);
        return crc;
    }

    std::vector<Row> Rows(Database &db)
    {
        static const char *const columns[] = { "idx", "referenceidx", "fullpath", "name",
            "isfolder", "date", "resource", "crc", "exempt", "parentidx" };
        std::string sql = "SELECT ";
        for (const char *c : columns)
            sql += std::string(c) + ", typeof(" + c + "), ";
        sql.resize(sql.size() - 2);
        sql += " FROM fileinfo ORDER BY idx;";
        std::vector<Row> rows;
        const Ref<RecordSet> rs = db.SQLSelect(sql);
        // A failed select throws with the database's message, so a broken query fails the test
        // instead of looking like an empty table.
        if (!rs)
            throw std::runtime_error(db.ErrorMessage());
        for (; !rs->EOF_(); rs->MoveNext()) {
            Row row;
            for (int i = 0; i < 10; ++i) {
                // Fields are numbered from 1, so column i has its value at field 2i+1 and its type
                // at 2i+2. For example, fullpath (i = 2) is read from fields 5 and 6.
                const auto field = rs->IdxField(2 * i + 1);
                row.values.push_back(field->IsNull() ? "NULL" : field->StringValue());
                row.types.push_back(rs->IdxField(2 * i + 2)->StringValue());
            }
            rows.push_back(std::move(row));
        }
        return rows;
    }
    std::vector<Row> Rows() { return Rows(*Globals::g_DB); }

    TempFolder m_tmp;
    std::shared_ptr<ScriptedDialogs> m_dialogs = std::make_shared<ScriptedDialogs>();
    ScanThread m_scan;
};

TEST_F(AddDataTest, ThreeNewFiles_ThreeRowsEachCommittedWithEveryColumnAsTabled)
{
    const Ref<FolderItem> files[]
        = { File("a.txt", "alpha"), File("b.txt", "beta"), File("c.txt", "gamma") };
    // The count passed to AddData is stored as referenceidx.
    const int32_t counts[] = { 0, 1, 5 }; // resources read in between raise the count
    std::vector<std::string> crcs;
    for (int i = 0; i < 3; ++i)
        crcs.push_back(Scan(files[i], counts[i]));

    // Another connection sees every row: each insert was committed.
    Database other;
    other.DatabaseFile = FolderItem::FromNativePath(m_tmp / "crcData.rsd");
    ASSERT_TRUE(other.Connect());
    const std::vector<Row> rows = Rows(other);
    ASSERT_EQ(rows.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(files[i]->Name());
        // idx counts up from 1 in insertion order and referenceidx holds the count passed in.
        // isfolder and exempt are 0, resource holds the literal "<data>", and parentidx stays
        // NULL.
        const std::vector<std::string> expected = { std::to_string(i + 1),
            std::to_string(counts[i]), files[i]->AbsolutePath(), files[i]->Name(), "0",
            files[i]->ModificationDate().SQLDate(), "<data>", crcs[i], "0", "NULL" };
        EXPECT_EQ(rows[i].values, expected);
        const std::vector<std::string> types = { "integer", "integer", "text", "text", "integer",
            "text", "text", "text", "integer", "null" };
        EXPECT_EQ(rows[i].types, types);
        EXPECT_EQ(rows[i].values[5].size(), 10u) << "the date alone, no time";
    }
    EXPECT_TRUE(m_dialogs->shown.empty());
}

TEST_F(AddDataTest, SameFilesAgain_NothingInsertedAndStoredChecksumKept)
{
    const Ref<FolderItem> files[]
        = { File("a.txt", "alpha"), File("b.txt", "beta"), File("c.txt", "gamma") };
    for (int i = 0; i < 3; ++i)
        Scan(files[i], i);
    const std::vector<Row> first = Rows();

    // Rewriting b.txt changes its digest. AddData for a path that is already stored must still
    // leave the first row, its checksum and its count untouched.
    File("b.txt", "beta, changed");
    int32_t count = 3;
    for (const auto &f : files)
        Scan(f, count++);
    EXPECT_EQ(Rows().size(), 3u);
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(Rows()[i].values, first[i].values);
}

TEST_F(AddDataTest, PathsWithQuotesOrBlanks_OneRowEachAcrossTwoScans)
{
    // The names hold single and doubled quotes, leading and trailing blanks, a trailing tab and a
    // lone quote. Each is scanned twice, and the second pass must find the existing row instead of
    // adding another.
    const char *const names[]
        = { "it's.txt", "Bob''s.txt", "trailing blank.txt ", " leading.txt", "tab.txt\t", "'" };
    for (int scan = 0; scan < 2; ++scan) {
        for (const char *name : names)
            Scan(File(name, name), scan);
    }
    const std::vector<Row> rows = Rows();
    ASSERT_EQ(rows.size(), std::size(names));
    for (std::size_t i = 0; i < std::size(names); ++i) {
        SCOPED_TRACE(names[i]);
        // Stored exactly as given, untrimmed, from the first scan.
        EXPECT_EQ(rows[i].values[3], names[i]);
        EXPECT_EQ(rows[i].values[2],
            FolderItem::FromNativePath(m_tmp / ("files/" + std::string(names[i])))->AbsolutePath());
        // A count of "0" shows the row still comes from the first pass; the second pass passed 1.
        EXPECT_EQ(rows[i].values[1], "0");
    }
}

TEST_F(AddDataTest, UnreadableFile_RowWithEmptyCrc)
{
    const Ref<FolderItem> f = File("secret.txt", "hidden");
    // With mode 0, the unprivileged user below cannot read the file, so SHA returns empty text.
    // The row is still stored, with an empty text crc and not NULL.
    ASSERT_EQ(chmod(f->NativePath().c_str(), 0), 0);
    RunAsUnprivilegedUser(m_tmp, [&] {
        const std::string crc = m_scan.SHA(f);
        EXPECT_EQ(crc, "");
        m_scan.AddData(f->ModificationDate(), crc, f->AbsolutePath(), f->Name(), 0);
        const std::vector<Row> rows = Rows();
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].values[7], "");
        EXPECT_EQ(rows[0].types[7], "text");
    });
}

TEST_F(AddDataTest, InsertFails_DatabaseErrorBoxAndNoRowAndScanGoesOn)
{
    // The trigger aborts every insert with its own message, so AddData fails at the insert itself.
    Globals::g_DB->SQLExecute("CREATE TRIGGER refuse BEFORE INSERT ON fileinfo "
                              "BEGIN SELECT RAISE(ABORT, 'no room'); END;");
    ASSERT_FALSE(Globals::g_DB->Error());
    // The Reports object is created before the scan, so its entries cover anything AddData
    // reports.
    Reports reports;
    Scan(File("a.txt", "alpha"), 0);
    // The failure is shown once, as a Database Error box with the error number and the trigger's
    // message, and nothing goes to Reports.
    EXPECT_EQ(m_dialogs->Messages(),
        std::vector<std::string> { std::string("Database Error") + EndOfLine + "Number: 19"
            + EndOfLine + "Message: no room" });
    EXPECT_TRUE(Rows().empty());
    EXPECT_TRUE(reports.Entries().empty());

    // Nothing was left open: once inserts work again, the next file's row is stored and seen.
    Globals::g_DB->SQLExecute("DROP TRIGGER refuse;");
    Scan(File("b.txt", "beta"), 1);
    Database other;
    other.DatabaseFile = FolderItem::FromNativePath(m_tmp / "crcData.rsd");
    ASSERT_TRUE(other.Connect());
    ASSERT_EQ(Rows(other).size(), 1u);
    EXPECT_EQ(Rows(other)[0].values[3], "b.txt");
    // Still a single dialog: the successful second insert showed nothing more.
    EXPECT_EQ(m_dialogs->shown.size(), 1u);
}

TEST_F(AddDataTest, NoConnection_ReportedWithItsTagNothingShown)
{
    Globals::g_DB->Close();
    // With g_DB null, AddData has no connection to use. The NilObjectException goes to Reports
    // under the method's tag, and no dialog is shown.
    Globals::g_DB = nullptr;
    Reports reports;
    Scan(File("a.txt", "alpha"), 0);
    ASSERT_EQ(reports.Entries().size(), 1u);
    EXPECT_EQ(reports.Entries()[0].kind, "NilObjectException");
    EXPECT_EQ(reports.Entries()[0].tag, "clsCRCFolderItem.Methods.AddData");
    EXPECT_TRUE(m_dialogs->shown.empty());
}

} // namespace
