#include "app/OpenUrlDialog.h"

#include "app/MainLayout.h"
#include "app/Mpris.h"

#include <QInputDialog>
#include <QLineEdit>
#include <QStyle>

#include <algorithm>

namespace {
// A station's address of this many characters shows whole.
constexpr int kWholeAddressChars = 60;
} // namespace

std::optional<QString> AskStationAddress(const QString& current) {
    QInputDialog dialog; // no owner: centred on the screen
    dialog.setWindowTitle(QString::fromLatin1(kFormCaption));
    dialog.setLabelText(QStringLiteral("URL to open: "));
    dialog.setInputMode(QInputDialog::TextInput);
    // The limit is set before the text, which it would cut otherwise.
    auto* edit = dialog.findChild<QLineEdit*>();
    if (edit) {
        edit->setMaxLength(static_cast<int>(std::max(kOpenUrlMaxLength, current.size())));
        // Wide enough for a station's address of 60 characters, seen whole: digits are
        // as wide as an address's average character. The frame and margins come on top.
        const int frame = edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, edit);
        edit->setMinimumWidth(
            edit->fontMetrics().horizontalAdvance(QString(kWholeAddressChars, QLatin1Char('0'))) +
            2 * frame + 8);
    }
    dialog.setTextValue(current);
    dialog.setOkButtonText(QStringLiteral("OK"));
    dialog.setCancelButtonText(QStringLiteral("Cancel"));
    if (edit)
        edit->selectAll();
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.textValue();
}
