// The logo's Lanczos-3 resampling: its properties everywhere, and on Linux its output next to
// libvips', the image library the window used before for this one resize.
#include "app/lanczos_resize.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QtTest>

#include "app/file_paths.h"
#include "utils/files/resource_path.h"

#ifdef MORVANTA_TEST_WITH_LIBVIPS
#include <vips/vips8>
#endif

namespace morvanta {

namespace {

#ifdef MORVANTA_TEST_WITH_LIBVIPS
using vips::VImage;

QImage shipped(const char* name) {
  return read_images(resource_path(std::string("assets/") + name))
      .front()
      .convertToFormat(QImage::Format_RGBA8888);
}

// A blue disc with soft edges on a transparent ground: colour beside full transparency.
QImage disc() {
  QImage image(120, 120, QImage::Format_RGBA8888);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(30, 144, 255));
  painter.drawEllipse(10, 10, 100, 100);
  return image;
}

QImage source_named(const QString& name) {
  if (name == QLatin1String("disc")) return disc();
  return shipped(qPrintable(name));
}

// How far apart two images of one size are, channel by channel on premultiplied levels (the
// colour of a transparent pixel shows nowhere).
struct Difference {
  double mean = 0;
  int max = 0;
  double psnr = 0;  // dB; 99 for identical images
};

Difference difference(const QImage& a, const QImage& b) {
  Difference d;
  double squares = 0;
  long samples = 0;
  for (int y = 0; y < a.height(); ++y) {
    const uchar* p = a.constScanLine(y);
    const uchar* q = b.constScanLine(y);
    for (int x = 0; x < a.width() * 4; x += 4) {
      for (int c = 0; c < 4; ++c) {
        const double pa = c == 3 ? p[x + 3] : p[x + c] * p[x + 3] / 255.0;
        const double qa = c == 3 ? q[x + 3] : q[x + c] * q[x + 3] / 255.0;
        const double e = std::abs(pa - qa);
        d.mean += e;
        squares += e * e;
        d.max = std::max(d.max, static_cast<int>(std::lround(e)));
        ++samples;
      }
    }
  }
  d.mean /= static_cast<double>(samples);
  const double mse = squares / static_cast<double>(samples);
  d.psnr = mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
  return d;
}

// The logo as the window shows it: scaled to 100 by 100 pixels with Qt's smooth filter, on
// premultiplied colour, as app/logo_loader.cpp does.
QImage as_shown(const QImage& image) {
  return image.convertToFormat(QImage::Format_ARGB32_Premultiplied)
      .scaled(100, 100, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
      .convertToFormat(QImage::Format_RGBA8888);
}

// libvips' resampling of `image` to `size`, as the window did it: colour premultiplied, then
// vips_resize with the lanczos3 kernel, or, with `centred_enlargement`, vips_affine with the
// bicubic interpolator that vips_resize enlarges with, placed on pixel centres.
QImage libvips_resize(const QImage& image, QSize size, bool centred_enlargement) {
  static const bool started = vips_init("lanczos_resize_test") == 0;
  if (!started) throw std::runtime_error("libvips did not start");
  const QImage source = image.convertToFormat(QImage::Format_RGBA8888);
  const std::size_t row = static_cast<std::size_t>(source.width()) * 4;
  std::vector<unsigned char> packed(row * static_cast<std::size_t>(source.height()));
  for (int y = 0; y < source.height(); ++y)
    std::memcpy(packed.data() + static_cast<std::size_t>(y) * row, source.constScanLine(y), row);
  VImage in = VImage::new_from_memory(packed.data(), packed.size(), source.width(), source.height(),
                                      4, VIPS_FORMAT_UCHAR)
                  .premultiply();
  const double hscale = static_cast<double>(size.width()) / source.width();
  const double vscale = static_cast<double>(size.height()) / source.height();
  VImage out =
      centred_enlargement
          ? in.affine({hscale, 0, 0, vscale},
                      VImage::option()
                          ->set("interpolate", vips::VInterpolate::new_from_name("bicubic"))
                          ->set("idx", 0.5)
                          ->set("idy", 0.5)
                          ->set("odx", -0.5)
                          ->set("ody", -0.5)
                          ->set("extend", VIPS_EXTEND_COPY)
                          ->set("premultiplied", true))
          : in.resize(hscale,
                      VImage::option()->set("vscale", vscale)->set("kernel", VIPS_KERNEL_LANCZOS3));
  out = out.unpremultiply().cast(VIPS_FORMAT_UCHAR);
  if (out.width() != size.width() || out.height() != size.height()) {
    out = out.extract_area(0, 0, std::min(out.width(), size.width()),
                           std::min(out.height(), size.height()))
              .embed(0, 0, size.width(), size.height(),
                     VImage::option()->set("extend", VIPS_EXTEND_COPY));
  }
  std::size_t bytes = 0;
  auto* pixels = static_cast<unsigned char*>(out.write_to_memory(&bytes));
  QImage result(size, QImage::Format_RGBA8888);
  const std::size_t out_row = static_cast<std::size_t>(size.width()) * 4;
  for (int y = 0; y < size.height(); ++y)
    std::memcpy(result.scanLine(y), pixels + static_cast<std::size_t>(y) * out_row, out_row);
  g_free(pixels);
  return result;
}
#endif

}  // namespace

class LanczosResizeTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void gives_the_size_asked_for_data() {
    QTest::addColumn<QSize>("from");
    QTest::addColumn<QSize>("to");
    QTest::newRow("one pixel") << QSize(64, 64) << QSize(1, 1);
    QTest::newRow("a line from a pixel") << QSize(1, 1) << QSize(300, 1);
    QTest::newRow("odd sizes both ways") << QSize(37, 91) << QSize(91, 37);
    QTest::newRow("much smaller") << QSize(500, 400) << QSize(7, 5);
  }

  void gives_the_size_asked_for() {
    QFETCH(QSize, from);
    QFETCH(QSize, to);
    QImage image(from, QImage::Format_RGBA8888);
    image.fill(QColor(10, 20, 30, 200));
    const QImage out = lanczos3_resize(image, to);
    QCOMPARE(out.size(), to);
    QCOMPARE(out.format(), QImage::Format_RGBA8888);
    // A flat picture stays flat: the weights of every pixel add up to one, edges included.
    for (int y = 0; y < to.height(); ++y) {
      for (int x = 0; x < to.width(); ++x) QCOMPARE(out.pixelColor(x, y), QColor(10, 20, 30, 200));
    }
  }

  void an_empty_image_or_size_is_refused() {
    QImage image(4, 4, QImage::Format_RGBA8888);
    image.fill(Qt::red);
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, lanczos3_resize(QImage(), QSize(4, 4)));
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, lanczos3_resize(image, QSize(0, 4)));
  }

  // Sampling sits on pixel centres: a lone bright column enlarged three times gives a
  // symmetric pulse around the middle of its three output columns, and one shrunk keeps its
  // place in the middle.
  void the_picture_stays_in_place_data() {
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::newRow("enlarged three times") << 5 << 15;
    QTest::newRow("enlarged twice") << 5 << 10;
    QTest::newRow("shrunk") << 15 << 5;
  }

  void the_picture_stays_in_place() {
    QFETCH(int, from);
    QFETCH(int, to);
    QImage image(from, 1, QImage::Format_RGBA8888);
    image.fill(Qt::black);
    image.setPixelColor(from / 2, 0, Qt::white);
    const QImage out = lanczos3_resize(image, QSize(to, 1));
    for (int x = 0; x < to / 2; ++x) {
      QCOMPARE(out.pixelColor(x, 0), out.pixelColor(to - 1 - x, 0));
    }
    QVERIFY(out.pixelColor(to / 2, 0).red() > out.pixelColor(0, 0).red());
  }

  // Colour is filtered premultiplied: where a shape meets transparency, the edge's pixels
  // keep the shape's colour however faint (no dark fringe), also where the kernel overshoots
  // next to a narrow bar, and far from the shape everything stays transparent.
  void edges_keep_their_colour_data() {
    QTest::addColumn<QSize>("to");
    QTest::newRow("shrunk") << QSize(40, 30);
    QTest::newRow("enlarged") << QSize(250, 170);
  }

  void edges_keep_their_colour() {
    QFETCH(QSize, to);
    const QColor colour(0, 229, 255);
    QImage image(100, 80, QImage::Format_RGBA8888);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.fillRect(QRect(40, 10, 6, 60), colour);
    painter.end();
    const QImage out = lanczos3_resize(image, to);
    int coloured = 0;
    for (int y = 0; y < to.height(); ++y) {
      for (int x = 0; x < to.width(); ++x) {
        const QColor p = out.pixelColor(x, y);
        if (p.alpha() == 0) continue;
        ++coloured;
        QVERIFY2(std::abs(p.red() - colour.red()) <= 1 &&
                     std::abs(p.green() - colour.green()) <= 1 &&
                     std::abs(p.blue() - colour.blue()) <= 1,
                 qPrintable(QStringLiteral("%1,%2 is %3 at alpha %4")
                                .arg(x)
                                .arg(y)
                                .arg(p.name())
                                .arg(p.alpha())));
      }
    }
    QVERIFY(coloured > 0);
    QCOMPARE(out.pixelColor(0, 0).alpha(), 0);
    QCOMPARE(out.pixelColor(to.width() - 1, to.height() - 1).alpha(), 0);
  }

#ifdef MORVANTA_TEST_WITH_LIBVIPS
  // Next to libvips, on the program's logos and on soft edges against transparency. Down to
  // more than a quarter of the size, libvips filters with the same kernel alone, and the two
  // agree within a few levels. Smaller still, libvips first averages whole blocks of pixels,
  // and it enlarges with its bicubic interpolator (and half an output pixel off centre, which
  // the comparison takes out): there the kernels differ by more at hard edges. In every case
  // the logo as the window shows it, 100 by 100 pixels, stays within a tolerance that no
  // viewer sees: a mean difference of at most one level, and a peak signal-to-noise ratio of
  // 40 dB or more (where compressed pictures count as visually lossless).
  void matches_libvips_data() {
    QTest::addColumn<QString>("picture");
    QTest::addColumn<QSize>("to");
    QTest::addColumn<int>("max_levels");
    struct Scale {
      double across, down;
      const char* kind;
      int max_levels;
    };
    const Scale scales[] = {{0.78, 0.78, "same kernel", 4},
                            {0.7, 0.55, "same kernel", 4},
                            {0.39, 0.39, "same kernel", 4},
                            {0.3, 0.3, "same kernel", 4},
                            {0.25, 0.25, "block averages first", 20},
                            {0.156, 0.078, "block averages first", 20},
                            {0.145, 0.355, "block averages first", 20},
                            {1.17, 1.17, "enlarged", 24},
                            {2.0, 2.0, "enlarged", 24},
                            {1.56, 1.02, "enlarged", 24}};
    for (const char* picture : {"nightlogo.png", "daylogo.png", "disc"}) {
      const QString name = QString::fromLatin1(picture);
      const QSize from = source_named(name).size();
      for (const Scale& scale : scales) {
        const QSize to(qRound(from.width() * scale.across), qRound(from.height() * scale.down));
        QTest::addRow("%s to %dx%d, %s", picture, to.width(), to.height(), scale.kind)
            << name << to << scale.max_levels;
      }
    }
  }

  void matches_libvips() {
    QFETCH(QString, picture);
    QFETCH(QSize, to);
    QFETCH(int, max_levels);
    const QImage source = source_named(picture);
    const bool enlarging = to.width() > source.width() && to.height() > source.height();
    const QImage ours = lanczos3_resize(source, to);
    const QImage theirs = libvips_resize(source, to, enlarging);
    const Difference resized = difference(ours, theirs);
    const Difference shown = difference(as_shown(ours), as_shown(theirs));
    const QByteArray figures = QStringLiteral("resized: max %1; shown: mean %2, %3 dB")
                                   .arg(resized.max)
                                   .arg(shown.mean)
                                   .arg(shown.psnr)
                                   .toUtf8();
    qInfo("%s", figures.constData());
    QVERIFY2(resized.max <= max_levels, figures);
    QVERIFY2(shown.mean <= 1.0, figures);
    QVERIFY2(shown.psnr >= 40.0, figures);
  }
#endif
};

}  // namespace morvanta

QTEST_GUILESS_MAIN(morvanta::LanczosResizeTest)

#include "lanczos_resize_test.moc"
