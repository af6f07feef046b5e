// Nothing in the process but SQLite opens the files of an open catalogue: a descriptor of ours
// closed on any of them would drop every lock SQLite holds on it, and another process would then
// take the catalogue for unused.

#include "database_testing.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QEvent>
#include <QTimer>

#include <atomic>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <unistd.h>

#include "platform/base/runtime/application.h"
#include "platform/base/dialogs.h"
#include "platform/base/files/filelist.h"
#include "platform/base/files/folderitem.h"
#include "platform/base/files/resourcefork.h"
#include "tests/support/databaselocks.h"
#include "tests/support/testsupport.h"

#include <gtest/gtest.h>

namespace {

using platform::FileListMBS;
using platform::FolderItem;
using platform::Ref;
using platform::testing::TempFolder;
using platform::testing::WriteFile;

// The test ends by expecting kRowsAtStart + kOutsideRounds rows, so each outside round must leave
// exactly one more row.
constexpr int kRowsAtStart = 3;
constexpr int kOutsideRounds = 20;

// Guards g_worked, which NoteWorked fills from the work-ahead callbacks while the test reads it
// through Worked.
std::mutex g_workedMutex;
std::set<std::string> g_worked; // the files the work done ahead read

// Reads one byte so the file is actually opened before it is recorded; the read's result is
// ignored, and the name is both stored and returned.
std::string NoteWorked(FileListMBS::AheadFile &file)
{
    char byte;
    file.ReadInto(&byte, 1);
    const std::lock_guard lock(g_workedMutex);
    g_worked.insert(file.DisplayName());
    return file.DisplayName();
}

// Returns a copy taken under the lock, so callers can compare it without holding the mutex.
std::set<std::string> Worked()
{
    const std::lock_guard lock(g_workedMutex);
    return g_worked;
}

/// The working folder for the object's life.
class WorkingFolder
{
public:
    // Saves the current folder before changing it; a failure of setCurrent is not checked.
    explicit WorkingFolder(const std::string &path)
        : m_old(QDir::currentPath())
    {
        QDir::setCurrent(QString::fromStdString(path));
    }
    // Runs at scope end, including when a failed ASSERT returns early from the case's lambda.
    ~WorkingFolder() { QDir::setCurrent(m_old); }
    // Not copyable, so the old folder is restored exactly once.
    WorkingFolder(const WorkingFolder &) = delete;
    WorkingFolder &operator=(const WorkingFolder &) = delete;

private:
    QString m_old;
};

/// Shows one of Qt's file dialogs through the framework's dialog interface and closes it once its
/// model has read the folder `shown` whole: every entry listed, with its icon and type. The model
/// starts reading as the dialog is made, so it is watched from the moment the dialog is shown.
void ShowQtDialogUntilListed(const std::string &shown, const std::function<void()> &show)
{
    // Installed on the whole application, so it sees the Show event of a dialog it never had a
    // pointer to.
    class Watch : public QObject
    {
    public:
        explicit Watch(QString folder)
            : m_folder(std::move(folder))
        {
        }
        bool listed = false;

    protected:
        // Acts only on the first QFileDialog shown; m_dialog blocks any later one. It always
        // returns false, so every event still reaches its target.
        bool eventFilter(QObject *watched, QEvent *event) override
        {
            auto *dialog = qobject_cast<QFileDialog *>(watched);
            if (event->type() != QEvent::Show || !dialog || m_dialog)
                return false;
            m_dialog = dialog;
            auto *model = dialog->findChild<QFileSystemModel *>();
            // Without a QFileSystemModel child nothing is connected, and listed stays false, so
            // the final EXPECT fails.
            if (!model)
                return false;
            // directoryLoaded also fires for other folders, such as parents. Both sides are
            // canonical paths, so a symlinked temporary folder still matches. The connection's
            // context is the dialog, so the connection goes away with it.
            connect(model, &QFileSystemModel::directoryLoaded, dialog,
                [this, model, dialog](const QString &path) {
                    if (QFileInfo(path).canonicalFilePath() != m_folder)
                        return;
                    // What the view asks of each row as it paints it.
                    const QModelIndex parent = model->index(path);
                    // Asking for each row's icon and type makes the model do the same per-entry
                    // work that painting the view would, before the lock count is taken again.
                    for (int r = 0; r < model->rowCount(parent); ++r) {
                        (void)model->data(model->index(r, 0, parent), Qt::DecorationRole);
                        (void)model->type(model->index(r, 0, parent));
                    }
                    listed = true;
                    // Rejecting ends the dialog's modal loop, so show() returns.
                    dialog->reject();
                });
            // A bound, should the folder never be listed: the test fails instead of hanging.
            QTimer::singleShot(30'000, dialog, &QDialog::reject);
            return false;
        }

    private:
        QString m_folder;
        QFileDialog *m_dialog = nullptr;
    };

    // The shown folder is made canonical here, in the same form as the paths directoryLoaded
    // reports.
    Watch watch(QFileInfo(QString::fromStdString(shown)).canonicalFilePath());
    // Installed before show() so the Show event is not missed, and removed once show() has
    // returned.
    qApp->installEventFilter(&watch);
    show();
    qApp->removeEventFilter(&watch);
    EXPECT_TRUE(watch.listed) << "the dialog was closed before it listed " << shown;
}

/// A catalogue in a temporary application folder, with hard links to its files elsewhere.
class HeldFiles : public ::testing::TestWithParam<
                      std::pair<const char *, std::function<void(const TempFolder &)>>>
{
protected:
    // Creates app/ holding the catalogue with committed rows, its -wal and -shm side files, and a
    // plain file zz. It also creates tree/ holding hard links to those three files under other
    // names, plus a file x.
    void SetUp() override
    {
        ASSERT_EQ(::mkdir((m_tmp / "app").c_str(), 0755), 0);
        ASSERT_EQ(::mkdir((m_tmp / "tree").c_str(), 0755), 0);
        m_db = dbtest::DatabaseAt(Catalogue());
        ASSERT_TRUE(m_db->CreateDatabaseFile()) << m_db->ErrorMessage();
        for (const char *sql : dbtest::kCatalogueSchema)
            m_db->SQLExecute(sql);
        for (int i = 0; i < kRowsAtStart; ++i)
            dbtest::AddFile(*m_db, "Disk:f" + std::to_string(i), "f" + std::to_string(i));
        m_db->Commit();
        ASSERT_FALSE(m_db->Error()) << m_db->ErrorMessage();
        // Both side files must exist after the commit, or there would be no WAL or shm for the
        // links and the lock counts to refer to.
        ASSERT_TRUE(dbtest::Exists(Catalogue() + "-wal"));
        ASSERT_TRUE(dbtest::Exists(Catalogue() + "-shm"));
        WriteFile(m_tmp / "app/zz", "beside the catalogue");
        const std::initializer_list<std::pair<const char *, const char *>> links
            = { { "", "copy.rsd" }, { "-wal", "wal" }, { "-shm", "shm" }, { "", "._x" } };
        for (const auto &[from, to] : links)
            ASSERT_EQ(::link((Catalogue() + from).c_str(), (m_tmp / "tree/" + to).c_str()), 0);
        WriteFile(m_tmp / "tree/x", "a file whose sidecar is the catalogue");
        platform::SetDialogProvider(nullptr); // Qt's own dialogs
    }

    void TearDown() override
    {
        // m_db is still null if SetUp stopped at either mkdir.
        if (m_db)
            m_db->Close();
    }

    std::string Catalogue() const { return m_tmp / "app/crcData.rsd"; }

    // Declared before m_db, so m_db is destroyed first and the catalogue is released before the
    // temporary folder goes.
    TempFolder m_tmp;
    Ref<platform::Database> m_db;
};

TEST_P(HeldFiles, ReachedThroughTheFramework_NeitherOpenedNorUnlockedAndSafeFromOutside)
{
    // The idle lock count is the baseline; any later count below it means one of SQLite's locks
    // was dropped.
    const int locks = platform::testing::LocksHeldWhenIdle(Catalogue());
    ASSERT_GT(locks, 0);

    // Runs this case's way of reaching the catalogue's files.
    GetParam().second(m_tmp);
    EXPECT_EQ(platform::testing::LocksHeldOnceSettledAt(Catalogue(), locks), locks);

    // Another process reads and writes as it pleases; while our locks stand, its connections
    // take the catalogue for shared, leave the WAL where it is and never write under us.
    const auto outside = platform::testing::ReadAndWriteFromOutside(Catalogue(), kOutsideRounds);
    EXPECT_EQ(outside.status, 0) << outside.output;
    EXPECT_TRUE(dbtest::Exists(Catalogue() + "-wal"));
    // The outside process's rows must be visible through our own connection as well.
    EXPECT_EQ(dbtest::ScalarInt(*m_db, "SELECT count(*) FROM fileinfo"),
        kRowsAtStart + kOutsideRounds);
    EXPECT_EQ(dbtest::ScalarText(*m_db, "PRAGMA integrity_check"), "ok");
    EXPECT_EQ(platform::testing::IntegrityCheckFromOutside(Catalogue()), "ok");
    EXPECT_EQ(platform::testing::LocksHeldOnceSettledAt(Catalogue(), locks), locks);
}

const auto Path = [](const TempFolder &tmp, const std::string &relative) {
    return FolderItem::FromNativePath(tmp / relative);
};

// Each parameter pairs a name with an action. The last argument makes the name the test's name, so
// each name must be unique and a valid identifier.
INSTANTIATE_TEST_SUITE_P(Reaches, HeldFiles,
    ::testing::Values(
        std::pair { "StreamOfTheCatalogue",
            std::function([](const TempFolder &tmp) {
                // The open is expected to be refused, so no descriptor on the catalogue is ever
                // made.
                EXPECT_FALSE(Path(tmp, "app/crcData.rsd")->OpenAsBinaryFile());
            }) },
        std::pair { "TextOfItsWal",
            std::function([](const TempFolder &tmp) {
                EXPECT_FALSE(Path(tmp, "app/crcData.rsd-wal")->OpenAsTextFile());
            }) },
        std::pair { "StreamOfAHardLinkToTheCatalogue",
            std::function([](const TempFolder &tmp) {
                EXPECT_FALSE(Path(tmp, "tree/copy.rsd")->OpenAsBinaryFile());
            }) },
        std::pair { "StreamsOfHardLinksToItsSideFiles",
            std::function([](const TempFolder &tmp) {
                EXPECT_FALSE(Path(tmp, "tree/wal")->OpenAsBinaryFile());
                EXPECT_FALSE(Path(tmp, "tree/shm")->OpenAsTextFile());
            }) },
        std::pair { "TextFileCreatedOverAHardLinkToTheCatalogue",
            std::function([](const TempFolder &tmp) {
                // The size is compared afterwards to show the refused create did not truncate the
                // inode that the link shares with the catalogue.
                const int64_t size = Path(tmp, "app/crcData.rsd")->Length();
                EXPECT_FALSE(Path(tmp, "tree/copy.rsd")->CreateTextFile());
                EXPECT_EQ(Path(tmp, "app/crcData.rsd")->Length(), size);
            }) },
        std::pair { "PictureOfTheCatalogue",
            std::function([](const TempFolder &tmp) {
                EXPECT_FALSE(Path(tmp, "tree/copy.rsd")->OpenAsPicture());
            }) },
        std::pair { "ResourceForkWhoseSidecarIsTheCatalogue",
            std::function([](const TempFolder &tmp) {
                // The file's resource fork must read as empty and refuse to open, even though its
                // sidecar name links to the catalogue.
                EXPECT_EQ(Path(tmp, "tree/x")->ResourceForkLength(), 0);
                EXPECT_FALSE(Path(tmp, "tree/x")->OpenResourceFork());
            }) },
        std::pair { "ListingOfItsFolderWorkedAhead",
            std::function([](const TempFolder &tmp) {
                {
                    // g_worked is global and shared across cases, so it is cleared before this
                    // listing fills it.
                    const std::lock_guard lock(g_workedMutex);
                    g_worked.clear();
                }
                FileListMBS list(Path(tmp, "app"));
                list.WorkAhead(&NoteWorked, 1 << 20, 0);
                // Waits, with a bound, until zz has been worked, which shows the work ahead
                // reached the folder.
                ASSERT_TRUE(platform::ProcessEventsUntil(
                    [] { return Worked().count("zz") == 1; }, 10'000));
                // Asking every entry for its item and its worked-ahead result gives any entry that
                // is still pending a chance to be read before the set is checked.
                for (int i = 0; i < list.Count(); ++i) {
                    list.TrueItem(i);
                    (void)list.WorkedAhead(i);
                }
                // Only zz may have been read: none of the catalogue's own files were opened.
                EXPECT_EQ(Worked(), std::set<std::string> { "zz" });
            }) },
        std::pair { "QtFolderDialogStartedInItsFolder",
            std::function([](const TempFolder &tmp) {
                // The working folder is app, so a dialog that starts in the current folder lists
                // the catalogue's folder.
                const WorkingFolder cwd(tmp / "app");
                ShowQtDialogUntilListed(
                    tmp / "app", [] { (void)platform::Dialogs().SelectFolder("Choose"); });
            }) },
        std::pair { "QtSaveDialogShowingItsFolder",
            std::function([](const TempFolder &tmp) {
                // The working folder is tree while InitialFolder points at app, so the folder
                // listed comes from InitialFolder.
                const WorkingFolder cwd(tmp / "tree");
                platform::SaveAsDialog save;
                save.InitialFolder = Path(tmp, "app");
                save.SuggestedFileName = "report.txt";
                ShowQtDialogUntilListed(
                    tmp / "app", [&] { (void)platform::Dialogs().GetSaveFolderItem(save); });
            }) }),
    [](const auto &info) { return std::string(info.param.first); });

} // namespace
