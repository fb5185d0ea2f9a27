// INI documents: line classes, reading quirks, exact written bytes, round trips, typed values, and a write
// that a killed process never leaves torn.
#include "storage/ini.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/files.h"
#include "platform/sim/sandbox.h"
#include "support/child_process.h"

namespace {

using namespace std::string_literals;
using Pairs = std::vector<std::pair<std::string, std::string>>;
using Document = std::vector<std::pair<std::string, Pairs>>;

// Flattens a document into plain vectors of names and pairs, in stored order. EXPECT_EQ can then
// compare whole documents and print both sides on a mismatch. Names and keys come out as the
// document holds them, which the reading test expects in lower case.
Document contents(const IniFile& doc) {
    Document out;
    for (const IniSection& s : doc.sections()) {
        Pairs pairs;
        for (const IniPair& p : s.pairs())
            pairs.emplace_back(p.key, p.value);
        out.emplace_back(s.name(), pairs);
    }
    return out;
}

// Writes raw bytes to the host file behind a unit path. Binary mode lets CR LF and embedded NUL
// bytes reach the file unchanged, and the temporary stream is flushed and closed when the
// statement ends.
void put_file(const std::string& unit_path, const std::string& bytes) {
    std::ofstream(host_path(unit_path), std::ios::binary) << bytes;
}

// Each file test gets a fresh temporary directory as the simulated root. Unit paths such as
// /media/internal then resolve inside it, and TearDown removes all of it.
class Ini : public ::testing::Test {
  protected:
    void SetUp() override {
        root = make_temp_dir();
        ASSERT_EQ(sim_set_root(root), 0);
    }
    void TearDown() override { remove_tree(root); }
    std::string root;
};

// Each row gives a line, the kind it must parse as, and the expected name and value. Names are
// checked only for SECTION and KEY_VALUE, and values only for KEY_VALUE. Only ';' starts a
// comment. Text after the closing bracket is ignored, and the last ']' ends a section name. A
// backslash-escaped '=' joins the key and loses its backslash. The value takes everything after
// the first unescaped '=', keeping backslashes and ';'.
TEST(IniLine, Classification) {
    struct Case {
        const char* line;
        IniLineKind kind;
        const char* name;
        const char* value;
    } cases[] = {
        {"", IniLineKind::BLANK, "", ""},
        {" \t\f\v", IniLineKind::BLANK, "", ""},
        {"  ; note = 1", IniLineKind::COMMENT, "", ""},
        {"# note", IniLineKind::UNRECOGNISED, "", ""},
        {"#x=1", IniLineKind::KEY_VALUE, "#x", "1"},
        {"[Preset]", IniLineKind::SECTION, "Preset", ""},
        {" [ slot a ] ", IniLineKind::SECTION, "slot a", ""},
        {"[abc] x", IniLineKind::SECTION, "abc", ""},
        {"[a]b]", IniLineKind::SECTION, "a]b", ""},
        {"[]", IniLineKind::SECTION, "", ""},
        {"[sec] ; comment", IniLineKind::SECTION, "sec", ""},
        {"[sec ; comment]", IniLineKind::UNRECOGNISED, "", ""},
        {"[a=b", IniLineKind::KEY_VALUE, "[a", "b"},
        {"Dry = 0.5", IniLineKind::KEY_VALUE, "Dry", "0.5"},
        {"a\\=b = c", IniLineKind::KEY_VALUE, "a=b", "c"},
        {"k = v\\=w=x ; not a comment", IniLineKind::KEY_VALUE, "k", "v\\=w=x ; not a comment"},
        {"x = some text here", IniLineKind::KEY_VALUE, "x", "some text here"},
        {"=", IniLineKind::KEY_VALUE, "", ""},
        {"a\\=b", IniLineKind::UNRECOGNISED, "", ""},
    };
    for (const Case& c : cases) {
        std::string name;
        std::string value;
        // Streaming the line into the failure message names the failing row.
        EXPECT_EQ(ini_parse_line(c.line, &name, &value), c.kind) << c.line;
        if (c.kind == IniLineKind::SECTION || c.kind == IniLineKind::KEY_VALUE) {
            EXPECT_EQ(name, c.name) << c.line;
        }
        if (c.kind == IniLineKind::KEY_VALUE) {
            EXPECT_EQ(value, c.value) << c.line;
        }
    }
}

TEST_F(Ini, ReadingKeepsFirstOrderLastValueAndSkipsWhatIsNotOurs) {
    // The s suffix makes a std::string, so the NUL inside "na\0me" is kept rather than ending the
    // text. The expected document shows several rules. A pair before any section is dropped. Names
    // fold to lower case, and a repeated section merges into its first place. A repeated key keeps
    // its first place but takes its last value ("dry" becomes 0.75). The NUL is removed from the
    // key. Lines after the unrecognised header stay in the current section.
    put_file("/media/internal/a.prst",
             "A=1\r\n"
             "[Preset]\r\n"
             "Dry = 0.5\r\n"
             "; note\n"
             "\n"
             "# note\n"
             "#x=1\n"
             "[Slot_A]\n"
             "Wet=0.25\n"
             "[PRESET]\n"
             "xfade=1\n"
             "DRY=0.75\n"
             "na\0me=3\n"
             "[sec ; comment]\n"
             "last=x\\=y"s);
    IniFile doc;
    // A section that is already present must be gone after reading, so ini_read replaces the whole
    // document rather than merging into it.
    doc.section("stale").value("k") = "v";
    ASSERT_TRUE(ini_read("/media/internal/a.prst", doc));
    const Document want = {
        {"preset", {{"dry", "0.75"}, {"#x", "1"}, {"xfade", "1"}, {"name", "3"}, {"last", "x\\=y"}}},
        {"slot_a", {{"wet", "0.25"}}},
    };
    EXPECT_EQ(contents(doc), want);
    // Section lookup ignores case.
    EXPECT_TRUE(doc.has_section("PRESET"));
    EXPECT_FALSE(doc.has_section("stale"));
}

TEST_F(Ini, AByteOrderMarkHidesTheFirstHeader) {
    put_file("/media/internal/bom.prst", "\xEF\xBB\xBF[preset]\nmidi=3\n[slot_a]\nwet=1");
    IniFile doc;
    ASSERT_TRUE(ini_read("/media/internal/bom.prst", doc));
    // With the byte order mark in front, "[preset]" is not recognised as a header. "midi=3"
    // therefore sits before any section and is dropped, leaving only slot_a.
    EXPECT_EQ(contents(doc), (Document{{"slot_a", {{"wet", "1"}}}}));
}

TEST_F(Ini, ReadFailsOnlyForNoPathOrNoFile) {
    IniFile doc;
    EXPECT_FALSE(ini_read("", doc));
    EXPECT_FALSE(ini_read("/media/internal/none.prst", doc));
    put_file("/media/internal/empty.prst", "");
    // An empty file still counts as a successful read and yields no sections.
    EXPECT_TRUE(ini_read("/media/internal/empty.prst", doc));
    EXPECT_TRUE(doc.sections().empty());
    // A FIFO with a preset's name must not block the reader.
    ASSERT_EQ(mkfifo(host_path("/media/internal/fifo.prst").c_str(), 0600), 0);
    EXPECT_FALSE(ini_read("/media/internal/fifo.prst", doc));
}

TEST_F(Ini, WritesExactBytes) {
    struct Case {
        const char* what;
        IniFile doc;
        const char* want;
    };
    // Four default cases are filled in place, because each IniFile is built by calls rather than
    // by an initializer. Together they require lower-case headers and keys, a backslash before '='
    // in keys, and trimmed values. A key reassigned in another case keeps its first place with the
    // last value. Lines are joined by '\n' with no final line feed.
    std::vector<Case> cases(4);
    cases[0] = {"empty document", {}, ""};
    cases[1].what = "empty second section, no final line feed";
    cases[1].doc.section("A").value("K") = "v";
    cases[1].doc.section("b");
    cases[1].want = "[a]\nk=v\n[b]";
    cases[2].what = "escaped key, trimmed value, order of first assignment";
    cases[2].doc.section("global").value("preset") = "/media/internal/a.prst";
    cases[2].doc.section("global").value("a=b") = "  c = d  ";
    cases[2].doc.section("global").value("PRESET") = "/media/internal/b.prst";
    cases[2].doc.section("global").value("terminate") = "end";
    cases[2].want = "[global]\npreset=/media/internal/b.prst\na\\=b=c = d\nterminate=end";
    cases[3].what = "sections without pairs";
    cases[3].doc.section("x");
    cases[3].doc.section("y");
    cases[3].want = "[x]\n[y]";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(ini_write("/media/internal/out.glbl", c.doc), 0);
        EXPECT_EQ(read_file(host_path("/media/internal/out.glbl")), c.want);
    }
    // Writing with an empty path still reports 0, unlike ini_read, which returns false for it.
    EXPECT_EQ(ini_write("", cases[1].doc), 0);
    // No temporary file is left beside the target.
    EXPECT_NE(access(host_path("/media/internal/out.glbl").c_str(), F_OK), -1);
    EXPECT_EQ(access(host_path("/media/internal/out.glbl.tmp").c_str(), F_OK), -1);
}

// The round trip covers an escaped key, a value holding '=' and ';', a section with no pairs and
// an empty value. A second write of what was read must give identical bytes.
TEST_F(Ini, WriteThenReadGivesTheSameDocument) {
    IniFile doc;
    doc.section("preset").value("name") = "Hall Of Mirrors";
    doc.section("preset").value("a=b") = "x=y ; z";
    doc.section("preset").value("midi") = ini_format_int(-3);
    doc.section("empty");
    doc.section("slot_a").value("pitch") = ini_format_float(-18.0f);
    doc.section("slot_a").value("blank") = "";
    ASSERT_EQ(ini_write("/media/internal/rt.prst", doc), 0);
    IniFile back;
    ASSERT_TRUE(ini_read("/media/internal/rt.prst", back));
    EXPECT_EQ(contents(back), contents(doc));
    ASSERT_EQ(ini_write("/media/internal/rt2.prst", back), 0);
    EXPECT_EQ(read_file(host_path("/media/internal/rt2.prst")),
              read_file(host_path("/media/internal/rt.prst")));
}

TEST_F(Ini, AWriteThatCannotHappenKeepsTheOldFile) {
    put_file("/media/internal/keep.prst", "[preset]\nmidi=1");
    IniFile doc;
    doc.section("preset").value("midi") = "2";
    // The target is a folder: nothing can be renamed over it.
    ASSERT_EQ(fs_mkdir("/media/internal/dir.prst", 0755), 0);
    ::testing::internal::CaptureStdout();
    // Both a folder as target and a path in a missing folder must return -1 and print a warning.
    // The checks after them show that no .tmp file remains and that the other file is untouched.
    EXPECT_EQ(ini_write("/media/internal/dir.prst", doc), -1);
    EXPECT_EQ(ini_write("/media/missing/a.prst", doc), -1);
    const std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("[ORVO WARN]"), std::string::npos);
    EXPECT_EQ(access(host_path("/media/internal/dir.prst.tmp").c_str(), F_OK), -1);
    EXPECT_EQ(read_file(host_path("/media/internal/keep.prst")), "[preset]\nmidi=1");
}

TEST_F(Ini, AKilledWriterLeavesTheOldOrTheNewFile) {
    // Two documents of about 60 kB, so a kill often lands while one is being written.
    IniFile docs[2];
    for (int d = 0; d < 2; ++d) {
        for (int i = 0; i < 2000; ++i)
            docs[d].section("preset").value("key" + std::to_string(i)) =
                std::string(20, static_cast<char>('a' + d));
    }
    const std::string path = "/media/internal/torn.prst";
    ASSERT_EQ(ini_write(path, docs[0]), 0);
    const std::string bytes0 = read_file(host_path(path));
    ASSERT_EQ(ini_write(path, docs[1]), 0);
    const std::string bytes1 = read_file(host_path(path));
    // Each round forks a child that writes the two documents in turn without end, then kills it.
    // The file must then equal one of the two known byte images exactly, never a prefix or a mix.
    for (int round = 0; round < 40; ++round) {
        // Flushing before fork keeps buffered output from being printed by both parent and child.
        fflush(stdout);
        const pid_t pid = fork();
        if (pid == 0) {
            for (int i = 0;; ++i)
                ini_write(path, docs[i % 2]);
        }
        ASSERT_GT(pid, 0);
        // Multiplication and % bind before +, giving 1000 + (997 * round) % 20000 microseconds.
        // Round 3 gives 3991, and round 21 gives 1000 + 937 = 1937, so kills land at varied points
        // between 1 and 21 ms.
        usleep(static_cast<useconds_t>(1000 + 997 * round % 20000));
        kill(pid, SIGKILL);
        // Reaping the child makes sure it has stopped before the file is read.
        waitpid(pid, nullptr, 0);
        const std::string now = read_file(host_path(path));
        ASSERT_TRUE(now == bytes0 || now == bytes1) << "round " << round << ": " << now.size() << " bytes";
        // What a kill leaves behind does not stop the next write.
        ASSERT_EQ(ini_write(path, docs[round % 2]), 0);
    }
}

// Lookups ignore case, as "POS" shows. A leading number is parsed and trailing text ignored:
// "12abc" gives 12, and "0.275000" read as an int gives 0. A getter returns false without touching
// its output for a key that is absent, empty, not numeric, outside int32 range, nan, or too large
// for float.
TEST(IniValues, GettersConvertOrKeepTheDefault) {
    IniSection s("preset");
    s.value("pos") = "0.275000";
    s.value("reverse") = "1.000000";
    s.value("midi") = "3";
    s.value("width") = "12abc";
    s.value("empty") = "";
    s.value("text") = "abc";
    s.value("huge") = "99999999999";
    s.value("nan") = "nan";
    s.value("overflow") = "1e40";

    float f = -1.0f;
    EXPECT_TRUE(ini_get_float(s, "POS", f));
    EXPECT_FLOAT_EQ(f, 0.275f);
    bool b = false;
    EXPECT_TRUE(ini_get_bool(s, "reverse", b));
    EXPECT_TRUE(b);
    int32_t i = -1;
    EXPECT_TRUE(ini_get_int(s, "midi", i));
    EXPECT_EQ(i, 3);
    EXPECT_TRUE(ini_get_int(s, "width", i));
    EXPECT_EQ(i, 12);
    EXPECT_TRUE(ini_get_int(s, "pos", i));
    EXPECT_EQ(i, 0);

    ::testing::internal::CaptureStdout();
    // Sentinels that every failed call below must leave unchanged.
    i = 77;
    f = 7.5f;
    b = true;
    for (const char* key : {"absent", "empty", "text", "huge"})
        EXPECT_FALSE(ini_get_int(s, key, i)) << key;
    for (const char* key : {"absent", "empty", "text", "nan", "overflow"})
        EXPECT_FALSE(ini_get_float(s, key, f)) << key;
    EXPECT_FALSE(ini_get_bool(s, "text", b));
    const std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(i, 77);
    EXPECT_EQ(f, 7.5f);
    EXPECT_TRUE(b);
    EXPECT_FALSE(s.has_key("absent"));
    // One WARN per present key without a usable number; absent keys are silent.
    size_t warns = 0;
    for (size_t at = log.find("[ORVO WARN]"); at != std::string::npos; at = log.find("[ORVO WARN]", at + 1))
        ++warns;
    // Three present keys fail as int (empty, text, huge), four as float (empty, text, nan,
    // overflow) and one as bool. That makes 8 warnings, and the two absent lookups add none.
    EXPECT_EQ(warns, 8u) << log;
}

TEST(IniValues, Formats) {
    // Floats are written with six digits after the point, and ints as plain signed decimals.
    EXPECT_EQ(ini_format_float(0.5f), "0.500000");
    EXPECT_EQ(ini_format_float(-18.0f), "-18.000000");
    EXPECT_EQ(ini_format_float(0.275f), "0.275000");
    EXPECT_EQ(ini_format_int(0), "0");
    EXPECT_EQ(ini_format_int(12), "12");
    EXPECT_EQ(ini_format_int(-3), "-3");
}

// References to a section and to a value must stay valid after 100 more sections and 100 more keys
// are added. Lookups ignore case, the first key stays first, and clear() removes every section.
TEST(IniDocument, ReferencesStayValidAsTheDocumentGrows) {
    IniFile doc;
    IniSection& first = doc.section("First");
    std::string& v = first.value("k");
    for (int i = 0; i < 100; ++i)
        doc.section("s" + std::to_string(i)).value("x") = "y";
    for (int i = 0; i < 100; ++i)
        first.value("k" + std::to_string(i)) = "z";
    v = "kept";
    EXPECT_EQ(doc.section("FIRST").value("K"), "kept");
    EXPECT_EQ(doc.sections().front().pairs().front().key, "k");
    EXPECT_EQ(doc.sections().size(), 101u);
    doc.clear();
    EXPECT_FALSE(doc.has_section("first"));
}

}  // namespace
