#include "platform/ThreadName.h"

#include <cstring>
#include <pthread.h>

namespace platform {

namespace {

void nameNative(pthread_t thread, const char* name) {
    // The kernel refuses a longer name as a whole (ERANGE) rather than cutting it.
    char cut[16] = {};
    std::strncpy(cut, name, sizeof cut - 1);
    pthread_setname_np(thread, cut);
}

} // namespace

void nameThisThread(const char* name) {
    nameNative(pthread_self(), name);
}

void nameThread(std::thread& thread, const char* name) {
    if (thread.joinable())
        nameNative(thread.native_handle(), name);
}

} // namespace platform
