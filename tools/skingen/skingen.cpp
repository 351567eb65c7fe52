// kestrova-skingen: draws the player's artwork and writes it to a folder (normally assets/),
// then reads the outline back and checks it.
//   kestrova-skingen OUTDIR [--preview FILE.png]
#include "Bmp24.h"
#include "Outline.h"
#include "Preview.h"
#include "SkinArt.h"

#include <QFile>
#include <QString>

#include <cstdio>

namespace {

// A short write counts as a failure, just like a file that cannot be opened. Opening does not
// create missing folders, so the output folder must already exist.
bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "skingen: cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

bool writePng(const QString& path, const QImage& image) {
    if (!image.save(path, "PNG")) {
        std::fprintf(stderr, "skingen: cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

// A file that cannot be opened gives the same empty array as an empty file, so the caller cannot
// tell them apart.
QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

int main(int argc, char** argv) {
    QString outDir, preview;
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        if (arg == QLatin1String("--preview") && i + 1 < argc) {
            preview = QString::fromLocal8Bit(argv[++i]);
        } else if (outDir.isEmpty() && !arg.startsWith(QLatin1Char('-'))) {
            outDir = arg;
        } else {
            outDir.clear();
            break;
        }
    }
    if (outDir.isEmpty()) {
        std::fprintf(stderr, "usage: kestrova-skingen OUTDIR [--preview FILE.png]\n");
        return 2;
    }

    const skingen::TSkinArt art = skingen::generateArt();
    const QString dir = outDir + QLatin1Char('/');
    bool ok = writeFile(dir + "skin.bmp", skingen::encodeBmp24(art.skin)) &&
              writeFile(dir + "on_hover.bmp", skingen::encodeBmp24(art.onHover)) &&
              writeFile(dir + "menu_hover.bmp", skingen::encodeBmp24(art.menuHover)) &&
              writeFile(dir + "volume_lit.bmp", skingen::encodeBmp24(art.volumeLit)) &&
              writeFile(dir + "recording.bmp", skingen::encodeBmp24(art.recordMark)) &&
              writeFile(dir + "outline.rgn", art.outline);
    for (const auto& [size, icon] : art.icons) {
        ok = ok && writePng(dir + QStringLiteral("icon%1.png").arg(size), icon);
    }
    if (ok && !preview.isEmpty()) {
        ok = writePng(preview, skingen::makePreview(art, 3));
    }
    if (!ok) {
        return 1;
    }

    // Read the written outline back: what the program will load is what gets checked.
    const std::vector<std::string> faults = skingen::checkOutline(readFile(dir + "outline.rgn"));
    for (const std::string& fault : faults) {
        std::fprintf(stderr, "skingen: outline: %s\n", fault.c_str());
    }
    return faults.empty() ? 0 : 1;
}
