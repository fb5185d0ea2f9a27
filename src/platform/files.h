// File access under the platform's file root. The system names files by the unit's own paths
// ("/media/internal/hall.wav", "/tmp/mediachange"); only these calls map them to where they live.
#pragma once

#include <dirent.h>
#include <stddef.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>

#include <string>

constexpr int PATH_BYTES = 256;  // every path buffer of the unit; paths hold at most 255 bytes

// Where a unit path lives on this machine: the path itself on the board, under the sandbox root on a host.
// Relative paths are left as they are (the working directory). Returns false when the result does not fit.
bool host_path(const char* unit_path, char* out, size_t out_size);
std::string host_path(const std::string& unit_path);

int fs_open(const char* path, int flags, mode_t mode = 0);
FILE* fs_fopen(const char* path, const char* mode);
DIR* fs_opendir(const char* path);
int fs_stat(const char* path, struct stat* st);
int fs_statvfs(const char* path, struct statvfs* st);
int fs_mkdir(const char* path, mode_t mode);
int fs_mkfifo(const char* path, mode_t mode);
int fs_unlink(const char* path);
int fs_rename(const char* from, const char* to);
