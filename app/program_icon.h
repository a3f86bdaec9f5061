// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The program icon of the window: one picture of the resources per size,
// each read only when a pixmap of about its size is first asked for.

#include <QIcon>
#include <QIconEngine>
#include <QList>
#include <QPixmap>
#include <QString>

namespace vorlane::app {

class TFileIconEngine final : public QIconEngine {
public:
    struct Entry {
        int size = 0;
        QString path;   // a PNG file
        QPixmap pixmap; // null until read
    };
    // entries: one per size, in ascending order of size.
    explicit TFileIconEngine(QList<Entry> entries) : entries_(std::move(entries)) {}

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override;
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override;
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override;
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override;
    bool isNull() override { return entries_.isEmpty(); }
    QIconEngine* clone() const override { return new TFileIconEngine(entries_); }
    QString key() const override { return QStringLiteral("TFileIconEngine"); }

private:
    // The smallest image at least as large as size, else the largest.
    Entry& Pick(const QSize& size);

    QList<Entry> entries_;
};

// The icon at the title bar's size only, for the window's start.
QIcon SmallProgramIcon();
// Every size that docks and task switchers ask for, 16 to 256 pixels.
QIcon ProgramIcon();

} // namespace vorlane::app
