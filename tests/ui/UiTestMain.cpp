#include "tests/TsanSuppressions.h"

#include <QApplication>

#include <gtest/gtest.h>

// Widget tests need a QApplication, and gtest_discover_tests runs the program at build time where no
// display may exist: the offscreen platform always works and draws the same widgets.
int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
