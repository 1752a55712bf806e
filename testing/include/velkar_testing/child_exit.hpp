#pragma once

// What the tests that fork share: waiting for the child and requiring that it exited with 0.

#include <gtest/gtest.h>
#include <sys/types.h>
#include <sys/wait.h>

namespace velkar_testing {

// Waits for `child` and fails the test unless it exited normally with status 0 (a signal or
// another exit code is the child's way of saying which of its checks failed).
inline void expect_clean_exit(pid_t child) {
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace velkar_testing
