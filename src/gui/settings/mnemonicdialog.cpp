/*
 * Fills the designed form with the explanation and shows the given mnemonic on a read-only,
 * centered, pre-selected line in a fixed-pitch font, sized to the words.
 */
#include "settings/mnemonicdialog.h"
#include "ui_mnemonicdialogform.h"

#include <QFont>
#include <QFontMetrics>

namespace TWC {

MnemonicDialog::MnemonicDialog(const QString &mnemonic, QWidget *parent)
    : QDialog(parent)
    , _ui(std::make_unique<Ui::MnemonicDialogForm>())
{
    _ui->setupUi(this);
    setWindowTitle(tr("End-to-end encryption mnemonic"));
    _ui->label->setText(
        tr("To protect your Cryptographic Identity, we encrypt it with a mnemonic of 12 dictionary words. "
           "Please note it down and keep it safe. You will need it to set-up the synchronization of encrypted "
           "folders on your other devices."));

    QFont monospace(QStringLiteral("Monospace"));
    // The TypeWriter hint lets font matching fall back to a fixed-pitch face when no family named
    // Monospace exists.
    monospace.setStyleHint(QFont::TypeWriter, QFont::PreferDefault);
    auto *line = _ui->lineEdit;
    line->setFont(monospace);
    line->setText(mnemonic);
    line->setReadOnly(true);
    line->setStyleSheet(QStringLiteral("QLineEdit{ color: black; background: lightgrey; border-style: inset;}"));
    // Everything is selected up front so the words can be copied at once.
    line->selectAll();
    line->setAlignment(Qt::AlignCenter);
    // Measured in the application's default font, as the words should fit on one line.
    line->setFixedWidth(QFontMetrics(QFont(QString(), 0)).horizontalAdvance(mnemonic));
}

MnemonicDialog::~MnemonicDialog() = default;

} // namespace TWC

#include "moc_mnemonicdialog.cpp"
