// The fake engine (tests/fakeengine) defines its Record operations inside its namespace
// `fake`, so nothing that links it finds EngineRecordStart and the others under their
// real names. These weak stand-ins forward to them. Once the fake engine defines the
// operations under their real names, its strong definitions win and this file can go.
#include "playback/AudioEngine.h"

namespace fake {
BOOL EngineRecordStart(const char* folder) __attribute__((weak));
BOOL EngineRecordStop() __attribute__((weak));
DWORD EngineRecordState() __attribute__((weak));
const char* EngineRecordFailure() __attribute__((weak));
} // namespace fake

__attribute__((weak)) BOOL EngineRecordStart(const char* folder) {
    return fake::EngineRecordStart(folder);
}
__attribute__((weak)) BOOL EngineRecordStop() {
    return fake::EngineRecordStop();
}
__attribute__((weak)) DWORD EngineRecordState() {
    return fake::EngineRecordState();
}
__attribute__((weak)) const char* EngineRecordFailure() {
    return fake::EngineRecordFailure();
}
