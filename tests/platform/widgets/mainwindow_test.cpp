/*
 * Checks the main-window registry: SetMainWindow keeps naming its window while another is in
 * front, the registry is empty again once that window closes, and a main window set inside
 * platform::Run is released when the run ends.
 */
#include "platform/base/runtime/application.h"
#include "platform/widgets/window.h"

#include <gtest/gtest.h>

using namespace platform;

TEST(MainWindow, Set_IsThatWindowWhateverIsInFrontUntilItCloses)
{
    EXPECT_FALSE(MainWindow());
    auto main = MakeWindow<Window>();
    SetMainWindow(main);
    auto other = MakeWindow<Window>();
    other->Show();
    EXPECT_EQ(MainWindow(), Ref<Window>(main));
    main->Close();
    EXPECT_FALSE(MainWindow());
    other->Close();
}

TEST(MainWindow, EndOfTheRun_ReleasedWithTheOtherWindows)
{
    static char arg0[] = "test";
    char *argv[] = { arg0, nullptr };
    Ref<Window> duringTheRun;
    const int code = platform::Run(
        1, argv,
        [&] {
            SetMainWindow(MakeWindow<Window>());
            duringTheRun = MainWindow();
            // Quit(0) from the start callback ends Run, which returns that 0.
            Quit(0);
        },
        nullptr);
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(duringTheRun);
    EXPECT_FALSE(MainWindow());
}
