/*
 * Grabs widgets once they have settled and writes them as PNG files, checking each picture before
 * it is saved. Failures are counted rather than ending the run, so the remaining shots can still
 * be taken.
 */
#include "gallery_shots.h"

#include <QApplication>
#include <QTest>
#include <QWidget>

#include <cstdio>

namespace zarn::test {

void GalleryShots::save(QWidget &widget, const QString &name)
{
    QTest::qWait(static_cast<int>(m_settle.count()));
    // A theme switch's cross-fade still on its way (a busy machine, a slow first CJK face) would
    // leave the old picture showing through.
    (void)QTest::qWaitFor([&] { return !widget.findChild<QWidget *>(QStringLiteral("ThemeFade")); }, 3000);
    write(widget.grab().toImage(), name);
}

void GalleryShots::write(const QImage &image, const QString &name)
{
    const QString path = m_out.filePath(name + QStringLiteral(".png"));
    bool blank = true;
    const QRgb first = image.isNull() ? 0 : image.pixel(0, 0);
    // Every seventh pixel in each direction is compared with the first, and the scan stops at a
    // difference; a mark that falls between samples, such as a single pixel at (3, 3), goes
    // unnoticed.
    for (int y = 0; y < image.height() && blank; y += 7)
        for (int x = 0; x < image.width() && blank; x += 7)
            blank = image.pixel(x, y) == first;
    if (image.isNull() || blank || !image.save(path)) {
        std::fprintf(stderr, "failed: %s\n", qPrintable(path));
        ++failures;
        return;
    }
    std::printf("%s\n", qPrintable(path));
}

int galleryMain(int argc, char **argv, const char *program, const std::function<int(const QString &)> &run)
{
    // Built before the argument check because QApplication removes the options Qt knows from argc,
    // so those do not count against the one OUTDIR.
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTDIR\n", program);
        return 2;
    }
    return run(QString::fromLocal8Bit(argv[1]));
}

} // namespace zarn::test
