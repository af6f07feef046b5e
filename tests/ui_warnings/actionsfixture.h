/*
 * Builds each warnings-window test from scratch: SetUp installs the scripted dialogs and a
 * reporter that records catch-all tags, creates a catalogue file with three fileinfo rows holding
 * the old checksums, commits them, opens a second connection on the same file, and sends one alert
 * per row. Tests then read committed state through Committed and Log, and the window's cells
 * through Column. TearDown closes the windows first, then both connections, then finalizes the
 * globals and removes the providers.
 */
#pragma once

#include "core/app.h"
#include "core/globals.h"
#include "platform/base/database/database.h"
#include "platform/base/files/folderitem.h"
#include "platform/base/runtime/application.h"
#include "platform/base/runtime/exceptions.h"
#include "platform/widgets/window.h"
#include "tests/support/scripteddialogs.h"
#include "tests/support/testsupport.h"
#include "ui/warnings/winalert.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

/// A warnings window of three rows over a real catalogue file in Globals::g_DB, scripted dialogs
/// and the catch-alls' reports. Triggers log every change of a row's crc or exempt flag into the
/// table `log`, in the order the statements ran; a second connection reads what is committed.
class ActionsFixture : public ::testing::Test
{
protected:
    // One alert row, seeded the same way into the table and the window: last is stored as the
    // row's crc, current is the checksum SendAlert offers beside it.
    struct Row
    {
        std::string name;
        std::string fullPath;
        int32_t idx;
        std::string last;
        std::string current;
    };

    platform::testing::TempFolder tmp;
    std::shared_ptr<platform::ScriptedDialogs> dialogs
        = std::make_shared<platform::ScriptedDialogs>();
    // Filled by the reporter set in SetUp, in the order the catch-alls fire.
    std::vector<std::string> reports; // the tags
    platform::Ref<winAlert> w;
    // A separate connection on the same file, so it sees only what the window's connection has
    // committed.
    platform::Ref<platform::Database> observer;

    // List position n holds idx n+1, so selecting rows 0 and 2 touches idx 1 and idx 3.
    const std::vector<Row> rows = {
        { "a.txt", "Disk:srv:a.txt", 1, "OLD1", "NEW1" },
        { "b.txt", "Disk:srv:b.txt", 2, "OLD2", "NEW2" },
        { "c.txt", "Disk:srv:c.txt", 3, "OLD3", "NEW3" },
    };

    void SetUp() override
    {
        // Both are installed before the window exists, so dialogs and reports raised while the
        // alerts are sent are captured too.
        platform::SetDialogProvider(dialogs);
        platform::SetExceptionReporter([this](const platform::RuntimeException &,
                                           const std::string &tag) { reports.push_back(tag); });
        Globals::Initialize();
        Globals::g_DB = platform::New<platform::Database>();
        Globals::g_DB->DatabaseFile = platform::FolderItem::FromNativePath(tmp / "crcData.rsd");
        // A fatal assertion here ends SetUp, and gtest then skips the test body.
        ASSERT_TRUE(Globals::g_DB->CreateDatabaseFile());
        for (const std::string &sql : CatalogueCreationStatements())
            Execute(sql);
        // seq is an INTEGER PRIMARY KEY and grows with each insert, so ordering by it replays the
        // statements in the order they ran.
        Execute("CREATE TABLE log (seq INTEGER PRIMARY KEY, what VARCHAR);");
        // AFTER UPDATE OF fires for every row whose update names crc, even when the value is
        // unchanged.
        Execute("CREATE TRIGGER log_crc AFTER UPDATE OF crc ON fileinfo BEGIN "
                "INSERT INTO log (what) VALUES ('crc ' || NEW.idx || ' ' || NEW.crc); END;");
        Execute("CREATE TRIGGER log_exempt AFTER UPDATE OF exempt ON fileinfo BEGIN "
                "INSERT INTO log (what) VALUES ('exempt ' || NEW.idx || ' ' || NEW.exempt); "
                "END;");
        // The values are spliced into the SQL text; none of these names or paths holds a quote.
        for (const Row &r : rows)
            Execute("INSERT INTO fileinfo (idx, fullpath, name, resource, crc, exempt) VALUES ("
                + std::to_string(r.idx) + ", '" + r.fullPath + "', '" + r.name + "', '<data>', '"
                + r.last + "', 0);");
        // Committing here lets the observer see the seed rows and starts each test with nothing
        // pending.
        Globals::g_DB->Commit();

        observer = platform::New<platform::Database>();
        observer->DatabaseFile = Globals::g_DB->DatabaseFile;
        ASSERT_TRUE(observer->Connect());

        w = platform::MakeWindow<winAlert>();
        // Each SendAlert appends one list row, in the order of rows.
        for (const Row &r : rows)
            w->SendAlert(r.name, "<data>", r.last, r.current, r.fullPath, r.idx);
    }

    void TearDown() override
    {
        platform::CloseAllWindows();
        observer->Close();
        Globals::g_DB->Close();
        Globals::Finalize();
        platform::SetDialogProvider(nullptr);
        platform::SetExceptionReporter(nullptr);
    }

    // ASSERT_FALSE inside a void helper ends only the helper; the caller goes on after a failed
    // statement.
    static void Execute(const std::string &sql)
    {
        Globals::g_DB->SQLExecute(sql);
        ASSERT_FALSE(Globals::g_DB->Error()) << sql << ": " << Globals::g_DB->ErrorMessage();
    }

    /// The first column of every row of `sql`, read through the second connection: what has
    /// been committed.
    std::vector<std::string> Committed(const std::string &sql) const
    {
        std::vector<std::string> out;
        const auto rs = observer->SQLSelect(sql);
        // EXPECT rather than ASSERT because the function returns a value; a failed select yields
        // an empty vector.
        EXPECT_TRUE(rs) << sql << ": " << observer->ErrorMessage();
        for (; rs && !rs->EOF_(); rs->MoveNext())
            out.push_back(rs->IdxField(1)->StringValue());
        return out;
    }

    std::vector<std::string> Log() const { return Committed("SELECT what FROM log ORDER BY seq;"); }

    // Reads one column across every list row, top to bottom.
    std::vector<std::string> Column(int column) const
    {
        std::vector<std::string> out;
        for (int i = 0; i < w->AlertList->ListCount(); ++i)
            out.push_back(w->AlertList->Cell(i, column));
        return out;
    }

    // Only adds to the selection; rows already selected stay selected.
    void Select(const std::vector<int> &selected)
    {
        for (int row : selected)
            w->AlertList->SetSelected(row, true);
    }
};
