#include "platform/base/database/database.h"

#include <memory>
#include <string>

#include "platform/base/runtime/thread.h"
#include "tests/platform/database/database_testing.h"

#include <QTimer>

#include <gtest/gtest.h>

using namespace platform;
using namespace dbtest;
using platform::testing::OtherProcess;

namespace {

enum class Then {
    Release, // the other process commits while the statement waits
    Hold, // it holds the lock past the busy timeout
    Kill, // the waiting thread is killed
    EndOfRun, // every thread is unwound, as at the end of the run
    Close, // the connection is closed, as the main window's close does
};

struct WaitCase
{
    const char *name;
    bool onThread; // a cooperative thread's statement, or GUI code's
    Then then; // what happens at the third tick of a timer while the statement waits
};

const WaitCase kWaitCases[] = {
    { "a thread's insert, the lock released meanwhile", true, Then::Release },
    { "a thread's insert, the lock held throughout", true, Then::Hold },
    { "a thread killed while its insert waits", true, Then::Kill },
    { "the run ending while a thread's insert waits", true, Then::EndOfRun },
    { "the connection closed while a thread's insert waits", true, Then::Close },
    // GUI code waits inside SQLite, so no handler of the loop runs in the middle of its statement.
    { "GUI code's insert, the lock held throughout", false, Then::Hold },
};

// Another process holds the catalogue's write lock while a statement would write: a thread's
// statement waits without holding up the event loop (timers fire, other threads run) and runs
// once the lock is free; after the busy timeout it fails as it always did, with "database is
// locked".
TEST(DatabaseBusy, StatementWaitingForAnotherProcess_Table)
{
    for (const WaitCase &c : kWaitCases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        NewCatalogue(folder)->Close();
        const Ref<Database> db = DatabaseAt(folder / "crcData.rsd");
        ASSERT_TRUE(db->Connect()) << db->ErrorMessage();
        OtherProcess other(folder / "crcData.rsd");
        ASSERT_EQ(other.Ask("lock"), "locked");

        bool waiting = false;
        bool stop = false;
        int ticksWhileWaiting = 0;
        int turnsWhileWaiting = 0;
        bool failed = false;
        int code = 0;
        std::string message;
        auto insert = [&] {
            {
                // As a scan looks a path up and adds its row.
                const Database::ReadsTogether reads(db);
                EXPECT_EQ(ScalarInt(*db, "SELECT count(*) FROM fileinfo WHERE fullpath = 'x'"), 0);
                waiting = true;
                db->InsertRecord("fileinfo", FileRecord("Disk:new", "new"));
                waiting = false;
            }
            failed = db->Error();
            code = db->ErrorCode();
            message = db->ErrorMessage();
        };
        const auto bystander = Start([&] {
            while (!stop) {
                turnsWhileWaiting += waiting;
                CurrentThread()->Sleep(1);
            }
        });
        std::shared_ptr<Thread> worker;
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, [&] {
            if (!waiting || ++ticksWhileWaiting != 3)
                return;
            if (c.then == Then::Release)
                EXPECT_EQ(other.Ask("release"), "released");
            else if (c.then == Then::Kill)
                worker->Kill();
            else if (c.then == Then::EndOfRun)
                Scheduler::DestroyAll();
            else if (c.then == Then::Close)
                db->Close();
        });
        tick.start(5);
        if (c.onThread) {
            worker = Start(insert);
            ASSERT_TRUE(RunToEnd({ worker }));
        } else {
            insert();
        }
        waiting = false;
        stop = true;
        ASSERT_TRUE(RunToEnd({ bystander }));
        tick.stop();

        if (c.onThread) {
            EXPECT_GE(ticksWhileWaiting, 3) << "the event loop stood still while the thread waited";
            EXPECT_GT(turnsWhileWaiting, 0) << "no other thread ran while the thread waited";
        } else {
            EXPECT_EQ(ticksWhileWaiting, 0);
        }
        switch (c.then) {
        case Then::Release:
            EXPECT_FALSE(failed) << message;
            EXPECT_EQ(CommittedNames(folder), "new");
            break;
        case Then::Hold:
            EXPECT_TRUE(failed);
            EXPECT_EQ(code, 5);
            EXPECT_EQ(message, "database is locked");
            EXPECT_EQ(other.Ask("release"), "released");
            EXPECT_EQ(CommittedNames(folder), "");
            break;
        case Then::Kill:
        case Then::EndOfRun:
            EXPECT_EQ(other.Ask("release"), "released");
            EXPECT_EQ(CommittedNames(folder), "");
            break;
        case Then::Close:
            EXPECT_TRUE(failed);
            EXPECT_EQ(code, 21);
            EXPECT_EQ(other.Ask("release"), "released");
            EXPECT_EQ(CommittedNames(folder), "");
            ASSERT_TRUE(db->Connect()) << db->ErrorMessage();
            break;
        }
        // Nothing of the wait is left behind: the connection writes from a thread and from GUI
        // code alike.
        const auto after = Start([&] {
            db->InsertRecord("fileinfo", FileRecord("Disk:thread", "thread"));
            EXPECT_FALSE(db->Error()) << db->ErrorMessage();
        });
        ASSERT_TRUE(RunToEnd({ after }));
        db->InsertRecord("fileinfo", FileRecord("Disk:gui", "gui"));
        EXPECT_FALSE(db->Error()) << db->ErrorMessage();
        EXPECT_EQ(
            CommittedNames(folder), c.then == Then::Release ? "gui,new,thread" : "gui,thread");
    }
}

} // namespace
