// The MIDI monitor: the lines of each kind of message, the cut of a line too long for the screen, the
// history under the current message, and the redraw rule.
#include "ui/midi_monitor.h"

#include <gtest/gtest.h>

#include <string>

#include "ui_fixture.h"

namespace {

class MidiMonitor : public UiScreens {};

void receive(std::initializer_list<uint8_t> bytes) {
    static MidiParser parser;
    for (uint8_t b : bytes)
        midi_parse_byte(&parser, b);
    // The parser also posts the preset selections; they are not the monitor's business.
    while (actions_run([](const Action&) {}) > 0) {
    }
}

TEST_F(MidiMonitor, LinesOfEachMessageAndTheCutOfALongOne) {
    struct Case {
        int kind, data1, data2, channel;
        const char* first;
        const char* second;
    } cases[] = {
        {MIDI_KIND_CC, 7, 100, 9, "CC 7 VAL 100", "CHANNEL 10"},
        {MIDI_KIND_PC, 5, 0, 0, "PC 5", "CHANNEL 1"},
        {MIDI_KIND_NOTE, 60, 100, 15, "NOTE C4 VEL 100", "CHANNEL 16"},
        {MIDI_KIND_NOTE, 61, 127, 0, "NOTE C#4 VEL 127", "CHANNEL 1"},     // 16 characters: kept whole
        {MIDI_KIND_NOTE, 1, 127, 0, "NOTE C#-1 VEL   ", "127 CHANNEL 1"},  // 17: cut to 14 and two spaces
        {MIDI_KIND_NOTE, 127, 5, 2, "NOTE G9 VEL 5", "CHANNEL 3"},
        {MIDI_KIND_NONE, 0, 0, 0, "", "CHANNEL 1"},
    };
    for (const Case& c : cases) {
        const MidiMonitorLines l = midi_monitor_lines(c.kind, c.data1, c.data2, c.channel);
        EXPECT_STREQ(l.first, c.first);
        EXPECT_STREQ(l.second, c.second);
    }
}

TEST_F(MidiMonitor, TheNewestMessageOnTopAndTheOlderOnesFadingBelow) {
    screen_change(SCREEN_MIDI_MONITOR);
    ASSERT_TRUE(midi_monitor_draw(true));
    EXPECT_EQ(lines(), (std::vector<std::string>{"MIDI MONITOR", "USBMIDI INACTIVE", "TRSMIDI INACTIVE",
                                                 "CHANNEL 1", "SELECT TO RETURN"}));
    EXPECT_FALSE(midi_monitor_draw(false)) << "nothing new";

    receive({0xC0, 0x05});
    ASSERT_TRUE(midi_monitor_draw(false));
    EXPECT_EQ(line_at(48), "PC 5");
    EXPECT_EQ(line_at(56), "CHANNEL 1");
    EXPECT_FALSE(midi_monitor_draw(false));
    EXPECT_TRUE(midi_monitor_draw(true));
    EXPECT_EQ(line_at(64), "") << "a redraw shows the message once";

    receive({0x99, 0x01, 0x7F});  // note 1 (C#-1), velocity 127, channel 10
    ASSERT_TRUE(midi_monitor_draw(false));
    EXPECT_EQ(line_at(48), "NOTE C#-1 VEL");
    EXPECT_EQ(line_at(56), "127 CHANNEL 10");
    EXPECT_EQ(line_at(64), "PC 5");
    const std::vector<ScreenTextRow> r = rows();
    EXPECT_EQ(row_at(r, 64)->glyphs[0].fg, 0x630C);
    EXPECT_EQ(row_at(r, 72)->text, "CHANNEL 1");

    receive({0xB0, 0x07, 0x64});
    receive({0xC0, 0x06});
    ASSERT_TRUE(midi_monitor_draw(false));
    EXPECT_EQ(line_at(48), "PC 6");
    EXPECT_EQ(line_at(64), "NOTE C#-1 VEL") << "the controller was never drawn, so it is not in the history";
    EXPECT_EQ(line_at(80), "PC 5");
    EXPECT_EQ(row_at(rows(), 80)->glyphs[0].fg, 0x4208);
}

}  // namespace
