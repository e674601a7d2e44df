#include "tests/TsanSuppressions.h"
#include "tests/delivery/JournalChild.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <cstring>

// The tests, or one of the child modes the tests start (JournalChild).
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc == 4 && std::strcmp(argv[1], JournalChild::kOption) == 0)
        return JournalChild::Run(QString::fromUtf8(argv[2]), QString::fromUtf8(argv[3]));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
