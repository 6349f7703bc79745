#pragma once

// One row of the session list: `SessionListModel` turns the entries into texts once per reload,
// `SessionRowCell` paints them (icon, name, detail line, badge) as plain text in the theme's
// colours. GUI thread only.

#include <chrono>
#include <vector>

#include <QAbstractTableModel>
#include <QPointer>
#include <QStyledItemDelegate>

#include "VelmoraApp/Kit/ThemeManager.hpp"
#include "VelmoraCore/Stores/SessionCatalog.hpp"

namespace velmora {

class SessionListModel final : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Role { detailRole = Qt::UserRole + 1, badgeRole, isBookmarkRole };

    using QAbstractTableModel::QAbstractTableModel;

    /// Replaces every row; the last-use texts are relative to now.
    void setEntries(const std::vector<SessionListEntry>& entries, std::chrono::system_clock::time_point now);

    [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] int columnCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
    [[nodiscard]] QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    struct Row {
        QString title;
        QString detail;
        QString badge;
        bool isBookmark = false;
    };
    std::vector<Row> rows_;
};

class SessionRowCell final : public QStyledItemDelegate {
    Q_OBJECT

public:
    explicit SessionRowCell(QObject* parent = nullptr, ThemeProviding* themeProvider = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    [[nodiscard]] QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    [[nodiscard]] static QFont titleFont();
    [[nodiscard]] static QFont detailFont();
    [[nodiscard]] static QFont sourceFont();

private:
    QPointer<ThemeProviding> themeProvider_;
};

}  // namespace velmora
