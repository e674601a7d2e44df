#include "core/DetachedThreads.h"
#include "tests/TsanSuppressions.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    // A test may leave a database call stuck in a server that never answers.
    return DetachedThreads::LeaveProcess(result, std::chrono::seconds(5));
}
