// GoogleTest entry point for tests that open windows: a QApplication on the main thread.
#include "ChildTask.h"
#include "TestMachine.h"

#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    ChildTask::runIfAsked(argc, argv);
    testmachine::isolate();
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
