// Pictures for review by eye: each shot is saved as OUTDIR/NAME.png, its path printed; a null or
// one-colour picture, or one that cannot be written, counts as a failure.
#pragma once

#include <QDir>
#include <QImage>
#include <QString>

#include <chrono>
#include <functional>

class QWidget;

namespace zarn::test {

class GalleryShots {
public:
    // `settle`: how long layouts, paints and short transitions get before a widget is grabbed.
    GalleryShots(QDir out, std::chrono::milliseconds settle) : m_out(std::move(out)), m_settle(settle) {}

    int failures = 0;

    void save(QWidget &widget, const QString &name);
    void write(const QImage &image, const QString &name);

private:
    QDir m_out;
    std::chrono::milliseconds m_settle;
};

// The gallery programs' main: a QApplication, one OUTDIR argument, and `run(OUTDIR)`'s status.
int galleryMain(int argc, char **argv, const char *program, const std::function<int(const QString &)> &run);

} // namespace zarn::test
