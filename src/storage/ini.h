// The INI documents the unit stores for itself (presets, settings, state): reading, writing and typed values.
#pragma once

#include <stdint.h>

#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>

inline constexpr const char* INI_WHITESPACE = " \t\n\r\f\v";

struct IniPair {
    std::string key;
    std::string value;
};

// Ordered key/value pairs. Pairs live in a deque so a reference from value() stays valid while more keys
// are added.
class IniSection {
  public:
    explicit IniSection(std::string name) : name_(std::move(name)) {}

    const std::string& name() const { return name_; }
    // Get-or-create: an absent key is appended with an empty value.
    std::string& value(std::string_view key);
    bool has_key(std::string_view key) const;
    // The value of a present key, or nullptr; never creates.
    const std::string* find(std::string_view key) const;
    const std::deque<IniPair>& pairs() const { return pairs_; }

  private:
    std::string name_;
    std::deque<IniPair> pairs_;
    std::unordered_map<std::string, size_t> index_;
};

class IniFile {
  public:
    // Get-or-create: an absent section is appended empty.
    IniSection& section(std::string_view name);
    bool has_section(std::string_view name) const;
    // The section of that name, or nullptr; never creates.
    const IniSection* find(std::string_view name) const;
    void clear();
    const std::deque<IniSection>& sections() const { return sections_; }

  private:
    std::deque<IniSection> sections_;
    std::unordered_map<std::string, size_t> index_;
};

enum class IniLineKind { BLANK, COMMENT, SECTION, KEY_VALUE, UNRECOGNISED };

// Trimmed of INI_WHITESPACE and lower-cased (A-Z only).
std::string ini_normalise_name(std::string_view name);
// Classifies one line (without its line feed). name gets the section name or the key, value the value.
IniLineKind ini_parse_line(std::string_view line, std::string* name, std::string* value);

// Replaces doc with the file at path (a unit path). False when the path is empty or the file can't be read.
bool ini_read(const std::string& path, IniFile& doc);
// Replaces doc with the document the text holds, read as ini_read reads a file.
void ini_parse_text(std::string_view text, IniFile& doc);
// Writes doc to path so that a power cut or a pulled stick leaves either the old file or the new one:
// a temporary file in the same folder is written, flushed to the medium and renamed over the target.
// Returns 0, or -1 with a WARN; an empty path writes nothing and returns 0.
int ini_write(const std::string& path, const IniFile& doc);

// Typed getters: false, with out untouched, when the key is absent or holds no usable number (then with
// a WARN). A number followed by other text counts ('12abc' gives 12).
bool ini_get_float(const IniSection& section, std::string_view key, float& out);
bool ini_get_int(const IniSection& section, std::string_view key, int32_t& out);
bool ini_get_bool(const IniSection& section, std::string_view key, bool& out);

std::string ini_format_float(float value);  // "%f": 0.5 gives "0.500000"
std::string ini_format_int(int32_t value);
