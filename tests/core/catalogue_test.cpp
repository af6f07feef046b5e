#include "core/app.h"
#include "core/filetypes.h"
#include "core/globals.h"
#include "platform/base/database/database.h"
#include "platform/base/dialogs.h"
#include "platform/base/files/folderitem.h"
#include "platform/base/runtime/application.h"
#include "platform/widgets/window.h"
#include "tests/support/scripteddialogs.h"
#include "tests/support/testsupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>

#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace platform;
using platform::testing::TempFolder;

TEST(SQLText, SQLizeTextAndEscape_EdgeCases)
{
    struct Case
    {
        const char *name;
        std::string in;
        std::string sqlized;
        std::string escaped;
    };
    const Case cases[] = {
        { "blanks trimmed", "  Notes.txt \t", "Notes.txt", "  Notes.txt \t" },
        { "only blanks", "   ", "", "   " },
        { "two quotes doubled in place", "it's Bob's", "it''s Bob''s", "it's Bob's" },
        { "adjacent quotes", "''", "''''", "''" },
        { "NUL removed", std::string("a\0b", 3), "ab", std::string("a\0b", 3) },
        { "non-ASCII kept", "Résumé ✓", "Résumé ✓", "Résumé ✓" },
        { "LIKE specials", "50%_off\\", "50%_off\\", "50\\%\\_off\\\\" },
        { "backslash before percent", "\\%", "\\%", "\\\\\\%" },
        { "empty", "", "", "" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Globals::SQLizeText(c.in), c.sqlized);
        EXPECT_EQ(Globals::Escape(c.in), c.escaped);
    }
}

namespace {

/// What a run of the program looked like from inside, read at the end of the application's Open.
struct Observed
{
    bool opened = false;
    bool dbExists = false;
    std::string title;
    bool connected = false;
};

class RecordingApp : public App
{
public:
    explicit RecordingApp(Observed &o)
        : m_o(o)
    {
    }
    void Event_Open() override
    {
        App::Event_Open();
        m_o.opened = true;
        m_o.dbExists = DBExists;
        m_o.title = MainWindow()->Title();
        m_o.connected = Globals::g_DB && Globals::g_DB->IsConnected();
    }

private:
    Observed &m_o;
};

struct RunResult
{
    int exitCode = -1;
    Observed seen;
    std::vector<std::string> messages;
};

/// Runs the application object in `appFolder` with scripted dialogs, a plain window standing in
/// for the main window (whose class is above this layer); once the run is up, ends it. (The
/// program's own start-up is tested with the layer that holds it.)
RunResult RunApp(const std::string &appFolder)
{
    RunResult r;
    SetApplicationFolder(appFolder);
    auto dialogs = std::make_shared<ScriptedDialogs>();
    SetDialogProvider(dialogs);
    Globals::Initialize();
    static char arg0[] = "tallowmere";
    char *argv[] = { arg0, nullptr };
    auto ender = std::make_shared<platform::testing::LambdaThread>([] { Quit(0); });
    r.exitCode = Run(
        1, argv,
        [&] {
            RegisterApplication(std::make_shared<RecordingApp>(r.seen));
            SetMainWindow(MakeWindow<Window>());
            ender->Run();
        },
        Globals::Finalize);
    r.messages = dialogs->Messages();
    SetDialogProvider(nullptr);
    return r;
}

std::vector<std::string> Rows(Database &db, const std::string &sql)
{
    std::vector<std::string> out;
    auto rs = db.SQLSelect(sql);
    EXPECT_TRUE(rs) << db.ErrorMessage();
    if (!rs)
        return out;
    for (; !rs->EOF_(); rs->MoveNext()) {
        std::string row;
        for (int i = 1; i <= rs->FieldCount(); ++i)
            row += (i > 1 ? "|" : "") + rs->IdxField(i)->StringValue();
        out.push_back(row);
    }
    return out;
}

/// The catalogue at `path` has the tables, the one dbver row and the indexes of a new one.
void ExpectANewCatalogue(const std::string &path)
{
    Database db;
    db.DatabaseFile = FolderItem::FromNativePath(path);
    ASSERT_TRUE(db.Connect());
    const std::vector<std::string> expected = {
        "table|dbver|dbver|CREATE TABLE dbver (idx INTEGER PRIMARY KEY, version DOUBLE)",
        "table|fileinfo|fileinfo|CREATE TABLE fileinfo (idx INTEGER PRIMARY KEY, referenceidx "
        "INTEGER, fullpath VARCHAR, name VARCHAR, isfolder BOOLEAN,date DATE, resource VARCHAR, "
        "crc VARCHAR, exempt BOOLEAN, parentidx INTEGER)",
        "index|fileinfo_index_idx|fileinfo|CREATE UNIQUE INDEX fileinfo_index_idx ON "
        "fileinfo(idx)",
        "index|fileinfo_index_paridx|fileinfo|CREATE INDEX fileinfo_index_paridx ON "
        "fileinfo(parentidx)",
        "index|fileinfo_index_path|fileinfo|CREATE INDEX fileinfo_index_path ON fileinfo(fullpath)",
    };
    EXPECT_EQ(
        Rows(db, "SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY rowid"), expected);
    EXPECT_EQ(Rows(db, "SELECT idx, version, typeof(version) FROM dbver"),
        std::vector<std::string> { "1|1.0|real" });
}

/// Every entry of `folder`, links not followed: its mode, size and modification time, and a
/// file's bytes (where they can be read) or a link's target.
std::map<std::string, std::string> Entries(const std::string &folder)
{
    std::map<std::string, std::string> out;
    for (const auto &entry : std::filesystem::directory_iterator(folder)) {
        struct stat st = {};
        EXPECT_EQ(lstat(entry.path().c_str(), &st), 0) << entry.path();
        std::string seen = std::to_string(st.st_mode) + " " + std::to_string(st.st_size) + " "
            + std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
        if (S_ISLNK(st.st_mode))
            seen += " -> " + std::filesystem::read_symlink(entry.path()).string();
        else if (S_ISREG(st.st_mode))
            seen += " " + platform::testing::ReadFile(entry.path());
        out[entry.path().filename()] = seen;
    }
    return out;
}

/// Bytes 18 and 19 of the file's header: 1 for the rollback journal, 2 for WAL.
std::string JournalBytes(const std::string &path)
{
    const std::string bytes = platform::testing::ReadFile(path);
    return bytes.size() >= 20 ? bytes.substr(18, 2) : "";
}

/// Another program that uses the SQLite file at `path`: Python's sqlite3 module runs `statements`
/// on it. With `hold`, it then holds the file locked until the object goes; without, it has ended
/// when the constructor returns.
class OtherProgram
{
public:
    OtherProgram(const std::string &path, std::vector<std::string> statements, bool hold = false)
    {
        int out[2];
        if (pipe(out) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        posix_spawn_file_actions_addclose(&actions, out[1]);
        std::vector<std::string> args
            = { "python3", TLM_SOURCE_DIR "/tests/core/sqlite_other_program.py", path };
        args.insert(args.end(), statements.begin(), statements.end());
        if (hold)
            args.push_back("--hold");
        std::vector<char *> argv;
        for (std::string &arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        if (posix_spawnp(&m_pid, "python3", &actions, nullptr, argv.data(), environ) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        if (FILE *in = fdopen(out[0], "r")) {
            char line[16] = {};
            m_locked = std::fgets(line, sizeof line, in) && std::strcmp(line, "locked\n") == 0;
            std::fclose(in);
        }
        if (!hold) {
            EXPECT_EQ(End(), 0) << "python3 could not make the database";
        }
    }
    ~OtherProgram() { End(); }
    OtherProgram(const OtherProgram &) = delete;
    OtherProgram &operator=(const OtherProgram &) = delete;
    bool Locked() const { return m_locked; }

private:
    /// Ends the program where it still runs; its exit status.
    int End()
    {
        int status = -1;
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, &status, 0);
            m_pid = -1;
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    pid_t m_pid = -1;
    bool m_locked = false;
};

/// Runs the application in `app`, whose crcData.rsd cannot be opened, and expects `message`, the
/// end with exit code 1 and every entry of the folder as it was.
void ExpectUnopened(const TempFolder &app, const std::string &message)
{
    const std::string catalogue = app / "crcData.rsd";
    const auto before = Entries(app.Path());
    const std::string journal = JournalBytes(catalogue);
    const RunResult r = RunApp(app.Path());
    EXPECT_EQ(r.messages, std::vector<std::string> { message });
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_FALSE(r.seen.dbExists);
    EXPECT_FALSE(r.seen.connected);
    // No byte changed, and nothing is left beside it (no WAL, index or journal).
    EXPECT_EQ(Entries(app.Path()), before);
    EXPECT_EQ(JournalBytes(catalogue), journal);
}

} // namespace

TEST(CheckForDatabase, FirstRun_CreatesTheCatalogueWithItsExactSchema)
{
    TempFolder app;
    const RunResult r = RunApp(app.Path());
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(r.messages.empty());
    EXPECT_TRUE(r.seen.opened);
    EXPECT_FALSE(r.seen.dbExists);
    EXPECT_TRUE(r.seen.connected);
    EXPECT_EQ(r.seen.title, "Tallowmere -  Version 1.0.0");

    ExpectANewCatalogue(app / "crcData.rsd");
}

TEST(CheckForDatabase, SecondRun_OpensTheExistingCatalogue)
{
    TempFolder app;
    ASSERT_EQ(RunApp(app.Path()).exitCode, 0);
    const RunResult r = RunApp(app.Path());
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(r.messages.empty());
    EXPECT_TRUE(r.seen.dbExists);
    EXPECT_TRUE(r.seen.connected);
}

TEST(CheckForDatabase, GarbageFile_SaysCorruptAndEndsWithExitCode1)
{
    TempFolder app;
    platform::testing::WriteFile(app / "crcData.rsd", std::string(4096, 'x'));
    const RunResult r = RunApp(app.Path());
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.messages, std::vector<std::string> { "crcData is corrupt." });
    EXPECT_FALSE(r.seen.dbExists);
    // The title is set after the message all the same.
    EXPECT_EQ(r.seen.title, "Tallowmere -  Version 1.0.0");
    // The garbage is left as it was: nothing of the user's is overwritten.
    EXPECT_EQ(platform::testing::ReadFile(app / "crcData.rsd"), std::string(4096, 'x'));
}

TEST(CheckForDatabase, FileThatCannotBeOpened_SaysWhatIsWrongAndLeavesItAsItWas)
{
    struct Case
    {
        const char *name;
        // Makes crcData.rsd in the folder; what it gives back lives until the case has ended.
        std::function<std::shared_ptr<void>(const TempFolder &)> make;
        std::string message;
    };
    // An SQLite file made by another program with `statements`.
    const auto database = [](std::vector<std::string> statements) {
        return [statements](const TempFolder &app) {
            OtherProgram(app / "crcData.rsd", statements);
            return nullptr;
        };
    };
    // A database of another program: the tables of the catalogue are looked for before anything
    // is written to it.
    const std::vector<std::string> foreign = {
        "CREATE TABLE notes (id INTEGER PRIMARY KEY, body TEXT)",
        "INSERT INTO notes (body) VALUES ('kept')",
    };
    std::vector<std::string> foreignWal = foreign;
    foreignWal.insert(foreignWal.begin(), "PRAGMA journal_mode=WAL");
    const Case cases[] = {
        { "not a database",
            [](const TempFolder &app) {
                platform::testing::WriteFile(app / "crcData.rsd", std::string(4096, 'x'));
                return nullptr;
            },
            "crcData is corrupt." },
        { "database of another program, rollback journal", database(foreign),
            "crcData is corrupt." },
        { "database of another program, WAL", database(foreignWal), "crcData is corrupt." },
        // The catalogue's tables with a column of fileinfo missing.
        { "catalogue without the column crc",
            database({ CatalogueCreationStatements()[0],
                "CREATE TABLE fileinfo (idx INTEGER PRIMARY KEY, referenceidx INTEGER, "
                "fullpath VARCHAR, name VARCHAR, isfolder BOOLEAN, date DATE, resource VARCHAR, "
                "exempt BOOLEAN, parentidx INTEGER)" }),
            "crcData is corrupt." },
        { "catalogue locked by another program, rollback journal",
            [](const TempFolder &app) {
                EXPECT_EQ(RunApp(app.Path()).exitCode, 0);
                auto holder = std::make_shared<OtherProgram>(app / "crcData.rsd",
                    std::vector<std::string> { "PRAGMA journal_mode=DELETE" }, /*hold=*/true);
                EXPECT_TRUE(holder->Locked()) << "python3 did not lock the catalogue";
                return holder;
            },
            "crcData is in use by another program." },
        { "link to a file that does not exist",
            [](const TempFolder &app) {
                std::filesystem::create_symlink("gone.rsd", app / "crcData.rsd");
                return nullptr;
            },
            "crcData is a link to a file that does not exist." },
        { "folder",
            [](const TempFolder &app) {
                std::filesystem::create_directory(app / "crcData.rsd");
                return nullptr;
            },
            "crcData is a folder." },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder app;
        const std::shared_ptr<void> keep = c.make(app);
        ExpectUnopened(app, c.message);
    }
}

TEST(CheckForDatabase, EmptyFile_BecomesANewCatalogue)
{
    TempFolder app;
    platform::testing::WriteFile(app / "crcData.rsd", "");
    const RunResult r = RunApp(app.Path());
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(r.messages.empty());
    EXPECT_FALSE(r.seen.dbExists);
    EXPECT_TRUE(r.seen.connected);
    ExpectANewCatalogue(app / "crcData.rsd");
}

TEST(CheckForDatabase, ReadOnlyFileSystem_SaysTheFolderCannotBeWritten)
{
    TempFolder app;
    ASSERT_EQ(RunApp(app.Path()).exitCode, 0);
    // The folder mounted over itself, read-only: permission bits do not stop root.
    if (mount(app.Path().c_str(), app.Path().c_str(), nullptr, MS_BIND, nullptr) != 0)
        GTEST_SKIP() << "a read-only mount cannot be made here (" << std::strerror(errno)
                     << "): it needs root with CAP_SYS_ADMIN";
    struct Unmount
    {
        std::string path;
        ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
    } unmount { app.Path() };
    ASSERT_EQ(
        mount(nullptr, app.Path().c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0)
        << std::strerror(errno);
    ExpectUnopened(app, "Unable to write in the folder of crcData.");
}

TEST(CheckForDatabaseDeathTest, PermissionsKeepItFromBeingOpened_SaysWhichAndLeavesItAsItWas)
{
    struct Case
    {
        const char *name;
        std::function<void(const TempFolder &)> make; // crcData.rsd and the folder's rights
        std::string message;
    };
    const auto catalogue = [](const TempFolder &app) { ASSERT_EQ(RunApp(app.Path()).exitCode, 0); };
    const Case cases[] = {
        // The WAL's index must be made beside the catalogue.
        { "folder not writable",
            [&](const TempFolder &app) {
                catalogue(app);
                ASSERT_EQ(chmod(app.Path().c_str(), 0555), 0);
            },
            "Unable to write in the folder of crcData." },
        { "file not readable",
            [&](const TempFolder &app) {
                catalogue(app);
                ASSERT_EQ(chmod((app / "crcData.rsd").c_str(), 0200), 0);
            },
            "Unable to read crcData." },
        // Made a catalogue as a missing one is, and the making fails as it does for one.
        { "empty file, folder not writable",
            [](const TempFolder &app) {
                platform::testing::WriteFile(app / "crcData.rsd", "");
                ASSERT_EQ(chmod(app.Path().c_str(), 0555), 0);
            },
            "Unable to create databse." },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder app;
        c.make(app);
        platform::testing::RunAsUnprivilegedUser(app, [&] { ExpectUnopened(app, c.message); });
    }
}

TEST(CheckForDatabaseDeathTest, FolderNotWritable_SaysUnableToCreateAndEndsWithExitCode1)
{
    TempFolder app;
    ASSERT_EQ(chmod(app.Path().c_str(), 0555), 0);
    platform::testing::RunAsUnprivilegedUser(app, [&] {
        const RunResult r = RunApp(app.Path());
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.messages, std::vector<std::string> { "Unable to create databse." });
    });
}

TEST(Title, VersionNumbers_JoinedAfterTheFixedText)
{
    EXPECT_EQ(VersionTitle(1, 0, 0), "Tallowmere -  Version 1.0.0");
    EXPECT_EQ(VersionTitle(2, 1, 14), "Tallowmere -  Version 2.1.14");
}

TEST(FileTypes, Initialize_MakesTextAndSpecialAny)
{
    FileTypes::Initialize_();
    ASSERT_TRUE(FileTypes::pText);
    EXPECT_EQ(FileTypes::pText->Name, "text");
    EXPECT_EQ(FileTypes::pText->MacType, "TEXT");
    EXPECT_EQ(FileTypes::pText->MacCreator, "R*ch");
    ASSERT_TRUE(FileTypes::pSpecialAny);
    EXPECT_EQ(FileTypes::pSpecialAny->Name, "special/any");
    EXPECT_EQ(FileTypes::pSpecialAny->MacType, "????");
    EXPECT_EQ(FileTypes::pSpecialAny->MacCreator, "????");
}

TEST(RowPictures, MissingFile_GivesNilAndIsTriedAgain)
{
    TempFolder app;
    SetApplicationFolder(app.Path());
    EXPECT_FALSE(Document());
    mkdir((app / "Resources").c_str(), 0755);
    platform::testing::WriteFile(app / "Resources/Document.bmp",
        platform::testing::ReadFile(TLM_SOURCE_DIR "/resources/Document.bmp"));
    auto picture = Document();
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->Transparent, 1);
    EXPECT_EQ(picture->Width(), 16);
    EXPECT_EQ(Document(), picture); // once loaded, cached
    EXPECT_FALSE(Folder());
}
