// INI documents: line classification, the reader, the writer that never leaves a torn file, typed values.
#include "storage/ini.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "log/log.h"
#include "platform/files.h"

namespace {

// Presets and settings are a few kilobytes; anything far larger on a stick is not ours and is not read.
constexpr off_t INI_MAX_BYTES = 1 << 20;

// Returns an empty view when the text is all whitespace, which keeps the length arithmetic from
// wrapping. Otherwise the view runs from the first to the last non-whitespace character, so " a b
// " gives "a b".
std::string_view trim(std::string_view s) {
    const size_t first = s.find_first_not_of(INI_WHITESPACE);
    if (first == std::string_view::npos) return {};
    const size_t last = s.find_last_not_of(INI_WHITESPACE);
    return s.substr(first, last - first + 1);
}

// Reads a regular file whole. Opened non-blocking so that a FIFO given a preset's name cannot hang us.
bool read_small_file(const std::string& path, std::string* text) {
    const int fd = fs_open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st {};
    // The type test runs on the open descriptor, so it checks the same file that is then read.
    // Directories, devices and FIFOs are turned away here.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return false;
    }
    // The limit is inclusive: a file of exactly 1 MiB is still read.
    if (st.st_size > INI_MAX_BYTES) {
        debug_log(LOG_WARN, "ini_read(): [%s] holds [%lld] bytes, too large to be ours", path.c_str(),
                  static_cast<long long>(st.st_size));
        close(fd);
        return false;
    }
    text->resize(static_cast<size_t>(st.st_size));
    size_t got = 0;
    // Loops because a read may return fewer bytes than asked. A zero or a failing read ends the
    // loop, and the text is cut to what arrived, so a file that shrank after fstat gives its
    // shorter contents and still returns true.
    while (got < text->size()) {
        const ssize_t n = read(fd, text->data() + got, text->size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    text->resize(got);
    close(fd);
    return true;
}

// Sections are joined by "\n" with no line feed after the last one, and a section without pairs is
// written as its bare "[name]". For sections a{x=1,y=2} and b{} the text is "[a]\nx=1\ny=2\n[b]".
// Each "=" inside a key is written as "\=", which ini_parse_line reads back as part of the key.
std::string document_text(const IniFile& doc) {
    std::string text;
    const auto& sections = doc.sections();
    for (size_t i = 0; i < sections.size(); ++i) {
        text += '[';
        text += sections[i].name();
        text += ']';
        const auto& pairs = sections[i].pairs();
        if (!pairs.empty()) text += '\n';
        for (size_t j = 0; j < pairs.size(); ++j) {
            if (j > 0) text += '\n';
            for (char c : pairs[j].key) {
                if (c == '=') text += '\\';
                text += c;
            }
            text += '=';
            text += trim(pairs[j].value);
        }
        if (i + 1 < sections.size()) text += '\n';
    }
    return text;
}

// Retries after EINTR and carries on after partial writes. A write that returns zero or fails
// makes the whole call false.
bool write_all(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// The rename is only durable once the folder's entry is on the medium too.
void sync_folder_of(const std::string& path) {
    // The folder is the text before the last slash: "presets/a.ini" gives "presets", "/a.ini"
    // gives "/" and "a.ini" gives ".". A folder that cannot be opened, or an fsync that fails, is
    // passed over without a report.
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const int fd = fs_open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

}  // namespace

// Only ASCII A-Z is changed, so bytes above 127 pass through untouched whatever the locale.
std::string ini_normalise_name(std::string_view name) {
    std::string out(trim(name));
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// index_ maps each normalised key to its position in pairs_, and pairs keep the order in which
// their keys first appeared. The name is copied into index_ before it is moved into the pair; the
// other way round, index_ would get the moved-from string.
std::string& IniSection::value(std::string_view key) {
    std::string name = ini_normalise_name(key);
    auto it = index_.find(name);
    if (it != index_.end()) return pairs_[it->second].value;
    index_.emplace(name, pairs_.size());
    pairs_.push_back(IniPair{std::move(name), std::string()});
    return pairs_.back().value;
}

// Lookups normalise too, so " Volume" finds the pair stored as "volume".
bool IniSection::has_key(std::string_view key) const {
    return index_.count(ini_normalise_name(key)) != 0;
}

const std::string* IniSection::find(std::string_view key) const {
    auto it = index_.find(ini_normalise_name(key));
    return it == index_.end() ? nullptr : &pairs_[it->second].value;
}

// Follows the same pattern as IniSection::value: the normalised name is copied into index_ before
// it is moved into the new section, and a repeated name returns the existing section.
IniSection& IniFile::section(std::string_view name) {
    std::string normalised = ini_normalise_name(name);
    auto it = index_.find(normalised);
    if (it != index_.end()) return sections_[it->second];
    index_.emplace(normalised, sections_.size());
    sections_.emplace_back(std::move(normalised));
    return sections_.back();
}

bool IniFile::has_section(std::string_view name) const {
    return index_.count(ini_normalise_name(name)) != 0;
}

const IniSection* IniFile::find(std::string_view name) const {
    auto it = index_.find(ini_normalise_name(name));
    return it == index_.end() ? nullptr : &sections_[it->second];
}

// Both containers must be cleared together, because index_ holds positions in sections_.
void IniFile::clear() {
    sections_.clear();
    index_.clear();
}

// Blank and comment lines leave name and value untouched. A "[" line is cut at its first ";" and
// then closed at its last "]", so "[ Main ] ; c" gives the section "Main". The name is not
// lower-cased here; IniFile::section does that. A "[" line without "]" is tried as a key/value
// line.
IniLineKind ini_parse_line(std::string_view line, std::string* name, std::string* value) {
    std::string_view t = trim(line);
    if (t.empty()) return IniLineKind::BLANK;
    if (t[0] == ';') return IniLineKind::COMMENT;
    if (t[0] == '[') {
        t = t.substr(0, t.find(';'));
        const size_t close = t.rfind(']');
        if (close != std::string_view::npos) {
            *name = std::string(trim(t.substr(1, close - 1)));
            return IniLineKind::SECTION;
        }
    }
    // "\=" is an escaped "=" inside a key, so the first bare "=" separates key and value.
    size_t eq = std::string_view::npos;
    // "a\=b=c" skips the escaped pair at positions 1-2 and stops at position 4, so the key is
    // "a=b" and the value "c".
    for (size_t i = 0; i < t.size(); ++i) {
        if (t[i] == '\\' && i + 1 < t.size() && t[i + 1] == '=') {
            ++i;
        } else if (t[i] == '=') {
            eq = i;
            break;
        }
    }
    // The value is not cut at ";", so "a=1 ; x" gives the value "1 ; x".
    if (eq == std::string_view::npos) return IniLineKind::UNRECOGNISED;
    const std::string_view raw_key = trim(t.substr(0, eq));
    name->clear();
    for (size_t i = 0; i < raw_key.size(); ++i) {
        // Only a backslash followed by "=" is dropped; any other backslash stays in the key.
        if (raw_key[i] == '\\' && i + 1 < raw_key.size() && raw_key[i + 1] == '=') continue;
        *name += raw_key[i];
    }
    *value = std::string(trim(t.substr(eq + 1)));
    return IniLineKind::KEY_VALUE;
}

bool ini_read(const std::string& path, IniFile& doc) {
    // Clearing first means a false return always leaves doc empty.
    doc.clear();
    if (path.empty()) return false;
    std::string text;
    if (!read_small_file(path, &text)) return false;
    ini_parse_text(text, doc);
    return true;
}

void ini_parse_text(std::string_view text, IniFile& doc) {
    doc.clear();
    IniSection* current = nullptr;
    std::string line;
    std::string name;
    std::string value;
    // Key/value lines that come before the first section have no section to go to and are dropped.
    // A repeated key overwrites the earlier value in its first position, and repeated sections
    // merge. current stays valid as sections are added because a deque's emplace_back keeps
    // references to its elements.
    auto take_line = [&] {
        switch (ini_parse_line(line, &name, &value)) {
            case IniLineKind::SECTION:
                current = &doc.section(name);
                break;
            case IniLineKind::KEY_VALUE:
                if (current) current->value(name) = value;
                break;
            default:
                break;
        }
        line.clear();
    };
    for (char c : text) {
        if (c == '\n') {
            take_line();
        } else if (c != '\r' && c != '\0') {
            line += c;
        }
    }
    // Takes a last line that has no "\n". When the text ends with "\n" the line is empty and is
    // classed BLANK.
    if (!text.empty()) take_line();
}

int ini_write(const std::string& path, const IniFile& doc) {
    if (path.empty()) return 0;
    const std::string text = document_text(doc);
    // The temporary file sits beside the target, so the rename stays on one file system and
    // replaces the target in a single step.
    const std::string temp = path + ".tmp";
    const int fd = fs_open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        debug_log(LOG_WARN, "ini_write(): couldn't create [%s]", temp.c_str());
        return -1;
    }
    // fsync comes before the rename so that the new name can only point at data already on the
    // medium.
    bool ok = write_all(fd, text) && fsync(fd) == 0;
    // close is written first so that it runs even after a failed write, and its own failure also
    // counts as a failure.
    ok = close(fd) == 0 && ok;
    // On any failure the temporary file is removed and the target is never touched.
    if (!ok || fs_rename(temp.c_str(), path.c_str()) != 0) {
        debug_log(LOG_WARN, "ini_write(): couldn't write [%s], the old file is kept", path.c_str());
        fs_unlink(temp.c_str());
        return -1;
    }
    // Runs only after a successful rename. Its outcome does not change the 0 returned.
    sync_folder_of(path);
    return 0;
}

bool ini_get_int(const IniSection& section, std::string_view key, int32_t& out) {
    const std::string* text = section.find(key);
    if (!text) return false;
    // strtol signals overflow only by setting ERANGE, so errno is cleared first. Leading
    // whitespace is skipped and parsing is in base 10, so "0x10" reads as 0.
    errno = 0;
    char* end = nullptr;
    const long n = strtol(text->c_str(), &end, 10);
    if (end == text->c_str()) {
        debug_log(LOG_WARN, "ini: [%s] holds no number [%s], keeping the default",
                  ini_normalise_name(key).c_str(), text->c_str());
        return false;
    }
    // The explicit bounds matter where long is 64 bits: "3000000000" parses without ERANGE but
    // exceeds INT32_MAX, so it is refused.
    if (errno == ERANGE || n < INT32_MIN || n > INT32_MAX) {
        debug_log(LOG_WARN, "ini: [%s] value [%s] is out of range, keeping the default",
                  ini_normalise_name(key).c_str(), text->c_str());
        return false;
    }
    out = static_cast<int32_t>(n);
    return true;
}

bool ini_get_bool(const IniSection& section, std::string_view key, bool& out) {
    int32_t n = 0;
    if (!ini_get_int(section, key, n)) return false;
    // Any non-zero number gives true. A word such as "true" holds no number, so the call returns
    // false and out keeps its value.
    out = n != 0;
    return true;
}

bool ini_get_float(const IniSection& section, std::string_view key, float& out) {
    const std::string* text = section.find(key);
    if (!text) return false;
    errno = 0;
    char* end = nullptr;
    const float v = strtof(text->c_str(), &end);
    if (end == text->c_str()) {
        debug_log(LOG_WARN, "ini: [%s] holds no number [%s], keeping the default",
                  ini_normalise_name(key).c_str(), text->c_str());
        return false;
    }
    // Overflow, "inf" and "nan" would reach the audio path as values no control can produce.
    if (!isfinite(v)) {
        debug_log(LOG_WARN, "ini: [%s] value [%s] is out of range, keeping the default",
                  ini_normalise_name(key).c_str(), text->c_str());
        return false;
    }
    out = v;
    return true;
}

std::string ini_format_float(float value) {
    char buf[64];
    // "%f" always writes six decimals, so 1e-7 becomes "0.000000". The largest float, about
    // 3.4e38, needs 39 digits, a sign and ".000000", which fits in 64 bytes.
    snprintf(buf, sizeof buf, "%f", static_cast<double>(value));
    return buf;
}

std::string ini_format_int(int32_t value) {
    // 16 bytes hold the longest value, "-2147483648", which is 11 characters plus the terminator.
    char buf[16];
    snprintf(buf, sizeof buf, "%d", static_cast<int>(value));
    return buf;
}
