/*
 * Maps a credentials type name to a newly allocated credentials object. Names match exactly and
 * case-sensitively, and every branch returns a new object, so an unknown name yields
 * DummyCredentials rather than null.
 */
#include "creds/credentialsfactory.h"

#include "creds/httpcredentialsgui.h"
#include "creds/webflowcredentials.h"

#include "creds/dummycredentials.h"

#include <QLoggingCategory>

namespace TWC {

Q_LOGGING_CATEGORY(lcGuiCredentials, "vantory.gui.credentials", QtInfoMsg)

namespace CredentialsFactory {

    AbstractCredentials *create(const QString &type)
    {
        if (type.isEmpty() || type == QLatin1String("http")) {
            return new HttpCredentialsGui;
        }
        if (type == QLatin1String("dummy")) {
            return new DummyCredentials;
        }
        if (type == QLatin1String("webflow")) {
            return new WebFlowCredentials;
        }
        qCWarning(lcGuiCredentials, "Unknown credentials type: %s", qPrintable(type));
        return new DummyCredentials;
    }

} // namespace CredentialsFactory
} // namespace TWC
