#include "app/uCommandLine.h"

#include <cmath>

namespace {
const QString kTimeScaleOption = QStringLiteral("--test-time-scale");

// Qt's own options (QGuiApplication's, QApplication's and its X11 platform's), with one
// dash or two: QApplication takes them for itself, so they are no station's address.
const QStringList kQtFlags = {"-reverse", "-widgetcount", "-nograb", "-dograb", "-sync"};
const QStringList kQtOptionsWithValue = {
    "-style",         "-stylesheet", "-platform",        "-platformpluginpath",
    "-platformtheme", "-plugin",     "-qwindowgeometry", "-qwindowicon",
    "-qwindowtitle",  "-session",    "-display",         "-geometry",
    "-name",          "-title",      "-visual",          "-qmljsdebugger"};

// How many arguments from `arg` on are one of Qt's options: 0 when it is none; 2 for an
// option whose value follows as the next argument.
int qtOptionLength(QString arg) {
    if (arg.startsWith(QLatin1String("--")))
        arg.remove(0, 1);
    if (kQtFlags.contains(arg))
        return 1;
    const qsizetype equals = arg.indexOf(QLatin1Char('='));
    if (kQtOptionsWithValue.contains(arg.left(equals)))
        return equals < 0 ? 2 : 1;
    return 0;
}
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
        if (const int length = qtOptionLength(arg)) {
            i += length - 1;
            continue;
        }
        const qsizetype equals = arg.indexOf(QLatin1Char('='));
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
        line.stationAddress = address;
    }
    return line;
}
