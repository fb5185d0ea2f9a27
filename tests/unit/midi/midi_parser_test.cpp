// The MIDI byte parser: what each byte sequence asks of the main thread, what the monitor shows and what
// is warned about, with running status, real-time bytes inside messages and data before any status.
#include "midi/midi_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/actions.h"
#include "model/patch.h"

namespace {

// One action the parser posted, compared field by field so a whole expected sequence can be
// checked with one EXPECT_EQ.
struct Posted {
    ActionKind kind;
    int channel;
    int arg;   // code base, or the second data byte
    int data;  // the first data byte of a preset selection
    bool operator==(const Posted& o) const {
        return kind == o.kind && channel == o.channel && arg == o.arg && data == o.data;
    }
};

// Lets googletest print Posted values in failure messages.
void PrintTo(const Posted& p, std::ostream* os) {
    *os << "{kind " << p.kind << ", ch " << p.channel << ", arg " << p.arg << ", data " << p.data << "}";
}

std::vector<Posted> posted;
// Runs the queued actions and records each one, storing Action.index as the channel and
// Action.slot as the data. It is called before each case so that only that case's actions are
// compared.
std::vector<Posted> take_posted() {
    posted.clear();
    actions_run([](const Action& a) { posted.push_back({a.kind, a.index, a.arg, a.slot}); });
    return posted;
}

int count_of(const std::string& text, const std::string& part) {
    int n = 0;
    // The search resumes one character past each match, so overlapping occurrences are counted
    // too.
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

constexpr ActionKind PRESET = ACTION_MIDI_PRESET;
constexpr ActionKind FS = ACTION_MIDI_FS_STATE;

TEST(MidiParser, ByteSequencesBecomeSelectionsFootswitchStatesAndWarnings) {
    // Each case gives the bytes, the actions expected in order, the warning text and how many
    // times it should appear, and what the monitor should show last. Program change posts arg 1,
    // control change arg 129 and note arg 257, each with the first data byte as data. The second
    // data byte of a control change or note becomes the footswitch state's arg. The status byte's
    // low nibble is the channel, for example 0xB3 gives channel 3.
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        std::vector<Posted> expected;
        const char* warning;  // expected this many times
        int warnings;
        MidiKind last_kind;
        int last_data1, last_data2, last_channel;
    } cases[] = {
        {"program change, a second byte dropped, a third taken",
         {0xC0, 0x05, 0x07, 0x08},
         {{PRESET, 0, 1, 5}, {PRESET, 0, 1, 8}},
         "Unknown programchange state!",
         1,
         MIDI_KIND_PC,
         8,
         0,
         0},
        {"control change with its value",
         {0xB3, 0x10, 0x7F},
         {{PRESET, 3, 129, 16}, {FS, 3, 127, 0}},
         "Unhandled",
         0,
         MIDI_KIND_CC,
         16,
         127,
         3},
        {"notes under running status",
         {0x90, 0x3C, 0x64, 0x3E, 0x00},
         {{PRESET, 0, 257, 60}, {FS, 0, 100, 0}, {PRESET, 0, 257, 62}, {FS, 0, 0, 0}},
         "Unhandled",
         0,
         MIDI_KIND_NOTE,
         62,
         0,
         0},
        {"a clock inside a message does not disturb it",
         {0xB1, 0xF8, 0x07, 0xF8, 0x7D},
         {{PRESET, 1, 129, 7}, {FS, 1, 125, 0}},
         "Unhandled",
         0,
         MIDI_KIND_CC,
         7,
         125,
         1},
        {"data before any status byte is a note on channel 1",
         {0x40, 0x7E},
         {{PRESET, 0, 257, 64}, {FS, 0, 126, 0}},
         "Unhandled",
         0,
         MIDI_KIND_NOTE,
         64,
         126,
         0},
        {"note off is ignored", {0x80, 0x3C, 0x40}, {}, "Unhandled", 0, MIDI_KIND_NONE, 0, 0, 0},
        {"polyphonic pressure warns at each data byte",
         {0xA0, 0x3C, 0x40},
         {},
         "Unhandled MIDI state 0xA0",
         2,
         MIDI_KIND_NONE,
         0,
         0,
         0},
        {"a SysEx dump warns at each data byte and selects nothing",
         {0xF0, 0x01, 0x02, 0x03, 0xF7},
         {},
         "Unhandled MIDI state 0xF0",
         3,
         MIDI_KIND_NONE,
         0,
         0,
         0},
        {"a new status byte starts a new control change",
         {0xB0, 0x10, 0xB0, 0x11, 0x7C},
         {{PRESET, 0, 129, 16}, {PRESET, 0, 129, 17}, {FS, 0, 124, 0}},
         "Unhandled",
         0,
         MIDI_KIND_CC,
         17,
         124,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MidiParser parser;
        midi_parser_init(&parser);
        // The monitor's last message is global and outlives each case, so it is reset before the
        // bytes are fed.
        midi_last_message.kind.store(MIDI_KIND_NONE);
        midi_last_message.data1.store(0);
        midi_last_message.data2.store(0);
        midi_last_message.channel.store(0);
        take_posted();
        ::testing::internal::CaptureStdout();
        for (uint8_t b : c.bytes)
            midi_parse_byte(&parser, b);
        const std::string log = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(take_posted(), c.expected);
        EXPECT_EQ(count_of(log, c.warning), c.warnings) << log;
        EXPECT_EQ(midi_last_message.kind.load(), c.last_kind);
        EXPECT_EQ(midi_last_message.data1.load(), c.last_data1);
        EXPECT_EQ(midi_last_message.data2.load(), c.last_data2);
        EXPECT_EQ(midi_last_message.channel.load(), c.last_channel);
    }
}

// 0xFA, 0xFB and 0xFC (start, continue and stop in the MIDI standard) each log a transport line.
// All six bytes count as input activity.
TEST(MidiParser, RealTimeBytesLogTransportAndCountAsActivity) {
    MidiParser parser;
    midi_parser_init(&parser);
    // input_activity is a global counter that earlier tests may have raised, so only the
    // difference is checked.
    const uint32_t before = input_activity.load();
    ::testing::internal::CaptureStdout();
    for (uint8_t b : {0xFA, 0xF8, 0xFB, 0xFC, 0xFE, 0xFF})
        midi_parse_byte(&parser, b);
    const std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(input_activity.load() - before, 6u);
    EXPECT_EQ(count_of(log, "[[[START]]]") + count_of(log, "[[[CONTINUE]]]") + count_of(log, "[[[STOP]]]"),
              3);
    EXPECT_TRUE(take_posted().empty());
    // The running status survives them: a data byte is still a note on channel 1.
    midi_parse_byte(&parser, 0x30);
    EXPECT_EQ(take_posted(), (std::vector<Posted>{{PRESET, 0, 257, 48}}));
}

}  // namespace
