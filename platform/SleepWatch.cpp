#include "platform/SleepWatch.h"

#include <QLoggingCategory>

namespace platform {

namespace {

Q_LOGGING_CATEGORY(lcSleepWatch, "kestrova.sleepwatch", QtInfoMsg)

} // namespace

TSleepWatch::TSleepWatch(QObject* parent)
    : QObject(parent),
      FSignal(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
              QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"),
              this, SLOT(PrepareForSleep(bool))) {
    if (!FSignal.listening())
        qCDebug(lcSleepWatch).noquote()
            << "no system bus at" << FSignal.place() << "- waking from sleep is not followed";
}

TSleepWatch::~TSleepWatch() = default;

void TSleepWatch::PrepareForSleep(bool start) {
    if (!start)
        emit resumed();
}

} // namespace platform
