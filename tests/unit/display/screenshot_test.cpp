// The screenshot file's time stamp.
#include "display/screenshot.h"

#include <gtest/gtest.h>

#include <regex>

namespace {

TEST(Screenshot, StampIsTheLocalTime) {
    char stamp[32];
    ASSERT_TRUE(screenshot_timestamp(stamp, sizeof stamp));
    EXPECT_TRUE(std::regex_match(stamp, std::regex(R"(\d\d-\d\d-\d\d_\d\d-\d\d-\d\d)"))) << stamp;
    // A buffer of five bytes is too small for the stamp's seventeen characters and terminator, so
    // the call must return false.
    EXPECT_FALSE(screenshot_timestamp(stamp, 5));
}

}  // namespace
