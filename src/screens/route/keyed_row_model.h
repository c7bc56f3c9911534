#pragma once
// A list of rows for the views, each row a map of role name to value with a "key" role that
// identifies it. Replacing the rows with the same keys in the same order changes the rows in
// place (the delegates, and the focus they hold, survive); any other change resets the list.

#include <QAbstractListModel>
#include <QByteArrayList>
#include <QList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace brimlo {

class KeyedRowModel : public QAbstractListModel {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    // roleNames lists every role a row carries; "key" must be one of them.
    explicit KeyedRowModel(QByteArrayList roleNames, QObject *parent = nullptr);

    void setRows(QList<QVariantMap> rows);
    const QList<QVariantMap> &rows() const { return m_rows; }
    int count() const { return int(m_rows.size()); }

    // The row's value of role, or an invalid value.
    Q_INVOKABLE QVariant value(int row, const QString &role) const;
    // The row whose key is key, or -1.
    Q_INVOKABLE int indexOfKey(const QString &key) const;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

Q_SIGNALS:
    void countChanged();

private:
    bool sameKeys(const QList<QVariantMap> &rows) const;

    QByteArrayList m_roleNames;
    QList<QVariantMap> m_rows;
};

} // namespace brimlo
