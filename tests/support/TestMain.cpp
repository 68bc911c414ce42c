// GoogleTest entry point for tests without an event loop.
#include "ChildTask.h"
#include "TestMachine.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    ChildTask::runIfAsked(argc, argv);
    testmachine::isolate();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
