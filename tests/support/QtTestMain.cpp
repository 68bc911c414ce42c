// GoogleTest entry point for tests that need Qt's event loop on the main thread.
#include "ChildTask.h"
#include "TestMachine.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    ChildTask::runIfAsked(argc, argv);
    testmachine::isolate();
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
