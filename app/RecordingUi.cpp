#include "app/RecordingUi.h"

#include "app/MainLayout.h"
#include "engine/AudioEngine.h"
#include "platform/Image.h"
#include "playback/PlayerState.h"

#include <QAction>
#include <QDir>
#include <QMessageBox>
#include <QStandardPaths>

namespace {

const QString kNoMusicFolder = QStringLiteral("Cannot record: the desktop names no music folder.");

QString cannotRecordInto(const QString& folder) {
    return QStringLiteral("Cannot record into %1.").arg(folder);
}

} // namespace

TRecordingUi::TRecordingUi(QWidget& window, const TMainLayout& layout, TRecordingActions actions)
    : QObject(&window), FWindow(window), FLayout(layout), FActions(std::move(actions)) {
    RecordFolder = [] {
        // XDG_MUSIC_DIR of the desktop's user-dirs.dirs, else ~/Music.
        const QString music = QStandardPaths::writableLocation(QStandardPaths::MusicLocation);
        return music.isEmpty() ? QString() : QDir::cleanPath(music + QStringLiteral("/Kestrova"));
    };
    connect(layout.Record1, &QAction::triggered, this, [this] { Record1Click(); });
    connect(layout.SaveSong1, &QAction::triggered, this, [this] { SaveSong1Click(); });
}

void TRecordingUi::Record1Click() {
    if (FRecording) {
        FRecording = false;
        EngineRecordStop(); // the files are finished off this thread
        showRecording();
        return;
    }
    const QString folder = RecordFolder ? RecordFolder() : QString();
    if (folder.isEmpty()) {
        showRecording();
        tellRecordFault(kNoMusicFolder);
        return;
    }
    if (!EngineRecordStart(folder.toUtf8().constData())) {
        showRecording();
        tellRecordFault(cannotRecordInto(folder));
        return;
    }
    FRecording = true;
    showRecording();
}

void TRecordingUi::SaveSong1Click() {
    if (FRecording || !FActions.streamPlaying())
        return;
    const QString folder = RecordFolder ? RecordFolder() : QString();
    if (folder.isEmpty()) {
        tellRecordFault(kNoMusicFolder);
        return;
    }
    if (!EngineSaveSong(StreamHandle.load(std::memory_order_relaxed), folder.toUtf8().constData()))
        tellRecordFault(cannotRecordInto(folder));
    FActions.menuChanged();
}

void TRecordingUi::showSaveSong(bool titleHeard) {
    FLayout.SaveSong1->setText(FRecording ? QStringLiteral("Save this song (recording)")
                                          : QStringLiteral("Save this song"));
    FLayout.SaveSong1->setEnabled(!FRecording && titleHeard &&
                                  EngineCanSaveSong(StreamHandle.load(std::memory_order_relaxed)));
}

void TRecordingUi::showRecording() {
    FLayout.Record1->setChecked(FRecording);
    FActions.menuChanged();
    // The mark's own visibility, whatever its window's.
    if (FLayout.imgRecording->isHidden() == FRecording)
        FLayout.imgRecording->setVisible(FRecording);
    FActions.tipChanged();
}

void TRecordingUi::checkRecording() {
    // A song being saved that a fault stopped is told the way a recording's fault is.
    if (EngineSaveState() == ENGINE_RECORD_FAILED) {
        const QString why = QString::fromUtf8(EngineSaveFailure());
        tellRecordFault(why.isEmpty() ? QStringLiteral("Recording stopped.") : why);
    }
    if (!FRecording || EngineRecordState() != ENGINE_RECORD_FAILED)
        return;
    const QString why = QString::fromUtf8(EngineRecordFailure());
    // The stream plays on; the recording is over (which also clears the engine's fault,
    // so it is told once).
    FRecording = false;
    EngineRecordStop();
    showRecording();
    tellRecordFault(why.isEmpty() ? QStringLiteral("Recording stopped.") : why);
}

void TRecordingUi::tellRecordFault(const QString& text) {
    // Opened, not run: this may be the state timer's tick, which must return, and the
    // stream and the window go on while the message shows.
    if (!FRecordMessage) {
        FRecordMessage = new QMessageBox(QMessageBox::Warning, QString::fromLatin1(kFormCaption),
                                         QString(), QMessageBox::Ok, &FWindow);
        FRecordMessage->setAttribute(Qt::WA_DeleteOnClose);
        FRecordMessage->setWindowModality(Qt::NonModal);
        // Paths and file names may hold a station's title: never read as markup.
        FRecordMessage->setTextFormat(Qt::PlainText);
    }
    FRecordMessage->setText(text);
    FRecordMessage->show();
    FRecordMessage->raise();
}
