// Time of a media scan's list building (IR list plus preset list) on a full sandbox tree, side by side with
// a bare walk of the same folders that reads every preset file once.
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/sim/sandbox.h"
#include "storage/file_lists.h"
#include "storage/ini.h"

namespace {

using Clock = std::chrono::steady_clock;

// Nine samples per series: median() then reports the fifth smallest, at index 4.
constexpr int RUNS = 9;  // the median is reported
// 100 folders of 100 files give 10000 IR files, the count that main's exit status requires
// num_ir_files to report.
constexpr int IR_FOLDERS = 100;
constexpr int IRS_PER_FOLDER = 100;
constexpr int PRESETS = 1000;
// Of the 1000 presets, the 500 even-numbered ones are spread over the five stick folders, 100 in
// each.
constexpr int PRESET_FOLDERS = 5;  // on ".usb0"; half the presets, the rest in the internal root

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Takes the samples by value, so sorting leaves the caller's run order untouched.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// A preset with the unit's own layout: global values, two slots, two five-band equalisers.
IniFile preset(int n) {
    IniFile doc;
    IniSection& p = doc.section("preset");
    for (const char* key : {"dry", "xfade"})
        p.value(key) = ini_format_float(0.5f);
    for (const char* key : {"dry_mode", "exp_map", "exp_dest"})
        p.value(key) = ini_format_int(0);
    p.value("midi") = ini_format_int(n % 128);
    for (const char* key : {"reverse_a", "reverse_b", "threshold"})
        p.value(key) = ini_format_int(0);
    for (const char* slot : {"preset_a", "preset_b"}) {
        IniSection& s = doc.section(slot);
        for (const char* key :
             {"wet", "attack", "release", "pos", "predelay", "hpf", "slew", "pitch", "width"})
            s.value(key) = ini_format_float(0.25f);
        // n picks the IR folder, for example n = 237 gives ir37; hall0001.wav exists in every
        // folder, since make_tree names i = 1 "hall" with a "wav" extension.
        s.value("sample") = "/media/internal/ir" + std::to_string(n % IR_FOLDERS) + "/hall0001.wav";
        s.value("feedback") = ini_format_float(0.0f);
    }
    for (const char* eq : {"eq_a", "eq_b"}) {
        IniSection& s = doc.section(eq);
        for (int band = 0; band < 5; ++band) {
            const std::string b = std::to_string(band);
            s.value(b + "_freq") = ini_format_float(0.2f * static_cast<float>(band));
            s.value(b + "_gain") = ini_format_float(0.5f);
            s.value(b + "_res") = ini_format_float(0.275f);
            s.value(b + "_type") = ini_format_int(band == 0 ? 4 : 0);
        }
    }
    doc.section("end").value("terminate") = "end";
    return doc;
}

void make_tree() {
    char name[64];
    for (int f = 0; f < IR_FOLDERS; ++f) {
        const std::string folder = "/media/internal/ir" + std::to_string(f);
        fs_mkdir(folder.c_str(), 0755);
        for (int i = 0; i < IRS_PER_FOLDER; ++i) {
            // Prefix "Room" when i is a multiple of 3, extension "FLAC" when it is a multiple of
            // 5: i = 0 and i = 15 give "/Room0000.FLAC" and "/Room0015.FLAC", and i = 7 gives
            // "/hall0007.wav".
            snprintf(name, sizeof name, "/%s%04d.%s", i % 3 ? "hall" : "Room", i, i % 5 ? "wav" : "FLAC");
            // The descriptor is closed at once, so each IR is an empty file that only adds a name
            // to list.
            close(fs_open((folder + name).c_str(), O_WRONLY | O_CREAT, 0644));
        }
    }
    fs_mkdir("/media/usb/.usb0", 0755);
    fs_mkdir("/media/usb/.usb1", 0755);
    for (int d = 0; d < PRESET_FOLDERS; ++d)
        fs_mkdir(("/media/usb/.usb0/set" + std::to_string(d)).c_str(), 0755);
    for (int n = 0; n < PRESETS; ++n) {
        // Odd n goes to the internal root; even n goes to set (n / 2 % 5), so n = 14 lands in
        // set2.
        const std::string folder =
            n % 2 ? "/media/internal" : "/media/usb/.usb0/set" + std::to_string(n / 2 % PRESET_FOLDERS);
        ini_write(folder + "/p" + std::to_string(n) + ".prst", preset(n));
    }
}

// The peer: the same folders listed with readdir and their names sorted, every preset read whole.
int bare_walk(std::vector<std::string>& names) {
    names.clear();
    // A folder that cannot be opened adds nothing. Skipping leading dots also drops "." and "..".
    auto list = [&names](const std::string& unit_dir) {
        DIR* d = fs_opendir(unit_dir.c_str());
        if (!d) return;
        const size_t first = names.size();
        while (const dirent* e = readdir(d)) {
            if (e->d_name[0] != '.') names.push_back(unit_dir + "/" + e->d_name);
        }
        closedir(d);
        // Only the slice this folder appended is sorted, so folders keep the order in which they
        // were listed.
        std::sort(names.begin() + static_cast<long>(first), names.end());
    };
    list("/media/internal");
    for (int f = 0; f < IR_FOLDERS; ++f)
        list("/media/internal/ir" + std::to_string(f));
    list("/media/usb/.usb0");
    for (int d = 0; d < PRESET_FOLDERS; ++d)
        list("/media/usb/.usb0/set" + std::to_string(d));
    int bytes = 0;
    for (const std::string& n : names) {
        // Only names ending in ".prst" are read whole; the byte total is returned so the reads
        // show up in the table.
        if (n.size() > 5 && n.compare(n.size() - 5, 5, ".prst") == 0) {
            std::ifstream f(host_path(n), std::ios::binary);
            std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
            bytes += static_cast<int>(text.size());
        }
    }
    return bytes;
}

}  // namespace

int main() {
    // mkdtemp fills in the XXXXXX in place; the same buffer names the tree that nftw removes at
    // the end.
    char pattern[] = "/tmp/orvo-bench-XXXXXX";
    if (!mkdtemp(pattern) || sim_set_root(pattern) != 0) {
        fprintf(stderr, "no sandbox\n");
        return 1;
    }
    make_tree();
    // The system logs each scan; keep its lines out of the table.
    fflush(stdout);
    // The real standard output is kept so that the table can be printed after the scans.
    const int saved_stdout = dup(STDOUT_FILENO);
    const int null_fd = open("/dev/null", O_WRONLY);
    dup2(null_fd, STDOUT_FILENO);
    std::vector<double> ours;
    std::vector<double> irs;
    std::vector<double> presets;
    std::vector<double> peer;
    std::vector<std::string> names;
    int peer_bytes = 0;
    for (int run = 0; run < RUNS; ++run) {
        // One clock start covers both calls: ours spans get_filenames and build_preset_list, while
        // irs and presets time each one alone.
        Clock::time_point start = Clock::now();
        get_filenames(false);
        irs.push_back(ms_since(start));
        const Clock::time_point middle = Clock::now();
        build_preset_list();
        presets.push_back(ms_since(middle));
        ours.push_back(ms_since(start));
        start = Clock::now();
        // Overwritten on every run, so the table shows the last run's byte count.
        peer_bytes = bare_walk(names);
        peer.push_back(ms_since(start));
    }
    // Flushing before restoring sends any buffered scan lines to /dev/null and keeps them out of
    // the table.
    fflush(stdout);
    dup2(saved_stdout, STDOUT_FILENO);
    close(null_fd);

    printf(
        "media scan lists: %d IR files in %d folders, %d presets (%d in %d stick folders); median of %d "
        "warm runs\n",
        IR_FOLDERS * IRS_PER_FOLDER, IR_FOLDERS, PRESETS, PRESETS / 2, PRESET_FOLDERS, RUNS);
    printf("%-44s %10s\n", "", "ms");
    printf("%-44s %10.2f   (%d IRs, %d presets listed)\n", "get_filenames + build_preset_list", median(ours),
           num_ir_files.load(), num_presets.load());
    printf("%-44s %10.2f\n", "  of which get_filenames", median(irs));
    printf("%-44s %10.2f\n", "  of which build_preset_list", median(presets));
    printf("%-44s %10.2f   (%zu names, %d preset bytes read)\n", "peer: readdir + sort + read each preset",
           median(peer), names.size(), peer_bytes);
    printf("%-44s %10.2f\n", "ratio ours / peer", median(ours) / median(peer));

    // FTW_DEPTH visits a folder's contents before the folder itself, so remove() finds each folder
    // already empty; FTW_PHYS does not follow symbolic links; 16 caps the open descriptors.
    nftw(
        pattern, [](const char* path, const struct stat*, int, FTW*) { return remove(path); }, 16,
        FTW_DEPTH | FTW_PHYS);
    // The exit status is 0 only when the scan counted all 10000 IR files and all 1000 presets that
    // make_tree wrote.
    return num_ir_files.load() == IR_FOLDERS * IRS_PER_FOLDER && num_presets.load() == PRESETS ? 0 : 1;
}
