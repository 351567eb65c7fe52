#include "app/RecentlyPlayedMenu.h"

#include "app/RecentTitles.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QMenu>

TRecentlyPlayedMenu::TRecentlyPlayedMenu(QMenu& submenu, TRecentTitles& titles,
                                         platform::TIniFile& settings)
    : QObject(&submenu), FMenu(submenu), FTitles(titles), FSettings(settings) {
    connect(&FMenu, &QMenu::aboutToShow, this, [this] { RecentlyPlayed1Popup(); });
}

void TRecentlyPlayedMenu::RecentlyPlayed1Popup() {
    FMenu.clear();
    for (const TRecentTitle& entry : FTitles.titles()) {
        const QString title = entry.title;
        FMenu.addAction(TRecentTitles::menuText(entry), this, [title] {
            QClipboard* clipboard = QGuiApplication::clipboard();
            clipboard->setText(title, QClipboard::Clipboard);
            if (clipboard->supportsSelection())
                clipboard->setText(title, QClipboard::Selection);
        });
    }
    FMenu.addSeparator();
    QAction* clear =
        FMenu.addAction(QStringLiteral("Clear"), this, [this] { ClearRecent1Click(); });
    clear->setEnabled(!FTitles.titles().isEmpty());
}

void TRecentlyPlayedMenu::ClearRecent1Click() {
    FTitles.clear();
    FTitles.save(FSettings);
}
