/*
 * Reads the arguments in two passes: the loop takes out and checks the time-scale options, then
 * the first argument left picks the action or the station. A bad scale returns at once, so it wins
 * even over --help.
 */
#include "app/uCommandLine.h"

#include <cmath>

namespace {
const QString kTimeScaleOption = QStringLiteral("--test-time-scale");
} // namespace

std::chrono::milliseconds TCommandLine::scaled(std::chrono::milliseconds wait) const {
    // Rounds to the nearest millisecond, so a short wait can become zero: 400 ms at 0.001 gives 0.
    return std::chrono::milliseconds(std::llround(static_cast<double>(wait.count()) * timeScale));
}

TCommandLine parseCommandLine(const QStringList& args) {
    TCommandLine line;
    QStringList rest;
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString& arg = args.at(i);
        const qsizetype equals = arg.indexOf(QLatin1Char('='));
        // Without '=' the index is -1 and left(-1) is the whole argument, so the bare option
        // matches too and is refused below.
        if (arg.left(equals) != kTimeScaleOption) {
            rest << arg;
            continue;
        }
        bool ok = false;
        const double scale = equals < 0 ? 0.0 : arg.mid(equals + 1).toDouble(&ok);
        // NaN fails the first comparison, infinity the second.
        if (!ok || !(scale > 0.0) || !(scale <= 1.0)) {
            line.action = TCommandLine::TAction::caError;
            line.error = QStringLiteral("%1: give --test-time-scale=F with 0 < F <= 1").arg(arg);
            return line;
        }
        line.timeScale = scale;
    }
    if (rest.isEmpty())
        return line;
    if (rest.first() == QLatin1String("--help")) {
        line.action = TCommandLine::TAction::caHelp;
    } else if (rest.first() == QLatin1String("--version")) {
        line.action = TCommandLine::TAction::caVersion;
    } else {
        QString address = rest.first();
        address.remove(QLatin1Char('"'));
        // Set even when nothing but quotes was given, which still differs from no address.
        line.stationAddress = address;
    }
    return line;
}
