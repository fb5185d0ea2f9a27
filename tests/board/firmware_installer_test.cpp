// The firmware installer (board/firmware/install_rolled.sh) on a temporary root: a package becomes a new
// release and the current one, the one before stays for a rollback, older ones go; a package that is not
// what it should be changes nothing. Packages are made here with zip and tar, faults included.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace {

const std::string BOARD = ORVO_BOARD_DIR;

// Uses lstat, not stat, so a link whose target is missing still counts as existing.
bool exists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

// Creates each prefix that ends before a '/', then the path itself; for "/a/b/c" that is "/a",
// "/a/b" and "/a/b/c". The search starts at index 1 so a leading '/' never yields an empty prefix,
// and mkdir failures on existing folders are ignored.
void make_dirs(const std::string& path) {
    for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1))
        mkdir(path.substr(0, at).c_str(), 0755);
    mkdir(path.c_str(), 0755);
}

class FirmwareInstaller : public ::testing::Test {
  protected:
    void SetUp() override {
        unsetenv("LD_PRELOAD");  // the arm64 emulator's, meaningless to the host programs run here
        dir = make_temp_dir();
        root = dir + "/root";
        home = root + "/opt/orvo";
        // The installer and the release tool are copied into the temporary root at their board
        // paths, so the installer runs from inside that tree.
        make_dirs(root + "/usr/libexec/orvo");
        make_dirs(root + "/usr/local/lib/orvo");
        make_dirs(dir + "/log");
        copy(BOARD + "/firmware/install_rolled.sh", installer());
        copy(BOARD + "/release/orvo-release", root + "/usr/local/lib/orvo/orvo-release");
    }
    void TearDown() override { remove_tree(dir); }

    std::string installer() const { return root + "/usr/libexec/orvo/install_rolled.sh"; }
    static void copy(const std::string& from, const std::string& to) {
        std::ofstream(to, std::ios::binary) << read_file(from);
        ASSERT_EQ(chmod(to.c_str(), 0755), 0);
    }
    // Gives the exit status, or -1 when the program did not exit within 60 seconds; out gets
    // stdout followed by stderr.
    int run(const std::vector<std::string>& argv, std::string* out = nullptr) {
        const ChildResult r = run_program(argv, dir + "/log", 60);
        if (out) *out = r.out + r.err;
        return r.exited ? r.status : -1;
    }
    // A package folder with the given files (name, content); "->" in a content makes a link to the rest.
    std::string folder(const std::string& name,
                       const std::vector<std::pair<std::string, std::string>>& files) {
        const std::string f = dir + "/pkg-" + name;
        make_dirs(f);
        for (const auto& [file, content] : files) {
            // Makes the entry's parent folder first: for "doc/notes.txt" that is pkg-<name>/doc.
            make_dirs((f + "/" + file).substr(0, (f + "/" + file).rfind('/')));
            // A content starting with "->" becomes a symlink whose target is the rest: "->/etc"
            // links to /etc.
            if (content.rfind("->", 0) == 0) {
                EXPECT_EQ(symlink(content.substr(2).c_str(), (f + "/" + file).c_str()), 0);
            } else {
                std::ofstream(f + "/" + file, std::ios::binary) << content;
            }
        }
        return f;
    }
    std::string zip(const std::string& name, const std::vector<std::pair<std::string, std::string>>& files) {
        const std::string f = folder(name, files);
        const std::string package = dir + "/" + name + ".zip";
        // -y stores links as links rather than the files they point to, so the link cases reach
        // the installer as links.
        std::vector<std::string> argv = {"/usr/bin/zip", "-q", "-r", "-y", package};
        for (const auto& entry : files)
            argv.push_back(entry.first);
        // zip takes member names relative to the working folder, so the test moves into the
        // package folder and back afterwards.
        EXPECT_EQ(chdir(f.c_str()), 0);
        EXPECT_EQ(run(argv), 0);
        EXPECT_EQ(chdir(dir.c_str()), 0);
        return package;
    }
    std::string tce(const std::string& name, const std::vector<std::pair<std::string, std::string>>& files,
                    const std::vector<std::string>& extra = {}) {
        const std::string f = folder(name, files);
        const std::string package = dir + "/" + name + ".tce";
        // -C makes the names relative to the package folder. The extra options come before the
        // names: --absolute-names keeps "../escaped" as written, where tar would otherwise strip
        // the leading "../".
        std::vector<std::string> argv = {"/bin/tar", "-c", "-z", "-f", package, "-C", f};
        argv.insert(argv.end(), extra.begin(), extra.end());
        for (const auto& entry : files)
            argv.push_back(entry.first);
        EXPECT_EQ(run(argv), 0);
        return package;
    }
    int install(const std::string& package, std::string* out = nullptr) {
        return run({installer(), package}, out);
    }
    std::string link(const std::string& name) {
        char target[512];
        // One byte is kept in reserve; a missing link or a read error gives "".
        const ssize_t n = readlink((home + "/" + name).c_str(), target, sizeof target - 1);
        return n > 0 ? std::string(target, static_cast<size_t>(n)) : "";
    }
    std::vector<std::string> releases() {
        std::vector<std::string> names;
        // ls -A leaves out "." and "..". Its output is sorted, one name per line, so the list
        // compares directly with an expected vector.
        const ChildResult r = run_program({"/bin/ls", "-A", home + "/releases"}, dir + "/log", 10);
        for (size_t at = 0; at < r.out.size();) {
            const size_t nl = r.out.find('\n', at);
            names.push_back(r.out.substr(at, nl - at));
            at = nl + 1;
        }
        return names;
    }
    std::string dir, root, home;
};

TEST_F(FirmwareInstaller, PackagesBecomeTheCurrentReleaseWithTheOneBeforeKept) {
    std::string out;
    ASSERT_EQ(
        install(zip("a", {{"RELEASE", "3.3.0\n"}, {"orvo", "program 3.3.0"}, {"doc/notes.txt", "n"}}), &out),
        0)
        << out;
    EXPECT_EQ(link("current"), "releases/3.3.0");
    EXPECT_EQ(read_file(home + "/releases/3.3.0/orvo"), "program 3.3.0");
    // The package files were written with ofstream and are not executable, so this checks that the
    // installer set the mode.
    EXPECT_EQ(access((home + "/releases/3.3.0/orvo").c_str(), X_OK), 0);
    EXPECT_TRUE(exists(home + "/releases/3.3.0/doc/notes.txt"));

    ASSERT_EQ(install(tce("b", {{"RELEASE", "3.4.0\n"}, {"orvo", "program 3.4.0"}}), &out), 0) << out;
    EXPECT_EQ(link("current"), "releases/3.4.0");
    EXPECT_EQ(link("previous"), "releases/3.3.0");
    // The same version again is a release of its own; the oldest, no longer a rollback target, goes.
    ASSERT_EQ(install(zip("c", {{"RELEASE", "3.4.0"}, {"orvo", "program 3.4.0 again"}}), &out), 0) << out;
    EXPECT_EQ(link("current"), "releases/3.4.0+1");
    EXPECT_EQ(link("previous"), "releases/3.4.0");
    // 3.3.0 has gone; only the current release and the one before remain.
    EXPECT_EQ(releases(), (std::vector<std::string>{"3.4.0", "3.4.0+1"}));
}

TEST_F(FirmwareInstaller, APackageThatIsNotRightChangesNothing) {
    // A good release first, so every refused package below has links and a release list to leave
    // untouched.
    ASSERT_EQ(install(zip("good", {{"RELEASE", "3.3.0"}, {"orvo", "p"}})), 0);
    // Files with the right and wrong extension whose content is no archive.
    std::ofstream(dir + "/junk.zip") << "not an archive";
    std::ofstream(dir + "/junk.txt") << "x";
    struct Case {
        const char* what;
        std::string package;
    };
    const Case cases[] = {
        {"no program", zip("noprog", {{"RELEASE", "3.4.0"}, {"other", "p"}})},
        {"no release name", tce("norel", {{"orvo", "p"}})},
        {"a bad release name", zip("badname", {{"RELEASE", "../../evil"}, {"orvo", "p"}})},
        {"a link to outside", zip("link", {{"RELEASE", "3.4.0"}, {"orvo", "p"}, {"etc", "->/etc"}})},
        {"a link as the program", tce("linkprog", {{"RELEASE", "3.4.0"}, {"orvo", "->/bin/sh"}})},
        {"a member outside the release",
         tce("escape", {{"RELEASE", "3.4.0"}, {"orvo", "p"}, {"../escaped", "x"}}, {"--absolute-names"})},
        {"not an archive", dir + "/junk.zip"},
        {"neither .zip nor .tce", dir + "/junk.txt"},
        {"no file", dir + "/missing.zip"},
    };
    // Each bad package must fail, and current and the release list must stay exactly as after the
    // good install.
    for (const Case& c : cases) {
        std::string out;
        EXPECT_NE(install(c.package, &out), 0) << c.what << "\n" << out;
        EXPECT_EQ(link("current"), "releases/3.3.0") << c.what;
        EXPECT_EQ(releases(), std::vector<std::string>{"3.3.0"}) << c.what;
    }
    // The "../escaped" member must land neither beside the releases folder nor in the install
    // home.
    EXPECT_FALSE(exists(root + "/opt/escaped"));
    EXPECT_FALSE(exists(home + "/escaped"));
}

}  // namespace
