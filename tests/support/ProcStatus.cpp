/*
 * Reads /proc anew on each call and keeps nothing between calls, so a test can compare two
 * readings.
 */
#include "tests/support/ProcStatus.h"

#include <dirent.h>
#include <fstream>

namespace kestrova::enginetest {

long statusKiB(const std::string& field) {
    std::ifstream in("/proc/self/status");
    std::string key;
    long value = 0;
    while (in >> key) {
        if (key == field) {
            in >> value;
            return value;
        }
        // Skips the values up to the newline, so that the next word read is a key.
        in.ignore(1 << 10, '\n');
    }
    return -1;
}

int countEntries(const char* dir) {
    DIR* d = opendir(dir);
    if (d == nullptr) {
        return -1;
    }
    int n = 0;
    while (const dirent* entry = readdir(d)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            ++n;
        }
    }
    closedir(d);
    return n;
}

} // namespace kestrova::enginetest
