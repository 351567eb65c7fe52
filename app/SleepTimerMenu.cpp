#include "app/SleepTimerMenu.h"

#include "app/SleepTimer.h"

#include <QAction>
#include <QMenu>

TSleepTimerMenu::TSleepTimerMenu(QMenu& submenu, TSleepTimer& timer, std::function<void()> changed)
    : QObject(&timer), FMenu(submenu), FTimer(timer), FChanged(std::move(changed)) {
    for (QAction* item : FMenu.actions())
        connect(item, &QAction::triggered, this,
                [this, minutes = item->data().toInt()] { SleepTimer1Click(minutes); });
    connect(&FTimer, &TSleepTimer::changed, this, [this] { showSleepTimer(); });
}

void TSleepTimerMenu::SleepTimer1Click(int minutes) {
    FTimer.start(minutes);
}

void TSleepTimerMenu::showSleepTimer() {
    const int chosen = FTimer.minutes();
    for (QAction* item : FMenu.actions())
        item->setChecked(item->data().toInt() == chosen);
    FMenu.setTitle(FTimer.fading() ? QStringLiteral("Sleep timer (falling asleep)")
                   : chosen == 0
                       ? QStringLiteral("Sleep timer")
                       : QStringLiteral("Sleep timer (%1 min left)").arg(FTimer.minutesLeft()));
    if (FChanged)
        FChanged();
}
