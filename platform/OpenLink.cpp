#include "platform/OpenLink.h"

#include <QDesktopServices>
#include <QUrl>

namespace platform {

namespace {
std::function<bool(const QString&)>& handler() {
    static std::function<bool(const QString&)> instance;
    return instance;
}
} // namespace

bool openLink(const QString& link) {
    if (handler())
        return handler()(link);
    // Tolerant mode keeps the link as built (a space in a mail subject stays a space
    // for the handler to deal with); nothing is escaped by us.
    return QDesktopServices::openUrl(QUrl(link, QUrl::TolerantMode));
}

void setOpenLinkHandler(std::function<bool(const QString&)> fn) {
    handler() = std::move(fn);
}

} // namespace platform
