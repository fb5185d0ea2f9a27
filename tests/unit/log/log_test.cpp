// The log line formats, the cut at 511 characters, FATAL's stop, and whole lines from many threads.
#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "log/log.h"
#include "runtime/signals.h"
#include "support/child_process.h"

namespace {

// Splits on newlines, dropping them. A trailing newline adds no empty entry, but an empty line in
// the middle becomes an empty string.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::stringstream s(text);
    for (std::string line; std::getline(s, line);)
        lines.push_back(line);
    return lines;
}

TEST(Log, LineFormatPerLevel) {
    struct Case {
        int level;
        const char* prefix;
    } cases[] = {{LOG_DEBUG, "[ORVO DEBUG] t["},
                 {LOG_INFO, "[ORVO INFO] t["},
                 {LOG_WARN, "[ORVO WARN] t["},
                 {7, "[ORVO ] t["},
                 {-1, "[ORVO ] t["}};
    for (const Case& c : cases) {
        // Each case runs in a fresh child process, so every logger starts from its own
        // debug_log_create and r.out holds only that child's output.
        ChildResult r = run_in_child([&] {
            debug_log_create();
            debug_log(c.level, "value [%d] text [%s]", 42, "abc");
            return 0;
        });
        ASSERT_TRUE(r.exited);
        std::vector<std::string> lines = lines_of(r.out);
        // The first line is debug_log_create announcing itself, and the second is the message.
        ASSERT_EQ(lines.size(), 2u) << r.out;
        EXPECT_EQ(lines[0], "debug_log_create");
        // rfind with position 0 returns 0 only when the line starts with the prefix.
        EXPECT_EQ(lines[1].rfind(c.prefix, 0), 0u) << lines[1];
        // Right after creation the time is close to zero, printed with six decimals.
        EXPECT_TRUE(std::regex_match(
            lines[1], std::regex(R"(\[ORVO [A-Z]*\] t\[0\.0[0-9]{5}\]: value \[42\] text \[abc\])")))
            << lines[1];
    }
}

TEST(Log, LongMessagesAreCutAt511Characters) {
    ChildResult r = run_in_child([] {
        debug_log_create();
        debug_log(LOG_INFO, "%s", std::string(600, 'x').c_str());
        return 0;
    });
    std::vector<std::string> lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), 2u);
    // The message text starts after the "]: " that closes the time field.
    size_t start = lines[1].find("]: ") + 3;
    EXPECT_EQ(lines[1].substr(start), std::string(511, 'x'));
}

TEST(Log, FatalPrintsCutMessageThenSigtrapAndExitsZero) {
    ChildResult r = run_in_child([] {
        install_signal_handlers();
        debug_log_create();
        debug_log(LOG_FATAL, "%s", std::string(600, 'y').c_str());
        return 3;  // never reached: FATAL does not return
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0);
    // The whole output must match exactly. The FATAL line has an empty line before it and no time
    // field, the SIGTRAP line follows, and the child exits with 0, not the lambda's 3.
    EXPECT_EQ(r.out, "debug_log_create\n\n[ORVO FATAL]: " + std::string(511, 'y') + "\nSIGTRAP\n");
}

TEST(Log, LinesFromConcurrentThreadsStayWhole) {
    constexpr int THREADS = 4;
    constexpr int LINES = 300;
    ChildResult r = run_in_child([] {
        debug_log_create();
        std::vector<std::thread> threads;
        for (int t = 0; t < THREADS; ++t) {
            // t is captured by value, so each thread writes its own letter, from 'a' for thread 0
            // to 'd' for thread 3.
            threads.emplace_back([t] {
                for (int i = 0; i < LINES; ++i)
                    debug_log(LOG_INFO, "thread %d line %d %s", t, i, std::string(100, 'a' + t).c_str());
            });
        }
        for (std::thread& th : threads)
            th.join();
        return 0;
    });
    std::vector<std::string> lines = lines_of(r.out);
    // This is one creation line plus 4 * 300 message lines. A line split by another thread's write
    // changes the count.
    ASSERT_EQ(lines.size(), 1u + THREADS * LINES);
    // The back-reference \2{99} requires 100 copies of one letter, so text spliced in from another
    // thread fails the match.
    std::regex whole(R"(\[ORVO INFO\] t\[[0-9]+\.[0-9]{6}\]: thread ([0-9]) line [0-9]+ ([a-d])\2{99})");
    for (size_t i = 1; i < lines.size(); ++i) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(lines[i], m, whole)) << lines[i];
        // The letter must belong to the thread number printed in the same line, which catches
        // halves of two different lines joined together.
        EXPECT_EQ(m[2].str()[0], 'a' + (m[1].str()[0] - '0'));
    }
}

// A real-time thread's lines wait in the ring, keep their own time and order, and come out whole in the
// same format before the next line of another thread; a full ring drops lines and says how many, once.
TEST(Log, RealTimeLinesGoThroughTheRingAndOverflowIsCounted) {
    ChildResult r = run_in_child([] {
        debug_log_create();
        std::thread rt([] {
            // From here on, this thread's lines go into the ring instead of straight to the
            // output.
            debug_log_realtime_thread(true);
            for (int i = 0; i < 300; ++i)
                debug_log(LOG_INFO, "rt line [%d]", i);
        });
        rt.join();
        // The ring's lines and the drop report are expected before this ordinary thread's line.
        debug_log(LOG_INFO, "main line");
        std::thread again([] {
            debug_log_realtime_thread(true);
            debug_log(LOG_WARN, "after the drain");
        });
        again.join();
        // The second real-time thread's line waits in the ring until this explicit drain, which is
        // why it is expected last.
        debug_log_drain();
        return 0;
    });
    ASSERT_TRUE(r.exited);
    const std::vector<std::string> lines = lines_of(r.out);
    std::vector<std::string> rt;
    size_t main_at = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].find("rt line") != std::string::npos) rt.push_back(lines[i]);
        if (lines[i].find("main line") != std::string::npos) main_at = i;
    }
    // The ring holds 256 lines: the first 256 arrive in order, the rest are counted.
    ASSERT_EQ(rt.size(), 256u);
    for (size_t i = 0; i < rt.size(); ++i)
        EXPECT_NE(rt[i].find("rt line [" + std::to_string(i) + "]"), std::string::npos) << rt[i];
    EXPECT_TRUE(std::regex_match(rt[0], std::regex(R"(\[ORVO INFO\] t\[\d+\.\d{6}\]: rt line \[0\])")));
    ASSERT_GT(main_at, 0u);
    // Of 300 lines, 256 fit in the ring, so 300 - 256 = 44 are reported as dropped, on the line
    // just before the main thread's.
    EXPECT_NE(lines[main_at - 1].find("[44] log lines of real-time threads dropped"), std::string::npos)
        << lines[main_at - 1];
    EXPECT_NE(lines.back().find("[ORVO WARN]"), std::string::npos);
    EXPECT_NE(lines.back().find("after the drain"), std::string::npos);
}

}  // namespace
