/*
 * Tracks how deep GUI code is in handlers and framework loop turns, and holds registered checks
 * until nothing is on that stack. The scopes raise and lower shared counters. Queued checks run
 * when an outermost handler is entered or ends, or when the dispatcher is about to wait.
 */
#include "platform/base/runtime/eventloop_p.h"

#include <algorithm>
#include <vector>

#include "platform/base/runtime/thread.h"

#include <QAbstractEventDispatcher>
#include <QPointer>
#include <QThread>

namespace platform::detail {

namespace {

int g_handlers = 0;
int g_turns = 0;
std::vector<void (*)()> g_checks;
QPointer<QAbstractEventDispatcher> g_watched;

int QtLoops() { return QThread::currentThread()->loopLevel(); }

void RunChecksAtTopLevel()
{
    // Checks run only from GUI code, with no counted handler or turn, and with Qt in its outermost
    // loop (level 1). Otherwise they stay queued for a later chance.
    if (g_checks.empty() || g_handlers != 0 || g_turns != 0 || CurrentThread() || QtLoops() != 1)
        return;
    // The list is moved out first, so a check that calls AtNextTopLevel queues itself for a later
    // pass instead of changing the list being walked.
    const auto checks = std::move(g_checks);
    g_checks.clear();
    for (auto *check : checks)
        check();
}

/// The top-level loop's wait is seen through its dispatcher, so nothing runs while the program
/// is idle or a box is up.
void WatchTheLoop()
{
    QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance();
    // Each dispatcher is connected once. A different dispatcher instance is connected again,
    // because g_watched only remembers the last one.
    if (!dispatcher || dispatcher == g_watched)
        return;
    g_watched = dispatcher;
    QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, dispatcher,
        [] { RunChecksAtTopLevel(); });
}

} // namespace

HandlerScope::HandlerScope()
    : m_counted(!CurrentThread())
{
    if (!m_counted)
        return;
    // Entering an outermost handler is itself a top-level moment, so pending checks run before the
    // count rises.
    if (g_handlers == 0)
        RunChecksAtTopLevel();
    ++g_handlers;
}

HandlerScope::~HandlerScope()
{
    if (m_counted && --g_handlers == 0)
        RunChecksAtTopLevel();
}

LoopTurnScope::LoopTurnScope()
    : m_counted(!CurrentThread())
{
    if (m_counted)
        ++g_turns;
}

LoopTurnScope::~LoopTurnScope()
{
    if (m_counted)
        --g_turns;
}

// For example, a modal box opened from the application's loop makes Qt report 2, and one framework
// turn inside it makes 3.
int LoopDepth() { return QtLoops() + g_turns; }

void AtNextTopLevel(void (*check)())
{
    if (std::find(g_checks.begin(), g_checks.end(), check) == g_checks.end())
        g_checks.push_back(check);
    WatchTheLoop();
}

} // namespace platform::detail
