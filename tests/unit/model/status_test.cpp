// The status ring: order, cutting, a producer lapping the consumer, and one producer and one consumer
// thread at full speed with every text checked whole.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <thread>

#include "model/status.h"

namespace {

std::string pop() {
    char text[STATUS_TEXT_BYTES];
    return status_pop(text, sizeof text) ? std::string(text) : std::string("<none>");
}

class StatusTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char text[STATUS_TEXT_BYTES];
        while (status_pop(text, sizeof text)) {
        }
    }
};

TEST_F(StatusTest, TextsComeOutInOrderThenNothing) {
    status_push("WET -6.0 dB");
    status_printf("PREDELAY %d ms", 250);
    status_push("");
    EXPECT_EQ(pop(), "WET -6.0 dB");
    EXPECT_EQ(pop(), "PREDELAY 250 ms");
    EXPECT_EQ(pop(), "");
    EXPECT_EQ(pop(), "<none>");
}

TEST_F(StatusTest, LongTextsAreCutToTheSlotAndToTheReader) {
    status_push(std::string(700, 'x').c_str());
    EXPECT_EQ(pop(), std::string(STATUS_TEXT_BYTES - 1, 'x'));
    status_push("XFADE 0.500");
    char small[6];
    ASSERT_TRUE(status_pop(small, sizeof small));
    EXPECT_STREQ(small, "XFADE");
}

TEST_F(StatusTest, LappingProducerKeepsTheNewestTexts) {
    for (int i = 0; i < 250; ++i)
        status_printf("text %d", i);
    for (int i = 250 - STATUS_SLOTS; i < 250; ++i)
        EXPECT_EQ(pop(), "text " + std::to_string(i));
    EXPECT_EQ(pop(), "<none>");
}

// Each text is its number repeated to fill the slot, so a text mixed from two pushes shows.
std::string long_text(int n) {
    std::string text;
    while (text.size() < 480)
        text += std::to_string(n) + ";";
    return text;
}

TEST_F(StatusTest, ProducerAndConsumerThreadsNeverSeeATornOrStaleText) {
    constexpr int TEXTS = 20000;
    int taken = 0;
    int last = -1;
    bool ordered = true;
    bool whole = true;
    std::thread consumer([&] {
        char text[STATUS_TEXT_BYTES];
        while (last < TEXTS - 1) {
            if (!status_pop(text, sizeof text)) continue;
            const int n = atoi(text);
            whole = whole && long_text(n) == text;
            ordered = ordered && n > last;
            last = n;
            ++taken;
        }
    });
    std::thread producer([] {
        for (int i = 0; i < TEXTS; ++i)
            status_push(long_text(i).c_str());
    });
    producer.join();
    consumer.join();
    EXPECT_TRUE(whole);
    EXPECT_TRUE(ordered);
    EXPECT_EQ(last, TEXTS - 1);
    EXPECT_GE(taken, STATUS_SLOTS);  // at least the last lap arrives whole
    EXPECT_EQ(pop(), "<none>");
}

}  // namespace
