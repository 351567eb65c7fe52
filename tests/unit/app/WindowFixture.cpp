#include "tests/unit/app/WindowFixture.h"

#include "app/NowPlayingPublisher.h"
#include "app/TrayPresence.h"

TformKestrova::TTestAccess::TTestAccess(TformKestrova& form)
    : Stayontop1Tag(form.Stayontop1Tag), TrayMode(form.TrayMode), TrayIcon(form.FTray->icon()),
      Mpris(form.FPublisher->bus()), SleepWatch(form.SleepWatch), Access(form.Access),
      Sleep(form.Sleep), Tray(form.FTray) {}
