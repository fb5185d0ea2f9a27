// Sandbox file root and recorded shell commands for running the unit on an ordinary host.
#include "platform/sim/sandbox.h"

#include <errno.h>
#include <pthread.h>
#include <string.h>
#include <sys/stat.h>

#include "log/log.h"
#include "platform/files.h"
#include "platform/shell.h"

namespace {

std::string root;  // written once before threads start, read-only afterwards
pthread_mutex_t commands_lock = PTHREAD_MUTEX_INITIALIZER;
std::vector<std::string> commands;

// The folders the unit's system image always has.
const char* const STANDARD_FOLDERS[] = {"/media", "/media/internal", "/media/usb", "/tmp", "/dev"};

// Creates each prefix of path that ends just before a '/', then path itself, so "/a/b" makes "/a"
// and then "/a/b"; starting at 1 skips the empty prefix of a leading '/'. A folder that already
// exists counts as made.
int make_dirs(const std::string& path) {
    for (size_t i = 1; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/') {
            std::string part = path.substr(0, i);
            if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return -1;
        }
    }
    return 0;
}

}  // namespace

int sim_set_root(const std::string& dir) {
    std::string r = dir;
    // Trailing slashes go, but a lone "/" stays "/".
    while (r.size() > 1 && r.back() == '/')
        r.pop_back();
    if (r.empty() || make_dirs(r) != 0) return -1;
    char resolved[PATH_MAX];
    // Keeps the root absolute with links resolved, so prefixing it later does not depend on the
    // working directory.
    if (!realpath(r.c_str(), resolved)) return -1;
    root = resolved;
    for (const char* folder : STANDARD_FOLDERS) {
        if (make_dirs(root + folder) != 0) return -1;
    }
    return 0;
}

const std::string& sim_root() {
    return root;
}

bool host_path(const char* unit_path, char* out, size_t out_size) {
    size_t n = strlen(unit_path);
    // Only absolute unit paths get the root in front; a relative one is copied unchanged. With
    // root "/tmp/s", "/media" needs 13 bytes of out, the 1 being the terminator.
    size_t prefix = unit_path[0] == '/' ? root.size() : 0;
    if (prefix + n + 1 > out_size) return false;
    memcpy(out, root.data(), prefix);
    memcpy(out + prefix, unit_path, n + 1);
    return true;
}

// Records the command instead of running it, and always reports success.
int run_command(const char* const argv[]) {
    std::string line;
    for (int i = 0; argv[i]; ++i) {
        if (i > 0) line += ' ';
        line += argv[i];
    }
    debug_log(LOG_DEBUG, "sim: command [%s]", line.c_str());
    pthread_mutex_lock(&commands_lock);
    commands.push_back(line);
    pthread_mutex_unlock(&commands_lock);
    return 0;
}

std::vector<std::string> sim_commands() {
    pthread_mutex_lock(&commands_lock);
    std::vector<std::string> copy = commands;
    pthread_mutex_unlock(&commands_lock);
    return copy;
}

void sim_clear_commands() {
    pthread_mutex_lock(&commands_lock);
    commands.clear();
    pthread_mutex_unlock(&commands_lock);
}
