// The web front panel's commands as outside input: what becomes a panel event, what is refused and why,
// and which folders may become a stick.
#include "platform/sim/web_panel.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "support/child_process.h"

namespace {

namespace fs = std::filesystem;

// Each test gets a fresh temporary tree whose sticks folder mixes cases for the listing and
// resolving rules: a plain folder with a nested file, a folder holding a symlink to a file outside
// the tree, a symlink to a folder outside it, a hidden folder, a name with a space and a plain
// file.
class WebCommands : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = make_temp_dir();
        fs::create_directories(dir + "/sticks/my-irs/sub");
        std::ofstream(dir + "/sticks/my-irs/sub/hall.wav") << "x";
        fs::create_directories(dir + "/sticks/linked");
        // The link's own name looks plain, but it points at an absolute path outside the tree, so
        // a folder holding it must still be refused.
        symlink("/etc/hostname", (dir + "/sticks/linked/hall.wav").c_str());
        fs::create_directories(dir + "/outside");
        // to-outside is a symlink that leads to a real folder. The listing below leaves it out, so
        // an entry is judged by what it is and not by where it leads.
        symlink((dir + "/outside").c_str(), (dir + "/sticks/to-outside").c_str());
        fs::create_directories(dir + "/sticks/.hidden");
        fs::create_directories(dir + "/sticks/with space");
        std::ofstream(dir + "/sticks/a-file") << "x";
    }
    // remove_tree runs after every test, so no path made in SetUp carries over to the next test.
    void TearDown() override { remove_tree(dir); }
    std::string dir;
};

TEST_F(WebCommands, ValidCommandsBecomeEventsOrThePagesOwn) {
    WebCommand c;
    std::string error;
    // On failure the streamed error text is printed, so a broken parse shows its reason and not
    // only the -1.
    ASSERT_EQ(web_command_parse("pot 4 2048", dir + "/sticks", &c, &error), 0) << error;
    EXPECT_EQ(c.kind, WebCommand::EVENT);
    EXPECT_EQ(c.event.kind, PanelEventKind::POT);
    EXPECT_EQ(c.event.id, 4);
    EXPECT_EQ(c.event.value, 2048);
    // usb1 becomes event id 1. The folder name becomes an absolute path under the sticks directory
    // given as the second argument.
    ASSERT_EQ(web_command_parse("stick-plug usb1 my-irs", dir + "/sticks", &c, &error), 0) << error;
    EXPECT_EQ(c.event.kind, PanelEventKind::STICK_PLUG);
    EXPECT_EQ(c.event.id, 1);
    EXPECT_EQ(c.event.text, dir + "/sticks/my-irs") << "the name resolves to its folder in the sandbox";
    ASSERT_EQ(web_command_parse("usbmidi C0 01", dir + "/sticks", &c, &error), 0) << error;
    // Hex pairs become bytes in the order written, so "C0 01" gives 0xC0 then 0x01.
    EXPECT_EQ(c.event.bytes, (std::vector<uint8_t>{0xC0, 0x01}));
    // input and audio are not panel events. They set kind and the on flag, with "live" counting as
    // on and "off" as off.
    ASSERT_EQ(web_command_parse("input live", dir + "/sticks", &c, &error), 0);
    EXPECT_EQ(c.kind, WebCommand::INPUT);
    EXPECT_TRUE(c.on);
    ASSERT_EQ(web_command_parse("audio off", dir + "/sticks", &c, &error), 0);
    EXPECT_EQ(c.kind, WebCommand::AUDIO);
    EXPECT_FALSE(c.on);
}

// A case passes when its reason appears anywhere in the error, so the wording around it can change
// freely. For example, 4096 and -1 both fail on the pot value, while 2048 above is accepted.
TEST_F(WebCommands, BadCommandsAreRefusedWithAReason) {
    const struct {
        std::string text;
        const char* reason;  // part of the error
    } cases[] = {
        {"", "no event"},
        {"pot 20 100", "pot id"},
        {"pot 4 4096", "pot value"},
        {"pot 4 -1", "pot value"},
        {"pot 4", "needs"},
        {"press 5", "button id"},
        {"turn 40000", "steps"},
        {"midi 1G", "not hex"},
        {"midi 100", "not hex"},
        {"usbmidi", "at least one"},
        {"raw 01 04 0F FF", "scripts only"},
        {"frames 60", "scripts only"},
        {"key ab", "one character"},
        {"key \x01", "printable ASCII"},
        {"pot 4 2048\npot 4 0", "printable ASCII"},
        {"pot 4 2048 # more", "'#'"},
        {"at 1 pot 4 2048", "unknown event"},
        {"stick-plug usb2 my-irs", "usb0 or usb1"},
        {"stick-plug usb0", "name of a folder"},
        {"stick-plug usb0 ../outside", "not a folder the page lists"},
        {"stick-plug usb0 /etc", "not a folder the page lists"},
        {"stick-plug usb0 to-outside", "not a folder the page lists"},
        {"stick-plug usb0 .hidden", "not a folder the page lists"},
        {"stick-plug usb0 linked", "holds links"},
        {"audio maybe", "unknown event"},
        {"pot 4 " + std::string(WEB_COMMAND_MAX, '1'), "at most"},
        {"caf\xc3\xa9", "printable ASCII"},
    };
    for (const auto& c : cases) {
        // The trace is cut to 40 characters because one case is a command longer than
        // WEB_COMMAND_MAX.
        SCOPED_TRACE(c.text.substr(0, 40));
        WebCommand command;
        std::string error;
        EXPECT_EQ(web_command_parse(c.text, dir + "/sticks", &command, &error), -1);
        // The whole error is printed when the expected fragment is missing.
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
}

TEST_F(WebCommands, SticksAreRealFoldersWithPlainNames) {
    // Only "linked" and "my-irs" are listed, in this order. The hidden folder, the name with a
    // space, the plain file and the outward symlink are dropped, yet "linked" is listed even
    // though plugging it is refused for the link it holds.
    EXPECT_EQ(web_stick_folders(dir + "/sticks"), (std::vector<std::string>{"linked", "my-irs"}));
    // A sticks directory that does not exist gives an empty list rather than an error.
    EXPECT_TRUE(web_stick_folders(dir + "/none").empty());
}

}  // namespace
