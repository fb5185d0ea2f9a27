// Panel scripts: what each line puts on the wire, time order, and every kind of malformed line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/sim/panel_script.h"

namespace {

// Parses one line, expecting success and exactly one event, and returns that event's bytes. The
// empty result on failure keeps events[0] from being read when nothing was parsed.
std::vector<uint8_t> wire(const std::string& line) {
    std::vector<PanelEvent> events;
    std::string error;
    EXPECT_EQ(panel_script_parse(line, &events, &error), 0) << error;
    EXPECT_EQ(events.size(), 1u) << line;
    return events.empty() ? std::vector<uint8_t>{} : panel_event_bytes(events[0]);
}

TEST(PanelScriptTest, EachEventBecomesTheMicrocontrollersBytes) {
    // Each kind starts with its own byte. Press and release send 0x00, the id, then 1 or 0. Pot
    // sends 0x01, the id and the value as two big-endian bytes (4095 is 0F FF). Turn sends 0x02,
    // 0x00 and signed 16-bit steps (-2 is FF FE, 300 is 01 2C). Raw bytes go out with no prefix.
    struct Case {
        const char* line;
        // Hex bytes are accepted with or without 0x and in either case. Five MIDI bytes make two
        // groups, and the second is padded to three.
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"at 1 pot 5 4095", {0x01, 0x05, 0x0F, 0xFF}},
        {"at 1 pot 19 0", {0x01, 0x13, 0x00, 0x00}},
        {"at 1 press 4", {0x00, 0x04, 0x01}},
        {"at 1 release 0", {0x00, 0x00, 0x00}},
        {"at 1 turn -2", {0x02, 0x00, 0xFF, 0xFE}},
        {"at 1 turn 300", {0x02, 0x00, 0x01, 0x2C}},
        {"at 1 midi 90 40 64", {0x03, 0x90, 0x40, 0x64}},
        // TRS MIDI travels three bytes to a message; a short last group is padded with active sensing.
        {"at 1 midi C0 05", {0x03, 0xC0, 0x05, 0xFE}},
        {"at 1 midi 0x90 3c 7f B0 07", {0x03, 0x90, 0x3C, 0x7F, 0x03, 0xB0, 0x07, 0xFE}},
        {"at 1 raw 01 05", {0x01, 0x05}},
        {"  at\t0.25   press 2   # comment after the event", {0x00, 0x02, 0x01}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(wire(c.line), c.bytes);
    }
}

TEST(PanelScriptTest, EventsAreOrderedByTimeAndKnowTheirLines) {
    const std::string script =
        "# footswitch A tap, then the wet pot down\n"
        "\n"
        "at 2.5 release 0\n"
        "at 2 press 0\n"
        "   # indented comment\n"
        "at 2.5 pot 4 0\n"
        "at 0 turn 1\n";
    std::vector<PanelEvent> events;
    std::string error;
    ASSERT_EQ(panel_script_parse(script, &events, &error), 0) << error;
    ASSERT_EQ(events.size(), 4u);
    const int lines[] = {7, 4, 3, 6};
    const double times[] = {0, 2, 2.5, 2.5};
    for (size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(events[i].line, lines[i]);
        EXPECT_EQ(events[i].at, times[i]);
    }
    EXPECT_EQ(events[2].kind, PanelEventKind::RELEASE);
    EXPECT_EQ(events[3].kind, PanelEventKind::POT);

    // A wait in main-loop frames is the simulator's own: nothing goes on the wire.
    ASSERT_EQ(panel_script_parse("at 1 frames 70\n", &events, &error), 0) << error;
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, PanelEventKind::FRAMES);
    EXPECT_EQ(events[0].value, 70);
    EXPECT_TRUE(panel_event_is_host(events[0]));
}

TEST(PanelScriptTest, MalformedLineIsAnErrorNamingIt) {
    // The ranges checked below: pot id 0..19, pot value 0..4095 in plain digits (1e3 is refused),
    // button id 0..4, steps a signed 16-bit number, frames 1..36000, and a time that is a number 0
    // or more (nan is refused).
    struct Case {
        const char* line;
        const char* error;
    } cases[] = {
        {"pot 4 100", "line 3: expected 'at SECONDS EVENT ...'"},
        {"at 1", "line 3: expected 'at SECONDS EVENT ...'"},
        {"at soon press 1", "line 3: time 'soon' is not a number of seconds, 0 or more"},
        {"at -1 press 1", "line 3: time '-1' is not a number of seconds, 0 or more"},
        {"at nan press 1", "line 3: time 'nan' is not a number of seconds, 0 or more"},
        {"at 1 tap 1",
         "line 3: unknown event 'tap' (pot, press, release, turn, midi, raw, usbmidi, usbmidi-plug, "
         "usbmidi-unplug, stick-plug, stick-unplug, key, frames)"},
        {"at 1 pot 4", "line 3: pot needs ID VALUE"},
        {"at 1 press 1 2", "line 3: press takes only ID"},
        {"at 1 turn", "line 3: turn needs STEPS"},
        {"at 1 pot 20 0", "line 3: pot id '20' is not 0..19"},
        {"at 1 pot 4 4096", "line 3: pot value '4096' is not 0..4095"},
        {"at 1 pot 4 1e3", "line 3: pot value '1e3' is not 0..4095"},
        {"at 1 release 5", "line 3: button id '5' is not 0..4"},
        {"at 1 turn 32768", "line 3: steps '32768' are not -32768..32767"},
        {"at 1 midi", "line 3: midi needs at least one BYTE"},
        {"at 1 raw 01 100", "line 3: byte '100' is not hex 00..FF"},
        {"at 1 midi 9G", "line 3: byte '9G' is not hex 00..FF"},
        {"at 1 usbmidi", "line 3: usbmidi needs at least one BYTE"},
        {"at 1 usbmidi-plug 5", "line 3: ports '5' are not 1..4"},
        {"at 1 usbmidi-unplug 1", "line 3: usbmidi-unplug takes no arguments"},
        {"at 1 stick-plug usb2", "line 3: stick 'usb2' is not usb0 or usb1"},
        {"at 1 stick-unplug usb0 /tmp", "line 3: stick-unplug needs usb0|usb1"},
        {"at 1 key ab", "line 3: key 'ab' is not one character"},
        {"at 1 frames", "line 3: frames needs N"},
        {"at 1 frames 0", "line 3: frames '0' are not 1..36000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const std::string script =
            std::string("# a good start\nat 0 press 3\n") + c.line + "\nat 9 release 3\n";
        // One element beforehand shows that a failed parse leaves the caller's vector as it was.
        std::vector<PanelEvent> events(1);
        std::string error;
        EXPECT_EQ(panel_script_parse(script, &events, &error), -1);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(events.size(), 1u);  // untouched
    }
}

TEST(PanelScriptTest, UnreadableFileIsAnError) {
    std::vector<PanelEvent> events;
    std::string error;
    // The message quotes the path and ends with the system's text for the open error.
    EXPECT_EQ(panel_script_load("/nonexistent/panel.txt", &events, &error), -1);
    EXPECT_EQ(error, "cannot read '/nonexistent/panel.txt': No such file or directory");
}

}  // namespace
