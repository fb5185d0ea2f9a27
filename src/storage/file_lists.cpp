// Gathering, ordering and bounding the IR and preset lists; lookups and recording names over them.
#include "storage/file_lists.h"

#include <dirent.h>
#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include <assert.h>

#include "log/log.h"
#include "model/patch.h"
#include "model/screens.h"
#include "model/settings.h"
#include "platform/files.h"
#include "storage/preset_midi.h"

namespace {

pthread_mutex_t make_lists_lock() {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    // A real-time reader waiting for the swap lends its priority to the main thread that holds it.
    pthread_mutexattr_setprotocol(&attr, PTHREAD_PRIO_INHERIT);
    pthread_mutex_t mutex;
    pthread_mutex_init(&mutex, &attr);
    pthread_mutexattr_destroy(&attr);
    return mutex;
}

PathRow ir_tables[2][MAX_LISTED_FILES];
PathRow preset_tables[2][MAX_LISTED_FILES];
int midi_tables[2][MAX_LISTED_FILES];

}  // namespace

pthread_mutex_t preset_names_mutex = make_lists_lock();
PathRow* ir_files = ir_tables[0];
std::atomic<int> num_ir_files{0};
PathRow* preset_names = preset_tables[0];
std::atomic<int> num_presets{0};
int* preset_midis = midi_tables[0];
int preset_index = -1;
int active_preset_index = -1;

namespace {

char selected_path[PATH_BYTES] = "";  // the file at preset_index
char active_path[PATH_BYTES] = "";    // the file at active_preset_index

void remember(char (&to)[PATH_BYTES], const char* path) {
    snprintf(to, sizeof to, "%s", path ? path : "");
}

// After a rebuild: the selection and the active preset are wherever their files now are.
void refind_presets() {
    preset_index = selected_path[0] ? find_listed_preset(selected_path) : -1;
    active_preset_index = active_path[0] ? find_listed_preset(active_path) : -1;
}

}  // namespace

namespace {

// A bounded list of paths being filled; each builder owns its own, so the two builders never share one.
struct PathList {
    PathRow* rows;
    int* order;  // sort scratch, one entry per row
    int capacity;
    int count;
};

int ir_order[MAX_LISTED_FILES];
int preset_order[MAX_LISTED_FILES];
PathRow ir_internal_subdirs[MAX_SUBDIRS];
PathRow ir_usb_subdirs[MAX_SUBDIRS];
PathRow preset_usb_subdirs[MAX_SUBDIRS];
int subdir_order[3][MAX_SUBDIRS];

constexpr const char* IR_EXTENSIONS[] = {".wav", ".aif", ".aiff", ".flac"};
constexpr const char* PRESET_EXTENSIONS[] = {".prst"};

// Sorts rows [first, last) by byte order: the order is found on indexes, then each cycle of the
// permutation is moved through one spare row, so no row is copied more than twice.
void sort_rows(PathList& list, int first, int last) {
    if (last - first < 2) return;
    int* order = list.order + first;
    const int n = last - first;
    for (int i = 0; i < n; ++i)
        order[i] = first + i;
    PathRow* rows = list.rows;
    std::sort(order, order + n, [rows](int a, int b) { return strcmp(rows[a], rows[b]) < 0; });
    char spare[PATH_BYTES];
    for (int i = 0; i < n; ++i) {
        if (order[i] == first + i) continue;
        memcpy(spare, rows[first + i], PATH_BYTES);
        int j = i;
        for (;;) {
            const int k = order[j] - first;
            order[j] = first + j;
            if (k == i) {
                memcpy(rows[first + j], spare, PATH_BYTES);
                break;
            }
            memcpy(rows[first + j], rows[first + k], PATH_BYTES);
            j = k;
        }
    }
}

// dir + "/" + name into the list's next row; false (with a WARN) when it would not fit in 255 bytes, since
// a cut path would name a file that does not exist.
bool append_path(PathList& list, const char* dir, const char* name) {
    const int n = snprintf(list.rows[list.count], PATH_BYTES, "%s/%s", dir, name);
    if (n < 0 || n >= PATH_BYTES) {
        debug_log(LOG_WARN, "path too long, not listed [%s/%s]", dir, name);
        return false;
    }
    ++list.count;
    return true;
}

template <size_t N>
bool has_extension(const char* name, const char* const (&extensions)[N]) {
    const char* dot = strrchr(name, '.');
    if (!dot) return false;
    char lower[PATH_BYTES];
    size_t i = 0;
    for (; dot[i] && i + 1 < sizeof lower; ++i)
        lower[i] = static_cast<char>(dot[i] >= 'A' && dot[i] <= 'Z' ? dot[i] - 'A' + 'a' : dot[i]);
    lower[i] = '\0';
    for (const char* ext : extensions) {
        if (strcmp(lower, ext) == 0) return true;
    }
    return false;
}

// Appends the files of dir with one of the extensions, then sorts what this call added. Returns 0 when
// dir could be opened, else the error number.
template <size_t N>
int list_dir(const char* dir, const char* const (&extensions)[N], PathList& list) {
    DIR* d = fs_opendir(dir);
    if (!d) {
        const int err = errno;
        debug_log(LOG_WARN, "can't open dir [%s]", dir);
        return err != 0 ? err : -1;
    }
    const int first = list.count;
    while (list.count < list.capacity) {
        const dirent* entry = readdir(d);
        if (!entry) break;
        if (entry->d_name[0] == '.') continue;
        if (has_extension(entry->d_name, extensions)) append_path(list, dir, entry->d_name);
    }
    closedir(d);
    sort_rows(list, first, list.count);
    return 0;
}

// Appends the subfolders of dir while the list holds fewer than its capacity, then sorts the whole list
// (entries from an earlier call included).
void list_subdirs(const char* dir, PathList& list) {
    DIR* d = fs_opendir(dir);
    if (!d) {
        debug_log(LOG_WARN, "can't open dir [%s]", dir);
        return;
    }
    while (list.count < list.capacity) {
        const dirent* entry = readdir(d);
        if (!entry) break;
        if (entry->d_name[0] == '.') continue;
        if (!append_path(list, dir, entry->d_name)) continue;
        DIR* sub = fs_opendir(list.rows[list.count - 1]);
        if (sub) {
            closedir(sub);
        } else {
            --list.count;
        }
    }
    closedir(d);
    sort_rows(list, 0, list.count);
}

void list_internal_irs(PathList& irs) {
    list_dir(MEDIA_INTERNAL, IR_EXTENSIONS, irs);
    PathList subdirs{ir_internal_subdirs, subdir_order[0], MAX_SUBDIRS, 0};
    list_subdirs(MEDIA_INTERNAL, subdirs);
    for (int i = 0; i < subdirs.count; ++i)
        list_dir(subdirs.rows[i], IR_EXTENSIONS, irs);
}

// The table a rebuild fills: whichever of the two is not the current list.
template <typename Row>
Row* spare(Row (*tables)[MAX_LISTED_FILES], Row* current) {
    return current == tables[0] ? tables[1] : tables[0];
}

}  // namespace

void get_filenames(bool usb_first) {
    char thread_name[16] = "";
    pthread_getname_np(pthread_self(), thread_name, sizeof thread_name);
    debug_log(LOG_WARN, "get_filenames, in thread %s", thread_name);
    PathList irs{spare(ir_tables, ir_files), ir_order, MAX_LISTED_FILES, 0};

    if (!usb_first) list_internal_irs(irs);
    // The listing stick is the one whose subfolders are searched: ".usb1" only when its root holds IRs.
    const char* listing_stick = nullptr;
    if (list_dir(MEDIA_USB0, IR_EXTENSIONS, irs) == 0) listing_stick = MEDIA_USB0;
    const int before_usb1 = irs.count;
    if (list_dir(MEDIA_USB1, IR_EXTENSIONS, irs) == 0 && irs.count > before_usb1) listing_stick = MEDIA_USB1;
    if (listing_stick) {
        PathList subdirs{ir_usb_subdirs, subdir_order[1], MAX_SUBDIRS, 0};
        list_subdirs(listing_stick, subdirs);
        for (int i = 0; i < subdirs.count; ++i)
            list_dir(subdirs.rows[i], IR_EXTENSIONS, irs);
    }
    if (usb_first) list_internal_irs(irs);

    pthread_mutex_lock(&preset_names_mutex);
    ir_files = irs.rows;
    num_ir_files.store(irs.count, std::memory_order_release);
    pthread_mutex_unlock(&preset_names_mutex);
}

void build_preset_list() {
    PathList presets{spare(preset_tables, preset_names), preset_order, MAX_LISTED_FILES, 0};
    list_dir(MEDIA_INTERNAL, PRESET_EXTENSIONS, presets);
    list_dir(MEDIA_USB0, PRESET_EXTENSIONS, presets);
    list_dir(MEDIA_USB1, PRESET_EXTENSIONS, presets);
    // Subfolders of both sticks form one sorted list; internal storage's subfolders hold no presets.
    PathList subdirs{preset_usb_subdirs, subdir_order[2], MAX_SUBDIRS, 0};
    list_subdirs(MEDIA_USB0, subdirs);
    list_subdirs(MEDIA_USB1, subdirs);
    for (int i = 0; i < subdirs.count; ++i)
        list_dir(subdirs.rows[i], PRESET_EXTENSIONS, presets);
    int* midis = spare(midi_tables, preset_midis);
    for (int i = 0; i < presets.count; ++i)
        midis[i] = get_preset_midi(presets.rows[i]);
    pthread_mutex_lock(&preset_names_mutex);
    preset_names = presets.rows;
    preset_midis = midis;
    num_presets.store(presets.count, std::memory_order_release);
    pthread_mutex_unlock(&preset_names_mutex);
    refind_presets();
}

void rebuild_lists() {
    get_filenames(system_settings.reverse_int_ext_order.load(std::memory_order_relaxed) != 0);
    build_preset_list();
}

void select_preset(int index) {
    const int count = num_presets.load(std::memory_order_relaxed);
    if (index < 0 || index >= count) {
        preset_index = -1;
        selected_path[0] = '\0';
        return;
    }
    preset_index = index;
    remember(selected_path, preset_names[index]);
}

void set_active_preset(const char* path) {
    remember(active_path, path);
    remember(selected_path, path);
    refind_presets();
}

const char* active_preset_path() {
    return active_path;
}

int find_listed_preset(const char* path) {
    return find_listed_path(path, preset_names, num_presets.load(std::memory_order_relaxed));
}

int ir_list_count() {
    return num_ir_files.load(std::memory_order_acquire);
}

bool ir_list_path(int index, char* out, size_t size) {
    if (size == 0) return false;
    out[0] = '\0';
    pthread_mutex_lock(&preset_names_mutex);
    const bool listed = index >= 0 && index < num_ir_files.load(std::memory_order_relaxed);
    if (listed) snprintf(out, size, "%s", ir_files[index]);
    pthread_mutex_unlock(&preset_names_mutex);
    return listed;
}

void select_ir_step(int delta) {
    if (browser_presets) {
        // The preset tab moves the browser's cursor; nothing is loaded until the push.
        const int count = num_presets.load(std::memory_order_relaxed);
        if (count > 0) select_preset(std::clamp(preset_index + delta, 0, count - 1));
        return;
    }
    SlotParams& slot = preset_params.slot[active_slot.load(std::memory_order_relaxed)];
    const int last = num_ir_files.load(std::memory_order_relaxed) - 1;
    if (last >= 0)
        slot.ir_index.store(std::clamp(slot.ir_index.load(std::memory_order_relaxed) + delta, 0, last),
                            std::memory_order_relaxed);
}

namespace {

// Length of the directory part of a path, up to its last '/'.
size_t dir_length(const char* path) {
    const char* slash = strrchr(path, '/');
    return slash ? static_cast<size_t>(slash - path) : 0;
}

bool same_dir(const char* a, const char* b) {
    const size_t n = dir_length(a);
    return n == dir_length(b) && strncmp(a, b, n) == 0;
}

}  // namespace

void select_ir_folder(int direction) {
    if (browser_presets) return;  // presets have no folder steps
    assert(direction == 1 || direction == -1);
    direction = direction < 0 ? -1 : 1;
    SlotParams& slot = preset_params.slot[active_slot.load(std::memory_order_relaxed)];
    const int count = num_ir_files.load(std::memory_order_relaxed);
    const int current = slot.ir_index.load(std::memory_order_relaxed);
    for (int i = current + direction; current >= 0 && current < count && i >= 0 && i < count;
         i += direction) {
        if (!same_dir(ir_files[i], ir_files[current])) {
            slot.ir_index.store(i, std::memory_order_relaxed);
            break;
        }
    }
}

int find_listed_path(const char* path, const char (*list)[PATH_BYTES], int count) {
    for (int i = 0; i < count; ++i) {
        if (strcmp(list[i], path) == 0) return i;
    }
    return -1;
}

void next_recording_path(char (&out)[PATH_BYTES]) {
    const int count = num_ir_files.load(std::memory_order_acquire);
    long largest = -1;
    for (int i = 0; i < count; ++i) {
        const char* slash = strrchr(ir_files[i], '/');
        const char* base = slash ? slash + 1 : ir_files[i];
        // "rec", six characters read as a number (letters read as 0), then ".wav".
        if (strncmp(base, "rec", 3) != 0 || strlen(base) < 13 || memcmp(base + 9, ".wav", 4) != 0) continue;
        char number[7];
        memcpy(number, base + 3, 6);
        number[6] = '\0';
        largest = std::max(largest, strtol(number, nullptr, 10));
    }
    const int n = static_cast<int>(largest + 1);
    debug_log(LOG_INFO, "RECNUM [%d]", n - 1);
    if (snprintf(out, PATH_BYTES, "%s/%s%06d.wav", usb_write_dir, "rec", n) >= PATH_BYTES)
        debug_log(LOG_WARN, "recording path cut to [%s]", out);
}
