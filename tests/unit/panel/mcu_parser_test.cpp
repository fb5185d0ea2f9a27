// The panel link's byte parser: every message kind, resynchronisation after bad bytes, the drop of a
// stale partial message and the overrun guard.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "panel/mcu_link.h"
#include "platform/sim/virtual_panel.h"

namespace {

// Every handler appends one line of text here, so a test compares the whole sequence of decoded
// events, in order, against one vector.
std::vector<std::string> events;
// The fake clock's reading. 100 seconds puts the link past its start-up spell, so a raised overrun
// guard drops presses and pots; 4 or 5 seconds puts it inside that spell.
double now_seconds = 100;

void on_button(int id, bool pressed) {
    events.push_back("button " + std::to_string(id) + (pressed ? " down" : " up"));
}
void on_pot(int id, int value) {
    events.push_back("pot " + std::to_string(id) + " " + std::to_string(value));
}
void on_encoder(int id, int steps) {
    events.push_back("encoder " + std::to_string(id) + " " + std::to_string(steps));
}
void on_midi(uint8_t byte) {
    char text[16];
    // Two upper-case hex digits, so byte 0x90 logs as "midi 90" and the cases can quote bytes as
    // written.
    snprintf(text, sizeof text, "midi %02X", byte);
    events.push_back(text);
}
double fake_clock() {
    return now_seconds;
}

// Handler slots in the order button, pot, encoder, MIDI; the last two slots stay null.
const McuHandlers RECORDER = {on_button, on_pot, on_encoder, on_midi, nullptr, nullptr};

class McuParserTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // events and now_seconds are globals that outlive each test, so they are reset here; link
        // is a fixture member and starts fresh each test.
        events.clear();
        now_seconds = 100;
        link.handlers = &RECORDER;
        link.seconds_since_start = fake_clock;
        // With null the simulated UART reports no error counters, which
        // UartWithoutCountersNeverRaisesTheGuard relies on.
        sim_uart_set_error_counts(nullptr);
    }
    // The overrun test points the UART at a local struct, so the pointer is cleared before that
    // local is gone.
    void TearDown() override { sim_uart_set_error_counts(nullptr); }

    // One tick with these bytes; returns what the log printed.
    std::string tick(const std::vector<uint8_t>& bytes) {
        // The parser's warnings go to standard output, so each tick's output is captured and
        // returned.
        testing::internal::CaptureStdout();
        mcu_tick(&link, bytes.data(), bytes.size());
        return testing::internal::GetCapturedStdout();
    }
    // An empty poll still counts as a tick, advancing the stale-message timer and the guard's
    // countdown.
    void idle(int ticks) {
        for (int i = 0; i < ticks; ++i)
            mcu_tick(&link, nullptr, 0);
    }

    McuLink link;
};

TEST_F(McuParserTest, DecodesEveryMessageAndResynchronisesAfterBadBytes) {
    struct Case {
        std::vector<uint8_t> bytes;
        std::vector<std::string> events;
        const char* warning;  // the WARN line's text; nullptr: no WARN
    } cases[] = {
        {{0x01, 0x05, 0x0F, 0xFF}, {"pot 5 4095"}, nullptr},
        {{0x01, 0x13, 0x00, 0x00}, {"pot 19 0"}, nullptr},
        {{0x02, 0x00, 0xFF, 0xFE}, {"encoder 0 -2"}, nullptr},
        {{0x02, 0x00, 0x00, 0x03}, {"encoder 0 3"}, nullptr},
        {{0x00, 0x04, 0x01, 0x00, 0x00, 0x00}, {"button 4 down", "button 0 up"}, nullptr},
        {{0x00, 0x02, 0x7F}, {"button 2 down"}, nullptr},
        {{0x03, 0x90, 0x40, 0x64}, {"midi 90", "midi 40", "midi 64"}, nullptr},
        // After a bad id the next byte starts a new message.
        {{0x00, 0x07, 0x02, 0x00, 0x00, 0x05}, {"encoder 0 5"}, "btn unexpected byte 07"},
        {{0x01, 0x14, 0x00, 0x01, 0x01}, {"button 1 down"}, "pot unexpected byte 14"},
        {{0x02, 0x01, 0x01, 0x03, 0x00, 0x00}, {"pot 3 0"}, "enc unexpected byte 01"},
        {{0x07, 0xFF, 0x00, 0x01, 0x00}, {"button 1 up"}, "0 unexpected byte FF"},
    };
    // Each case is a whole number of messages, so rx_state must be back at 0. Pot value 0F FF is
    // (0x0F << 8) | 0xFF = 4095, encoder FF FE is -2 as a signed 16-bit value, and any nonzero
    // state byte such as 7F is a press. Pot id 0x13 passes and 0x14 is refused, and a refused byte
    // is not read again as a message type.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        events.clear();
        // A fresh link starts with the guard raised, which would drop the presses and pots these
        // cases expect.
        link.overrun_guard = 0;
        const std::string out = tick(c.bytes);
        EXPECT_EQ(events, c.events);
        EXPECT_EQ(link.rx_state, 0);
        if (c.warning) {
            // Only the text after "]: " is compared exactly; the prefix carries a timestamp.
            EXPECT_NE(out.find("[ORVO WARN] t["), std::string::npos) << out;
            EXPECT_NE(out.find(std::string("]: ") + c.warning + "\n"), std::string::npos) << out;
        } else {
            EXPECT_EQ(out.find("WARN"), std::string::npos) << out;
        }
    }
}

TEST_F(McuParserTest, MessagesSplitAcrossPollsStillArrive) {
    link.overrun_guard = 0;
    // Pot 5 with value 4095 arrives over three polls; the last poll also opens a MIDI message.
    tick({0x01, 0x05});
    tick({0x0F});
    tick({0xFF, 0x03});
    tick({0x90});
    EXPECT_EQ(events, (std::vector<std::string>{"pot 5 4095", "midi 90"}));
    // The MIDI byte reaches its handler as soon as it arrives, and the activity counter stands one
    // below its full count after the tick that carried it.
    EXPECT_EQ(link.midi_activity.load(), MCU_MIDI_ACTIVITY_TICKS - 1);
    // Two of the MIDI message's three bytes are still to come, so the parser has not returned to
    // state 0.
    EXPECT_EQ(link.rx_state, 2);
}

TEST_F(McuParserTest, TrsMidiNoticeMarksTheBoardAndReachesTheMidiParser) {
    EXPECT_FALSE(link.trs_midi_capable.load());
    // The guard is still raised from the fresh link, so the press inside these bytes is dropped in
    // this tick.
    const std::string out = tick({0x03, 0xFF, 0x00, 0x03, 0x01});
    EXPECT_TRUE(link.trs_midi_capable.load());
    EXPECT_NE(out.find("hardware midi capable board!"), std::string::npos);
    // The notice ends its message: 00 03 01 is a press of its own.
    EXPECT_EQ(events, (std::vector<std::string>{"midi FF"}));
    // With the guard lowered the same bytes give the press, so the first tick lost it to the
    // guard, not to the parser.
    link.overrun_guard = 0;
    tick({0x00, 0x03, 0x01});
    EXPECT_EQ(events, (std::vector<std::string>{"midi FF", "button 3 down"}));
}

TEST_F(McuParserTest, PartialMessageIsDroppedOnceMoreThan200TicksHavePassed) {
    // The lone 01 arrives in one poll; 00 02 01 arrives idle_ticks + 1 polls later.
    struct Case {
        int idle_ticks;
        std::vector<std::string> events;
    } cases[] = {
        {199, {"pot 0 513"}},      // still waiting: 00 02 01 completes the pot message
        {200, {"button 2 down"}},  // dropped: 00 02 01 is a press
    };
    // 01 then 00 02 01 is pot 0 with value (0x02 << 8) | 0x01 = 513. With 199 idle ticks the
    // second poll comes 200 ticks after the first and still completes it; with 200 it comes 201
    // ticks after and the lone 01 is gone.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.idle_ticks);
        events.clear();
        link.overrun_guard = 0;
        tick({0x01});
        idle(c.idle_ticks);
        tick({0x00, 0x02, 0x01});
        EXPECT_EQ(events, c.events);
    }
}

TEST_F(McuParserTest, PartialMessageAfterALongQuietSpellIsNotDroppedAtOnce) {
    link.overrun_guard = 0;
    // 5000 empty ticks come before any byte, yet 01 04 then 00 10 still completes as pot 4 with
    // value 16, so a quiet spell before a message does not make it stale.
    idle(5000);
    tick({0x01, 0x04});
    tick({0x00, 0x10});
    EXPECT_EQ(events, (std::vector<std::string>{"pot 4 16"}));
}

TEST_F(McuParserTest, OverrunGuardDropsButtonsAndPotsButNeverEncoderOrMidi) {
    // Decodes as button 0 down, pot 4 value 16, encoder 0 one step, and MIDI C0 05 FE.
    const std::vector<uint8_t> all = {0x00, 0x00, 0x01, 0x01, 0x04, 0x00, 0x10, 0x02,
                                      0x00, 0x00, 0x01, 0x03, 0xC0, 0x05, 0xFE};
    link.overrun_guard = 0;
    // Fields in the order the log line prints them: rx, tx, frame, overrun, parity, brk,
    // buf_overrun.
    UartErrorCounts counts{1000, 20, 1, 1, 0, 0, 0};
    sim_uart_set_error_counts(&counts);
    const std::string out = tick(all);
    EXPECT_NE(out.find("TIOCGICOUNT: ret=0, rx=1000, tx=20, frame = 1, overrun = 1, parity = 0, brk = 0, "
                       "buf_overrun = 0"),
              std::string::npos)
        << out;
    // The new overrun raises the guard before this tick's bytes are parsed, so even the leading
    // press is dropped while encoder and MIDI pass.
    EXPECT_EQ(events, (std::vector<std::string>{"encoder 0 1", "midi C0", "midi 05", "midi FE"}));

    // The same count is old news; the guard runs out 1000 ticks after the overrun.
    events.clear();
    // 998 idle ticks plus the next poll make 999 ticks since the overrun, still guarded; the
    // following poll is the 1000th and its press passes.
    idle(998);
    EXPECT_EQ(tick({0x00, 0x00, 0x01}).find("TIOCGICOUNT"), std::string::npos);
    EXPECT_TRUE(events.empty());
    tick({0x00, 0x00, 0x01});
    EXPECT_EQ(events, (std::vector<std::string>{"button 0 down"}));

    // A new overrun in the first seconds after start-up does not hold input back.
    events.clear();
    // overrun goes from 1 to 2, a new overrun, 4 seconds after start-up.
    now_seconds = 4.0;
    counts.overrun = 2;
    sim_uart_set_error_counts(&counts);
    tick({0x00, 0x01, 0x01});
    // The guard is raised and already counted down one tick, yet the press still passes inside the
    // start-up spell.
    EXPECT_EQ(link.overrun_guard.load(), MCU_GUARD_TICKS - 1);
    EXPECT_EQ(events, (std::vector<std::string>{"button 1 down"}));
}

TEST_F(McuParserTest, GuardCoversTheFirstTicksAfterStartUp) {
    // The fresh link's guard is up and the clock reads 100 seconds, so this press is dropped.
    tick({0x00, 0x00, 0x01});
    EXPECT_TRUE(events.empty());
    // At 5 seconds, inside the start-up spell, the same press passes.
    now_seconds = 5.0;
    tick({0x00, 0x00, 0x01});
    EXPECT_EQ(events, (std::vector<std::string>{"button 0 down"}));
}

TEST_F(McuParserTest, UartWithoutCountersNeverRaisesTheGuard) {
    link.overrun_guard = 0;
    tick({});
    // An empty poll reads no counters, so nothing can raise the guard.
    EXPECT_EQ(link.overrun_guard.load(), 0);
    tick({0x00, 0x00, 0x01});
    EXPECT_EQ(events, (std::vector<std::string>{"button 0 down"}));
}

}  // namespace
