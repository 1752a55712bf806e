#include <cerrno>
#include <string>

#include <gtest/gtest.h>

#include "morvane/os_error.hpp"

namespace morvane {
namespace {

TEST(OsErrorText, IsTheSystemTextAndTheCode) {
    EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
    EXPECT_EQ(os_error_text(EEXIST), "File exists (os error 17)");
    EXPECT_EQ(os_error_text(EISDIR), "Is a directory (os error 21)");
    EXPECT_EQ(os_error_text(EROFS), "Read-only file system (os error 30)");
    EXPECT_EQ(os_error_text(ENOSPC), "No space left on device (os error 28)");
    // A code the system has no text for still gives a text that names it.
    EXPECT_EQ(os_error_text(99999), "Unknown error 99999 (os error 99999)");
}

}  // namespace
}  // namespace morvane
