// The recorder's folder and its storage errors in words (see the header).
#include "engine/RecordStorage.h"

#include <cerrno>
#include <system_error>

#include <sys/stat.h>

namespace kestrova::engine {

std::string errorText(int error) {
    return std::error_code(error, std::generic_category()).message();
}

bool diskFull(int error) {
    return error == ENOSPC || error == EDQUOT;
}

std::string storageMessage(int error, const std::string& folder, bool midFile) {
    if (diskFull(error)) {
        return (midFile ? "Recording stopped: the disk is full ("
                        : "Cannot record: the disk is full (") +
               folder + ")";
    }
    if (error == EACCES || error == EPERM) {
        return "Cannot record: no permission to write in " + folder;
    }
    if (error == EROFS) {
        return "Cannot record: " + folder + " is on a read-only disk";
    }
    return (midFile ? "Recording stopped: writing in " : "Cannot record in ") + folder + ": " +
           errorText(error);
}

std::string makeRecordFolder(const std::string& folder) {
    if (folder.empty()) {
        return "Cannot record: no folder to record into";
    }
    for (std::size_t end = folder.find('/', 1);; end = folder.find('/', end + 1)) {
        const std::string part = folder.substr(0, end);
        struct stat st {};
        if (::stat(part.c_str(), &st) != 0) {
            if (::mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) {
                const int error = errno;
                return error == EACCES || error == EPERM || error == EROFS || diskFull(error)
                           ? storageMessage(error, part.substr(0, part.rfind('/') + 1), false)
                           : "Cannot record: the folder " + folder + " cannot be made (" +
                                 errorText(error) + ")";
            }
        } else if (!S_ISDIR(st.st_mode)) {
            return "Cannot record: the folder " + folder + " cannot be made (" + part +
                   " is not a folder)";
        }
        if (end == std::string::npos || end + 1 >= folder.size()) {
            return {};
        }
    }
}

} // namespace kestrova::engine
