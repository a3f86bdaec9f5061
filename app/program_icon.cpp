// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/program_icon.h"

#include <QImageReader>
#include <QPainter>

#include <algorithm>

namespace vorlane::app {

namespace {

QIcon FileIcon(std::initializer_list<int> sizes) {
    QList<TFileIconEngine::Entry> entries;
    for (const int size : sizes)
        entries.push_back({size, QStringLiteral(":/icons/vorlane-%1.png").arg(size), QPixmap()});
    return QIcon(new TFileIconEngine(std::move(entries)));
}

} // namespace

// Takes the larger side of the request and the first entry at least that large, so entries must be
// in ascending order: a 20×30 request gives 30, and among 16, 24, 32… the 32 entry; above the last
// size, the last entry. The callers check entries_ for emptiness first.
TFileIconEngine::Entry& TFileIconEngine::Pick(const QSize& size) {
    const int wanted = std::max(size.width(), size.height());
    for (Entry& entry : entries_)
        if (entry.size >= wanted)
            return entry;
    return entries_.back();
}

QPixmap TFileIconEngine::pixmap(const QSize& size, QIcon::Mode, QIcon::State) {
    if (entries_.isEmpty() || size.isEmpty())
        return QPixmap();
    Entry& entry = Pick(size);
    // Read once and kept in the entry; a failed read leaves it null, so the next request reads
    // again.
    if (entry.pixmap.isNull()) {
        // Named format: probing would load every image plugin.
        QImageReader reader(entry.path, "png");
        reader.setAutoDetectImageFormat(false);
        entry.pixmap = QPixmap::fromImage(reader.read());
    }
    // A 32 px picture asked at 20×30 bounds to 20×30, and the scaling keeps its square shape,
    // giving 20×20.
    const QSize actual = entry.pixmap.size().boundedTo(size);
    if (entry.pixmap.isNull() || entry.pixmap.size() == actual)
        return entry.pixmap;
    // Never larger than asked, as QIcon promises.
    return entry.pixmap.scaled(actual, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

void TFileIconEngine::paint(QPainter* painter, const QRect& rect, QIcon::Mode mode,
                            QIcon::State state) {
    const QPixmap image = pixmap(rect.size(), mode, state);
    if (image.isNull())
        return;
    // The pixmap may be smaller than rect; it is drawn centred in it.
    QRect target(QPoint(), image.size());
    target.moveCenter(rect.center());
    painter->drawPixmap(target, image);
}

QSize TFileIconEngine::actualSize(const QSize& size, QIcon::Mode, QIcon::State) {
    if (entries_.isEmpty() || size.isEmpty())
        return QSize();
    // Answers from the entry's declared size without reading its file.
    const int side = Pick(size).size;
    return QSize(side, side).boundedTo(size);
}

QList<QSize> TFileIconEngine::availableSizes(QIcon::Mode, QIcon::State) {
    QList<QSize> sizes;
    for (const Entry& entry : entries_)
        sizes.push_back(QSize(entry.size, entry.size));
    return sizes;
}

QIcon SmallProgramIcon() {
    return FileIcon({16});
}

QIcon ProgramIcon() {
    return FileIcon({16, 24, 32, 48, 64, 128, 256});
}

} // namespace vorlane::app
