#include <QCoreApplication>
#include <gtest/gtest.h>

// Queued signals from a started worker need an application object to land.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
