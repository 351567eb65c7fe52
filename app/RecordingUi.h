#pragma once
// Recording what the station sends, as the window shows it: Record (checked while it
// records, off at every start), Save this song (the title heard, from the station's
// memory), the skin's recording mark, and the messages that tell why a recording could
// not start or was stopped. The engine writes the files; this tells it where.
//
// UI thread only.

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class QMessageBox;
class QWidget;
class TMainLayout;

// What recording asks of the window.
struct TRecordingActions {
    std::function<bool()> streamPlaying; // Save this song takes the stream that plays
    std::function<void()> menuChanged;   // the menu's items that follow what plays
    std::function<void()> tipChanged;    // the tray tip tells whether it records
};

class TRecordingUi : public QObject {
    Q_OBJECT
public:
    // window: owns the messages; layout: Record1, SaveSong1 and imgRecording, whose
    // handlers this connects.
    TRecordingUi(QWidget& window, const TMainLayout& layout, TRecordingActions actions);

    // The folder: the desktop's music folder + "/Kestrova", or "" when the desktop knows
    // no music folder; tests put a folder of their own here.
    std::function<QString()> RecordFolder;
    // Read by the tray tip for as long as this lives.
    const bool& recording() const { return FRecording; }

    void Record1Click();
    void SaveSong1Click();
    // Save this song's text, and whether it can be chosen: titleHeard tells that the stream
    // playing has a title.
    void showSaveSong(bool titleHeard);
    // On the state timer's tick: a recording the engine stopped for a fault is ended here
    // too, and the user told why; so is a song being saved.
    void checkRecording();

private:
    // The menu's mark, the skin's mark and the tray tip follow FRecording.
    void showRecording();
    // A message about recording, without waiting for it to be closed; a second one while
    // the first still shows takes its place.
    void tellRecordFault(const QString& text);

    QWidget& FWindow;
    const TMainLayout& FLayout;
    const TRecordingActions FActions;
    bool FRecording = false;
    QPointer<QMessageBox> FRecordMessage;
};
