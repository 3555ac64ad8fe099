/*
 * Shared styling helpers for the wizard's pages: brand media in a label, rich-text title formats
 * coloured from the theme, an error-box look and a muted hint palette. Each helper either changes
 * only the label it is given or returns a format string for the caller to fill.
 */
#include "wizard/wizardhelpers.h"

#include "config/theme.h"
#include "theme/ostrivatheme.h"

#include <QLabel>
#include <QPixmap>

namespace TWC::WizardHelpers {

void applyCustomMedia(const QVariant &media, QLabel *label)
{
    // A null label is ignored. A pixmap wins over text, and a variant holding neither leaves the
    // label untouched.
    if (!label) {
        return;
    }
    const auto pixmap = media.value<QPixmap>();
    if (!pixmap.isNull()) {
        label->setPixmap(pixmap);
        label->setAlignment(Qt::AlignTop | Qt::AlignRight);
        label->setVisible(true);
        return;
    }
    const QString text = media.toString();
    if (!text.isEmpty()) {
        label->setText(text);
        label->setTextFormat(Qt::RichText);
        label->setVisible(true);
        label->setOpenExternalLinks(true);
    }
}

QString pageTitleFormat()
{
    // The colour is filled in now and "%1" is left for the caller. For example, format.arg(title)
    // wraps the title in a size-5 font tag.
    return QStringLiteral("<font color=\"%1\" size=\"5\">").arg(Theme::instance()->wizardHeaderTitleColor().name())
        + QStringLiteral("%1</font>");
}

QString pageSubtitleFormat()
{
    return QStringLiteral("<font color=\"%1\">").arg(Theme::instance()->wizardHeaderTitleColor().name())
        + QStringLiteral("%1</font>");
}

void styleErrorLabel(QLabel *label)
{
    label->setStyleSheet(QStringLiteral("border: 1px solid #eed3d7; border-radius: 5px; padding: 3px;"
                                        "background-color: #f2dede; color: #b94a48;"));
    label->setWordWrap(true);
    auto policy = label->sizePolicy();
    // Keeping its size while hidden stops the layout from shifting when the error appears; the
    // label starts out hidden.
    policy.setRetainSizeWhenHidden(true);
    label->setSizePolicy(policy);
    label->setVisible(false);
}

void applyHintColour(QLabel *label)
{
    auto palette = label->palette();
    // Both roles are set because a label paints its text with WindowText.
    palette.setColor(QPalette::Text, QColor(OstrivaTheme().mutedFontColor()));
    palette.setColor(QPalette::WindowText, QColor(OstrivaTheme().mutedFontColor()));
    label->setPalette(palette);
}

} // namespace TWC::WizardHelpers
