#pragma once

#include <QString>
#include <QVariant>

class QLabel;

namespace TWC::WizardHelpers {

// What the wizard's pages share in looks: custom media of the brand, title formats, the error
// box and the hint colour.

void applyCustomMedia(const QVariant &media, QLabel *label);
QString pageTitleFormat();
QString pageSubtitleFormat();
void styleErrorLabel(QLabel *label);
void applyHintColour(QLabel *label);

} // namespace TWC::WizardHelpers
