#include "Assets.h"

#include <QtGlobal>

#include <mutex>

// Q_INIT_RESOURCE must be used outside any namespace.
static void initAssetsResource() {
    Q_INIT_RESOURCE(assets);
}

namespace assets {

void initAssets() {
    static std::once_flag once;
    std::call_once(once, initAssetsResource);
}

} // namespace assets
