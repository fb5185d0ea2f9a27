// The README's example of setting the unit up from its panel, run as a reader runs it: its command and
// script exactly as written, in an empty folder, and the screen's text compared with what the README says
// the run shows: the browser, the next impulse response loaded, the preset tab and a preset loaded, the
// menus and a global setting changed and stored.
#include <gtest/gtest.h>
#include <stdio.h>

#include <algorithm>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace {

const std::string SIM = ORVO_SIM_PATH;
const std::string README = ORVO_README_PATH;
constexpr char SECTION[] = "### Setting the unit up from its panel";

struct Example {
    std::vector<std::string> command;  // the words of the line the script begins with, "orvo-sim" first
    std::string script;                // the whole block, that line included
    std::string screen;                // the block the README gives as the run's screen text
};

// The next fenced block at or after *at, without its fences; *at moves past it. Empty when there is none.
std::string next_block(const std::string& text, size_t* at) {
    const size_t open = text.find("\n```", *at);
    if (open == std::string::npos) return "";
    const size_t start = text.find('\n', open + 4);
    const size_t close = text.find("\n```", start);
    if (start == std::string::npos || close == std::string::npos) return "";
    *at = close + 4;
    return text.substr(start + 1, close - start);
}

std::vector<std::string> words_of(const std::string& line) {
    std::vector<std::string> words;
    std::istringstream in(line);
    for (std::string w; in >> w;)
        words.push_back(w);
    return words;
}

// The section's first block that runs orvo-sim with --screen-text, and the block after it.
Example readme_example() {
    const std::string text = read_file(README);
    Example e;
    size_t at = text.find(SECTION);
    if (at == std::string::npos) return e;
    for (std::string block = next_block(text, &at); !block.empty(); block = next_block(text, &at)) {
        const std::string first = block.substr(0, block.find('\n'));
        if (first.rfind("# orvo-sim ", 0) != 0 || first.find("--screen-text") == std::string::npos) continue;
        e.command = words_of(first.substr(2));
        e.script = block;
        e.screen = next_block(text, &at);
        break;
    }
    return e;
}

// A screen-text log as the sequence of what the screen said. The frame numbers go (they follow the
// screen's own clock, which differs from host to host; they must only rise, from frame 0), and so does the
// limiter or clip light beside the slot letter ("AC" is "A"): it follows the audio, whose place on the
// screen's clock differs from host to host too. Lines that then say the same as the one before are one.
// The first frames of a busy host may show the slot before its first response is built ("LEN 0.000S"):
// they are not yet what the screen says.
std::vector<std::string> screens_of(const std::string& log) {
    std::vector<std::string> screens;
    std::istringstream in(log);
    long last_frame = -1;
    for (std::string line; std::getline(in, line);) {
        long frame = -1;
        int used = 0;
        if (sscanf(line.c_str(), "frame %ld:%n", &frame, &used) != 1 || frame <= last_frame ||
            (last_frame < 0 && frame != 0)) {
            ADD_FAILURE() << "not a line of a screen-text log, or out of order: '" << line << "'";
            return {};
        }
        last_frame = frame;
        std::string text = line.substr(static_cast<size_t>(used));
        if (!text.empty() && text[0] == ' ') text.erase(0, 1);
        std::string shown;
        for (size_t from = 0;;) {
            const size_t bar = text.find(" | ", from);
            std::string row = text.substr(from, bar == std::string::npos ? std::string::npos : bar - from);
            if (row == "AC" || row == "BC") row.pop_back();
            shown += (from > 0 ? " | " : "") + row;
            if (bar == std::string::npos) break;
            from = bar + 3;
        }
        if (screens.empty() && shown.find("LEN 0.000S") != std::string::npos) continue;
        if (screens.empty() || screens.back() != shown) screens.push_back(shown);
    }
    return screens;
}

// The first screen at or after from that contains every one of the texts, or -1.
int find_screen(const std::vector<std::string>& screens, std::initializer_list<const char*> texts, int from) {
    for (int i = std::max(from, 0); i < static_cast<int>(screens.size()); ++i) {
        bool all = true;
        for (const char* t : texts)
            all = all && screens[i].find(t) != std::string::npos;
        if (all) return i;
    }
    return -1;
}

class ReadmeSetup : public ::testing::Test {
  protected:
    void SetUp() override { dir = make_temp_dir(); }
    void TearDown() override {
        if (!HasFailure()) remove_tree(dir);
    }
    std::string dir;
};

TEST_F(ReadmeSetup, TheExampleScriptShowsEachScreenAsTheReadmeSays) {
    const Example e = readme_example();
    ASSERT_GE(e.command.size(), 2u) << "no orvo-sim command with --screen-text in the README's section";
    ASSERT_EQ(e.command[0], "orvo-sim");
    ASSERT_FALSE(e.screen.empty());

    // The command as written, run in an empty folder, with the script under the name the command gives.
    std::vector<std::string> argv = e.command;
    argv[0] = SIM;
    std::string script_name, screen_name, root = "orvo-sandbox";
    for (size_t i = 1; i + 1 < argv.size(); ++i) {
        if (argv[i] == "--panel") script_name = argv[i + 1];
        if (argv[i] == "--screen-text") screen_name = argv[i + 1];
        if (argv[i] == "--root") root = argv[i + 1];
    }
    ASSERT_FALSE(script_name.empty());
    std::ofstream(dir + "/" + script_name) << e.script;
    const ChildResult r = run_program_in(argv, dir, 240);
    ASSERT_TRUE(r.exited) << r.err;
    ASSERT_EQ(r.status, 0) << r.err;

    const std::string log = read_file(dir + "/" + screen_name);
    const std::vector<std::string> screens = screens_of(log);
    EXPECT_EQ(screens, screens_of(e.screen)) << "the run's screen text:\n" << log;

    // What the example is about, screen by screen.
    const int browser = find_screen(screens, {"SAMPLE  PRESET | AINTERNAL", "DEMO_HALL | DEMO_PLATE"}, 0);
    const int plate = find_screen(screens, {"LEN 2.200S | A | EMO_PLATE.WAV"}, browser);
    const int markers = find_screen(screens, {"SAMPLE >PRESET<"}, plate);
    const int presets =
        find_screen(screens, {"SAMPLE  PRESET | PINTERNAL", "DEMO_HALL | DEMO_ROOM | DEMO_SWELL"}, markers);
    const int room = find_screen(screens, {"LEN 0.600S | A | EMO_SMALL_ROOM"}, presets);
    const int menu = find_screen(screens, {"3.2.0 | GLOBAL SETTINGS | PRESET SETTINGS"}, room);
    const int on = find_screen(screens, {"GLOBAL SETTINGS | DIRECT SHIFT ON | AUTO EXIT ON"}, menu);
    const int off = find_screen(screens, {"GLOBAL SETTINGS | DIRECT SHIFT ON | AUTO EXIT OFF"}, on);
    const int saved = find_screen(screens, {"3.2.0 | GLOBAL SETTINGS | PRESET SETTINGS"}, off);
    const std::vector<int> order = {browser, plate, markers, presets, room, menu, on, off, saved};
    for (size_t i = 0; i < order.size(); ++i)
        EXPECT_GE(order[i], i == 0 ? 0 : order[i - 1] + 1) << "screen " << i << " of the example\n" << log;
    ASSERT_FALSE(screens.empty());
    EXPECT_EQ(screens.back(), "") << "the screen is blanked as the unit stops";

    EXPECT_NE(r.out.find("loading ir file [/media/internal/demo_plate.wav]"), std::string::npos);
    EXPECT_NE(r.out.find("got preset data: /media/internal/demo_room.prst"), std::string::npos);
    EXPECT_NE(read_file(dir + "/" + root + "/media/internal/settings.glbl").find("auto_exit=0"),
              std::string::npos);
}

}  // namespace
