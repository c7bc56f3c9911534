/*
 * Backs the list views with rows of role-to-value maps. setRows compares the incoming keys with
 * the held ones through sameKeys. It then either resets the whole model or replaces only the rows
 * that differ, emitting dataChanged for each. Roles are exposed as Qt::UserRole plus their
 * position in the constructor's list, and data reverses that mapping.
 */
#include "screens/route/keyed_row_model.h"

namespace brimlo {

namespace {

const QString keyRole = QStringLiteral("key");

} // namespace

KeyedRowModel::KeyedRowModel(QByteArrayList roleNames, QObject *parent)
    : QAbstractListModel(parent), m_roleNames(std::move(roleNames)) {
    // Checked only in debug builds; sameKeys and indexOfKey read the key role of every row.
    Q_ASSERT(m_roleNames.contains("key"));
}

bool KeyedRowModel::sameKeys(const QList<QVariantMap> &rows) const {
    if (rows.size() != m_rows.size())
        return false;
    for (qsizetype i = 0; i < rows.size(); ++i)
        if (rows[i].value(keyRole) != m_rows[i].value(keyRole))
            return false;
    return true;
}

void KeyedRowModel::setRows(QList<QVariantMap> rows) {
    if (!sameKeys(rows)) {
        // Measured before the move, since m_rows takes the new size afterwards.
        const bool countChanges = rows.size() != m_rows.size();
        beginResetModel();
        m_rows = std::move(rows);
        endResetModel();
        if (countChanges)
            Q_EMIT countChanged();
        return;
    }
    // Matching keys imply the same length, so the indices line up; unchanged rows emit nothing.
    for (qsizetype i = 0; i < rows.size(); ++i) {
        if (rows[i] == m_rows[i])
            continue;
        m_rows[i] = std::move(rows[i]);
        const QModelIndex at = index(int(i));
        Q_EMIT dataChanged(at, at);
    }
}

QVariant KeyedRowModel::value(int row, const QString &role) const {
    if (row < 0 || row >= m_rows.size())
        return {};
    return m_rows[row].value(role);
}

int KeyedRowModel::indexOfKey(const QString &key) const {
    for (qsizetype i = 0; i < m_rows.size(); ++i)
        if (m_rows[i].value(keyRole).toString() == key)
            return int(i);
    return -1;
}

int KeyedRowModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(m_rows.size()); }

QVariant KeyedRowModel::data(const QModelIndex &index, int role) const {
    // Example: role Qt::UserRole + 2 reads the third name in m_roleNames; roles below UserRole or
    // past the list give an invalid value.
    const int column = role - Qt::UserRole;
    if (!index.isValid() || index.row() >= m_rows.size() || column < 0 || column >= m_roleNames.size())
        return {};
    return m_rows[index.row()].value(QString::fromLatin1(m_roleNames[column]));
}

QHash<int, QByteArray> KeyedRowModel::roleNames() const {
    QHash<int, QByteArray> names;
    for (qsizetype i = 0; i < m_roleNames.size(); ++i)
        names.insert(Qt::UserRole + int(i), m_roleNames[i]);
    return names;
}

} // namespace brimlo

#include "moc_keyed_row_model.cpp"
