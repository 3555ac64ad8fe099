/*
 * Declares a Qt list model whose rows are FileAction records, shown to views through the DataRole
 * roles, along with the file those rows describe and the last reply received. The account, local
 * path, file id and remote item path are writable properties. The last three of those share the
 * fileChanged signal, and the response label and URL share responseChanged. createRequest takes a
 * row of this model, and processRequest takes a JSON reply together with its HTTP status code.
 */
#pragma once

#include <QAbstractListModel>
#include <QByteArray>
#include <QJsonDocument>
#include <QList>
#include <QMimeType>
#include <QPair>
#include <QPointer>
#include <QString>

namespace TWC {

class AccountState;

// The server-declared actions that apply to one local file, from the account's capabilities,
// and the answer to the last one run. The file-actions window holds one for its file.
class FileActionsModel : public QAbstractListModel
{
    Q_OBJECT
    Q_MOC_INCLUDE("accounts/accountstate.h")
    Q_PROPERTY(TWC::AccountState *accountState READ accountState WRITE setAccountState NOTIFY accountStateChanged)
    Q_PROPERTY(QString localPath READ localPath WRITE setLocalPath NOTIFY fileChanged)
    Q_PROPERTY(QByteArray fileId READ fileId WRITE setFileId NOTIFY fileChanged)
    Q_PROPERTY(QString remoteItemPath READ remoteItemPath WRITE setRemoteItemPath NOTIFY fileChanged)
    Q_PROPERTY(QString fileIcon READ fileIcon NOTIFY fileChanged)
    Q_PROPERTY(QString responseLabel READ responseLabel WRITE setResponseLabel NOTIFY responseChanged)
    Q_PROPERTY(QString responseUrl READ responseUrl WRITE setResponseUrl NOTIFY responseChanged)

public:
    using QueryList = QList<QPair<QString, QByteArray>>;

    // One row of the model: what a view shows for an action (icon, name) and what a request for it
    // needs (url, method, params).
    struct FileAction
    {
        QString icon;
        QString name;
        QString url;
        QString method;
        // Name and raw byte value pairs, kept in order; the list type allows the same name more
        // than once.
        QueryList params;
    };

    // The label and link taken from the last reply, read through the responseLabel and responseUrl
    // properties.
    struct FileActionResponse
    {
        QString label;
        QString url;
    };

    // The custom roles start just above Qt::UserRole, so they cannot collide with Qt's built-in
    // roles; each following role is one higher.
    enum DataRole {
        FileActionIconRole = Qt::UserRole + 1,
        FileActionNameRole,
        FileActionUrlRole,
        FileActionMethodRole,
        FileActionParamsRole,
        FileActionResponseLabelRole,
        FileActionResponseUrlRole,
    };
    // Registers the roles with the meta-object system so their names can be looked up as strings,
    // for example from QML.
    Q_ENUM(DataRole)

    explicit FileActionsModel(QObject *parent = nullptr);

    [[nodiscard]] int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    [[nodiscard]] AccountState *accountState() const { return _accountState; }
    [[nodiscard]] QString localPath() const { return _localPath; }
    [[nodiscard]] QByteArray fileId() const { return _fileId; }
    [[nodiscard]] QString remoteItemPath() const { return _remoteItemPath; }
    [[nodiscard]] QString fileIcon() const { return _fileIcon; }
    [[nodiscard]] QString responseLabel() const { return _response.label; }
    [[nodiscard]] QString responseUrl() const { return _response.url; }

    void setAccountState(AccountState *accountState);
    void setLocalPath(const QString &localPath);
    void setFileId(const QByteArray &fileId);
    void setRemoteItemPath(const QString &remoteItemPath);
    void setResponseLabel(const QString &label) { _response.label = label; }
    void setResponseUrl(const QString &url) { _response.url = url; }

signals:
    void accountStateChanged();
    void fileChanged();
    void responseChanged();
    void fileActionModelChanged();

public slots:
    // The int is a row of this model, the same index views pass to data().
    void createRequest(int row);
    void processRequest(const QJsonDocument &json, int statusCode);

private:
    void setupFileProperties();
    void parseEndpoints();
    void setResponse(const FileActionResponse &response);
    void setActions(const QList<FileAction> &actions);
    [[nodiscard]] QString responseLink(const QString &url) const;

    FileActionResponse _response;
    QList<FileAction> _fileActions;
    // QPointer becomes null on its own when the AccountState object is destroyed, so every reader
    // must check it before use.
    QPointer<AccountState> _accountState;
    QString _localPath;
    QByteArray _fileId;
    QString _remoteItemPath;
    QMimeType _mimeType;
    QString _filePath;
    QString _accountUrl;
    QString _fileIcon;
};

} // namespace TWC

// Lets a QueryList be stored in a QVariant, which data() needs in order to hand the params pairs
// to a view.
Q_DECLARE_METATYPE(TWC::FileActionsModel::QueryList)
