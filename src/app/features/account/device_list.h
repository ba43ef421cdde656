// The account's paired devices as a list: a model over the controller's devices and a painted row
// per device (icon, name, platform and last seen, and "This device" on this installation's own).
#pragma once

#include "app/core/auth/device_record.h"

#include <QAbstractListModel>
#include <QListView>
#include <QStyledItemDelegate>

#include <optional>

namespace zarn {

class DeviceListModel : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role { idRole = Qt::UserRole + 1, subtitleRole, iconRole, isThisDeviceRole };

    using QAbstractListModel::QAbstractListModel;

    // Replaces the rows (a reset: the list is short and changes rarely).
    void setDevices(const QList<DeviceRecord> &devices, const std::optional<QString> &thisDeviceId);
    void setThisDeviceText(const QString &text);
    const QString &thisDeviceText() const { return m_thisDevice; }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

private:
    QList<DeviceRecord> m_devices;
    std::optional<QString> m_thisDeviceId;
    QString m_thisDevice;
};

class DeviceDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    static constexpr int kRowHeight = 64;

    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};

// A list view that is exactly as tall as its rows, for a list inside a scrolling page.
class DeviceListView : public QListView {
    Q_OBJECT

public:
    explicit DeviceListView(QWidget *parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }
    void fitRows();
};

} // namespace zarn
