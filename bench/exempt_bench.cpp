// "Exempt Selected Resources" over 10,000 selected rows of a catalogue of 100,000 files: every
// row is looked up by its idx, updated and committed by itself, with a yield after each. Reports
// the time of the press (the target is at most 2 s) and the rows per second.

#include "bench/catalogue_fixture.h"
#include "core/app.h"
#include "core/filetypes.h"
#include "core/globals.h"
#include "platform/base/dialogs.h"
#include "platform/base/runtime/application.h"
#include "platform/base/runtime/thread.h"
#include "platform/widgets/window.h"
#include "tests/support/scripteddialogs.h"
#include "tests/support/testsupport.h"
#include "ui/main/window1.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

using namespace platform;

namespace {

// Every tenth row of the bench::kRows (100,000) rows is selected, so the press stores 10,000
// flags.
constexpr int kSelected = 10000;

void BM_ExemptSelected_TenThousandRows_OneCommitEach(benchmark::State &state)
{
    // The program's own scheduling for the loader and the press; deterministic scheduling is
    // restored at the end.
    Scheduler::SetDeterministic(false);
    platform::testing::TempFolder tmp;
    std::filesystem::create_directories(tmp / "config");
    // Configuration read through the XDG base directory goes to the temporary folder for this run.
    setenv("XDG_CONFIG_HOME", (tmp / "config").c_str(), 1);
    auto dialogs = std::make_shared<ScriptedDialogs>();
    SetDialogProvider(dialogs);
    auto app = std::make_shared<App>();
    app->DBExists = true;
    RegisterApplication(app);
    Globals::Initialize();
    FileTypes::Initialize_();
    // Set after Globals::Initialize, so the window's loader reads the filled catalogue.
    Globals::g_DB = bench::MakeFilledCatalogue(tmp / "crcData.rsd");

    auto w = MakeWindow<Window1>();
    SetMainWindow(w);
    // Waits until every cooperative thread has ended and the list shows all rows; the limit is
    // 600,000 in ProcessEventsUntil's units.
    if (!ProcessEventsUntil(
            [&] { return Scheduler::LiveCount() == 0 && w->lstFiles->ListCount() == bench::kRows; },
            600'000))
        state.SkipWithError("the loader did not fill the list");

    for (auto _ : state) {
        state.PauseTiming();
        // Clears the selection left by the previous iteration, untimed.
        w->lstFiles->SetListIndex(-1);
        // Row i * 10: rows 0, 10, …, 99990.
        for (int i = 0; i < kSelected; ++i)
            w->lstFiles->SetSelected(i * (bench::kRows / kSelected), true);
        state.ResumeTiming();

        w->btnExempt_Action();

        state.PauseTiming();
        const auto rs = Globals::g_DB->SQLSelect("SELECT count(*) FROM fileinfo WHERE exempt = 1;");
        // The press must leave exactly kSelected flagged rows and show no dialog.
        if (!rs || rs->IdxField(1)->IntegerValue() != kSelected || !dialogs->shown.empty())
            state.SkipWithError("the flags were not all stored");
        // Untimed reset, so each of the three iterations starts with no row exempt.
        Globals::g_DB->SQLExecute("UPDATE fileinfo SET exempt = 0;");
        state.ResumeTiming();
    }
    state.counters["rows"] = kSelected;
    // kIsRate divides by the time, so three iterations give 30,000 rows over their total seconds.
    state.counters["rows_per_s"] = benchmark::Counter(
        double(kSelected) * double(state.iterations()), benchmark::Counter::kIsRate);

    w->Close();
    Globals::Finalize();
    SetDialogProvider(nullptr);
    unsetenv("XDG_CONFIG_HOME");
    Scheduler::SetDeterministic(true);
}
BENCHMARK(BM_ExemptSelected_TenThousandRows_OneCommitEach)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
