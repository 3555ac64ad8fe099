/*
 * Builds an activity entry from one JSON object of the server's activity feed. It reads the plain
 * fields, resolves links against the account's URL, and fills a rich subject's placeholders to
 * make a display text. It also collects previews and actions. resolveLink() serves both the
 * activity's link and each subject parameter's link. relativeServerFileTypeIconPath() gives a
 * server icon path for text and PDF previews. The comparison operators identify entries by type,
 * id and account name, and order them newest first.
 */
#include "activities/activity.h"

#include <QJsonArray>
#include <QMimeDatabase>
#include <QRegularExpression>

namespace TWC {

Q_LOGGING_CATEGORY(lcActivity, "vantory.gui.activity", QtInfoMsg)

namespace {

    // Uses inheritance in the MIME database, so a type that inherits a listed one also matches.
    bool inheritsAny(const QMimeType &type, std::initializer_list<const char *> names)
    {
        for (const char *name : names) {
            if (type.inherits(QLatin1String(name))) {
                return true;
            }
        }
        return false;
    }

} // namespace

QUrl Activity::resolveLink(const QString &link, const QUrl &accountUrl)
{
    // Read as the URL it is: guessing a scheme for a broken link ("http://a b" would become a
    // link to the host "http") sends the user, or a request, somewhere nobody named.
    QUrl url(link.trimmed());
    // Empty, whitespace-only and unparsable links all give an empty URL, which callers treat as no
    // link.
    if (link.trimmed().isEmpty() || !url.isValid()) {
        return {};
    }
    // Only a link without a host of its own belongs to the account's server; one that names
    // another host keeps its own port (or none), so nothing of the account's address is
    // carried to a foreign origin.
    if (url.host(QUrl::FullyDecoded).isEmpty()) {
        url.setScheme(accountUrl.scheme());
        url.setHost(accountUrl.host(QUrl::FullyDecoded), QUrl::DecodedMode);
        // A port already in the link is kept; otherwise the account's port is used, which may
        // itself be -1, meaning none.
        if (url.port() == -1) {
            url.setPort(accountUrl.port());
        }
    }
    return url;
}

Activity Activity::fromActivityJson(const QJsonObject &json, const AccountPtr &account)
{
    // Without an account the URL is empty, so relative links stay relative, accName stays empty
    // and isCurrentUserFileActivity is false.
    const QUrl accountUrl = account ? account->url() : QUrl();
    Activity activity;
    activity.type = ActivityType;
    activity.objectType = json.value(QLatin1String("object_type")).toString();
    // toInteger() gives 0 for a missing or non-integer value.
    activity.objectId = json.value(QLatin1String("object_id")).toInteger();
    activity.objectName = json.value(QLatin1String("object_name")).toString();
    activity.id = json.value(QLatin1String("activity_id")).toInteger();
    activity.fileAction = json.value(QLatin1String("type")).toString();
    activity.accName = account ? account->displayName() : QString();
    activity.subject = json.value(QLatin1String("subject")).toString();
    activity.message = json.value(QLatin1String("message")).toString();
    activity.file = json.value(QLatin1String("object_name")).toString();
    activity.link = resolveLink(json.value(QLatin1String("link")).toString(), accountUrl);
    activity.dateTime = QDateTime::fromString(json.value(QLatin1String("datetime")).toString(), Qt::ISODate);
    activity.icon = json.value(QLatin1String("icon")).toString();
    activity.isCurrentUserFileActivity = activity.objectType == QLatin1String("files") && account
        && json.value(QLatin1String("user")).toString() == account->davUser();
    // More than one key under "objects" marks an entry that covers several objects; a missing
    // field counts as none.
    activity.isMultiObjectActivity = json.value(QLatin1String("objects")).toObject().count() > 1;

    const QJsonArray rich = json.value(QLatin1String("subject_rich")).toArray();
    // The rich subject is an array of a template and a parameter object. With fewer than two
    // elements, subjectRich and subjectDisplay stay empty.
    if (rich.size() > 1) {
        activity.subjectRich = rich.at(0).toString();
        const QJsonObject parameters = rich.at(1).toObject();
        for (auto it = parameters.constBegin(); it != parameters.constEnd(); ++it) {
            const QJsonObject value = it.value().toObject();
            RichSubjectParameter parameter = RichSubjectParameter::fromJson(value);
            parameter.path = value.value(QLatin1String("path")).toString();
            parameter.link = resolveLink(value.value(QLatin1String("link")).toString(), accountUrl);
            activity.subjectRichParameters.insert(it.key(), QVariant::fromValue(parameter));
            // QJsonObject visits keys in sorted order, so a calendar entry without a link of its
            // own takes the first parameter link, by key, that is not empty.
            if (activity.objectType == QLatin1String("calendar") && activity.link.isEmpty()) {
                activity.link = parameter.link;
            }
        }

        // A placeholder is a name in braces that starts with a letter and has at least one more
        // letter, digit, '-', '_' or '.'. "{file}" matches, but "{a}" and "{1x}" do not and are
        // left as they are.
        static const QRegularExpression placeholder(QStringLiteral("({[A-Za-z][A-Za-z0-9\\-_.]+})"));
        static const QRegularExpression braces(QStringLiteral("[{}]"));
        QString display = activity.subjectRich;
        auto matches = placeholder.globalMatch(activity.subjectRich);
        while (matches.hasNext()) {
            const QString match = matches.next().captured(0);
            QString key = match;
            key.remove(braces);
            // A placeholder whose key has no parameter is removed. For example, "{user} shared
            // {file}" with only "user" named "X" becomes "X shared ".
            const auto parameter = activity.subjectRichParameters.value(key);
            display.replace(match, parameter.isValid() ? parameter.value<RichSubjectParameter>().name : QString());
        }
        activity.subjectDisplay = display;
    }

    const QJsonArray previews = json.value(QLatin1String("previews")).toArray();
    for (const auto &value : previews) {
        const QJsonObject object = value.toObject();
        PreviewData preview;
        preview.link = object.value(QLatin1String("link")).toString();
        preview.mimeType = object.value(QLatin1String("mimeType")).toString();
        preview.fileId = object.value(QLatin1String("fileId")).toInteger();
        preview.view = object.value(QLatin1String("view")).toString();
        preview.filename = object.value(QLatin1String("filename")).toString();
        // Any MIME type containing "text/" or "/pdf" shows the server's file-type icon instead of
        // a preview. For "text/plain" the source is the account URL followed by
        // "/index.php/apps/theming/img/core/filetypes/text.svg".
        if (preview.mimeType.contains(QLatin1String("text/")) || preview.mimeType.contains(QLatin1String("/pdf"))) {
            preview.source = accountUrl.toString() + relativeServerFileTypeIconPath(preview.mimeType);
            preview.isMimeTypeIcon = true;
        } else {
            preview.source = object.value(QLatin1String("source")).toString();
            preview.isMimeTypeIcon = object.value(QLatin1String("isMimeTypeIcon")).toBool();
        }
        activity.previews.append(preview);
    }
    // Only entries with previews get their add, delete or change icon swapped for the local
    // recolourable one.
    if (!previews.isEmpty()) {
        if (activity.icon.contains(QLatin1String("add-color.svg"))) {
            activity.icon = QStringLiteral("image://svgimage-custom-color/add.svg");
        } else if (activity.icon.contains(QLatin1String("delete.svg"))) {
            activity.icon = QStringLiteral("image://svgimage-custom-color/delete.svg");
        } else if (activity.icon.contains(QLatin1String("change.svg"))) {
            activity.icon = QStringLiteral("image://svgimage-custom-color/change.svg");
        }
    }

    const QJsonArray actions = json.value(QLatin1String("actions")).toArray();
    for (const auto &action : actions) {
        activity.links.append(ActivityLink::fromJson(action.toObject()));
    }
    return activity;
}

QString Activity::relativeServerFileTypeIconPath(const QString &mimeTypeName)
{
    const QString prefix = QStringLiteral("/index.php/apps/theming/img/core/filetypes/");
    // An unknown name gives an invalid type, which ends as "file.svg".
    const QMimeType type = QMimeDatabase().mimeTypeForName(mimeTypeName);
    const QString name = type.name();
    auto icon = [&]() -> QString {
        if (!type.isValid()) {
            return QStringLiteral("file.svg");
        }
        // Checked before the prefix tests, so every type the database lists as inheriting
        // text/plain gets "text.svg".
        if (type.inherits(QStringLiteral("text/plain"))) {
            return QStringLiteral("text.svg");
        }
        // These tests go by the name's prefix, not by inheritance, so "image/png" gets
        // "image.svg".
        if (name.startsWith(QLatin1String("image"))) {
            return QStringLiteral("image.svg");
        }
        if (name.startsWith(QLatin1String("audio"))) {
            return QStringLiteral("audio.svg");
        }
        if (name.startsWith(QLatin1String("video"))) {
            return QStringLiteral("video.svg");
        }
        if (inheritsAny(type,
                { "application/vnd.oasis.opendocument.text", "application/msword",
                    "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
                    "application/vnd.openxmlformats-officedocument.wordprocessingml.template",
                    "application/vnd.ms-word.document.macroEnabled.12", "application/vnd.ms-word.template.macroEnabled.12",
                    "application/vnd.apple.pages" })) {
            return QStringLiteral("x-office-document.svg");
        }
        if (type.inherits(QStringLiteral("application/vnd.oasis.opendocument.graphics"))) {
            return QStringLiteral("x-office-drawing.svg");
        }
        if (inheritsAny(type,
                { "application/vnd.oasis.opendocument.presentation", "application/vnd.ms-powerpoint",
                    "application/vnd.openxmlformats-officedocument.presentationml.presentation",
                    "application/vnd.openxmlformats-officedocument.presentationml.template",
                    "application/vnd.openxmlformats-officedocument.presentationml.slideshow",
                    "application/vnd.ms-powerpoint.addin.macroEnabled.12",
                    "application/vnd.ms-powerpoint.presentation.macroEnabled.12",
                    "application/vnd.ms-powerpoint.template.macroEnabled.12",
                    "application/vnd.ms-powerpoint.slideshow.macroEnabled.12", "application/vnd.apple.keynote" })) {
            return QStringLiteral("x-office-presentation.svg");
        }
        if (inheritsAny(type,
                { "application/vnd.oasis.opendocument.spreadsheet", "application/vnd.ms-excel",
                    "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
                    "application/vnd.openxmlformats-officedocument.spreadsheetml.template",
                    "application/vnd.ms-excel.sheet.macroEnabled.12", "application/vnd.ms-excel.template.macroEnabled.12",
                    "application/vnd.ms-excel.addin.macroEnabled.12",
                    "application/vnd.ms-excel.sheet.binary.macroEnabled.12", "application/vnd.apple.numbers" })) {
            // There is no spreadsheet icon of its own.
            return QStringLiteral("x-office-document.svg");
        }
        if (type.inherits(QStringLiteral("application/pdf"))) {
            return QStringLiteral("application-pdf.svg");
        }
        return QStringLiteral("file.svg");
    };
    return prefix + icon();
}

// Nothing but type, id and account name is compared, so the same id from two accounts gives two
// distinct entries.
bool operator==(const Activity &a, const Activity &b)
{
    return a.type == b.type && a.id == b.id && a.accName == b.accName;
}

bool operator!=(const Activity &a, const Activity &b)
{
    return !(a == b);
}

bool operator<(const Activity &a, const Activity &b)
{
    // The comparison is reversed: sorting ascending with it puts the newest entry first.
    return a.dateTime > b.dateTime;
}

} // namespace TWC

#include "moc_activity.cpp"
