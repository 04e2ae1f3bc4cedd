// The main screen: the logo and its fallback, the results table, the theme switch and the
// support link.
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QFontInfo>
#include <QHelpEvent>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QSlider>
#include <QToolTip>
#include <QtTest>

#include "app/logo_loader.h"
#include "app/orb_canvas.h"
#include "app/results_delegate.h"
#include "app/results_model.h"
#include "app/theme.h"
#include "morvanta/version.h"
#include "utils/text/path_text.h"
#include "window_fixture.h"

namespace morvanta {

namespace {

// Counts the pixels of `image` inside `area` that are close to `colour`.
int count_near(const QImage& image, const QRect& area, const QColor& colour) {
  int n = 0;
  // Clipping to the image keeps pixelColor inside its valid coordinates. If `area` lies wholly
  // outside, the intersection is empty, its bottom is less than its top, and the count stays 0.
  const QRect r = area.intersected(image.rect());
  for (int y = r.top(); y <= r.bottom(); ++y) {
    for (int x = r.left(); x <= r.right(); ++x) {
      const QColor c = image.pixelColor(x, y);
      // The tolerance is per channel and strict, because text is drawn with blended edges: a
      // channel of 200 in `colour` accepts 161 to 239. All three channels have to match, so a
      // pixel close in only one or two is not counted.
      if (std::abs(c.red() - colour.red()) < 40 && std::abs(c.green() - colour.green()) < 40 &&
          std::abs(c.blue() - colour.blue()) < 40) {
        ++n;
      }
    }
  }
  return n;
}

// Returns the sum of the channel differences of two colours.
int distance(const QColor& a, const QColor& b) {
  // The result runs from 0 for equal colours to 765 for black against white. Alpha does not enter
  // into it.
  return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
         std::abs(a.blue() - b.blue());
}

// Returns the widget that has the keyboard focus after the user presses Tab.
QWidget* press_tab() {
  // Before anything has the focus, the key goes to the active window, so callers that start
  // without a focus widget have to activate their window first. The focus is read again after the
  // key; it is null when no widget took it.
  QWidget* from = QApplication::focusWidget();
  QTest::keyClick(from != nullptr ? from : QApplication::activeWindow(), Qt::Key_Tab);
  return QApplication::focusWidget();
}

// Samples one pixel, at (20, 10) for a 40x20 image. The test logos are filled with one colour, so
// this pixel tells which logo it is, whatever scaling did to the borders. The image must not be
// empty.
QColor centre_pixel(const QImage& image) {
  return image.pixelColor(image.width() / 2, image.height() / 2);
}

}  // namespace

// Checks the main screen through its widgets, found by object name, and through the pixels they
// paint. Qt Test runs each private slot as a test, once for each row of the slot with the same
// name plus "_data" if there is one, and calls init() before each run. Desktop services, frame
// timer and logo files are test doubles built for each window, so no state passes between tests
// through them. The tests that only read widgets or the model leave the window hidden; those that
// grab pixels or send mouse and key events show it first and let pending events run before they
// measure.
class MainScreenTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void init() { prepare_test_application(); }

  // Each row breaks one of the two logos, by leaving it out or by making it unreadable. An empty
  // `message` marks the unreadable rows, where the wording is the image library's and only its
  // beginning and the path can be checked.
  void logo_failures_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("garbage");
    QTest::addColumn<QString>("message");  // the error text after "Logo Load Error:\n"
    QTest::newRow("day missing") << "daylogo.png" << false << "Day logo missing: ";
    QTest::newRow("night missing") << "nightlogo.png" << false << "Night logo missing: ";
    QTest::newRow("day unreadable") << "daylogo.png" << true << "";
    QTest::newRow("night unreadable") << "nightlogo.png" << true << "";
  }

  void logo_failures() {
    QFETCH(QString, file);
    QFETCH(bool, garbage);
    QFETCH(QString, message);
    auto services = std::make_shared<FakeDesktopServices>();
    ManualFrameTimer timer;
    TestAssets assets;
    // The good image goes away in all four rows; the garbage rows then put a file of the same name
    // back, so that loading gets past the check for a missing file and fails in the decoding.
    assets.remove(file.toStdString());
    if (garbage) assets.write_garbage(file.toStdString());
    const QString path = QString::fromStdString(path_text(assets.path(file.toStdString())));
    // Starts as true so that the check further down also fails if the hook never runs. The hook
    // looks for the import button at the moment the box opens: finding none shows that the error
    // comes before the rest of the screen is built.
    bool rest_built_before_box = true;
    services->on_box = [&](QWidget* parent) {
      rest_built_before_box = named<QPushButton>(*parent, "import_btn") != nullptr;
    };

    // The capture has to start before the window is constructed, because the error is also printed
    // to the console while the logos load.
    CoutCapture console;
    MorvantaApp window(test_options(services, &timer, assets));
    window.check_internet_on_launch();

    QCOMPARE(services->boxes.size(), std::size_t{1});
    const FakeDesktopServices::Box& box = services->boxes[0];
    QCOMPARE(box.kind, QStringLiteral("error"));
    QCOMPARE(box.title, QStringLiteral("Error"));
    if (!message.isEmpty()) {
      QCOMPARE(box.text, QStringLiteral("Logo Load Error:\n") + message + path);
    } else {
      // The image library's own words, naming the file it could not read.
      QVERIFY2(box.text.startsWith(QStringLiteral("Logo Load Error:\n")), qPrintable(box.text));
      QVERIFY2(box.text.contains(path), qPrintable(box.text));
      QVERIFY(!box.text.contains(QStringLiteral("missing")));
    }
    // The newline is part of the search, so the printed text has to end where the box's text ends.
    QVERIFY(QString::fromStdString(console.text()).contains(box.text + QLatin1Char('\n')));
    QVERIFY(!rest_built_before_box);

    // The label stands in for the logo, and the rest of the screen is there.
    QVERIFY(named<QPushButton>(window, "logo_btn") == nullptr);
    QVERIFY(named<QLabel>(window, "logo_label") != nullptr);
    QCOMPARE(named<QLabel>(window, "logo_label")->text(), QStringLiteral("MORVANTA"));
    QVERIFY(named<QLabel>(window, "logo_label")->font().bold());
    QCOMPARE(named<QLabel>(window, "logo_label")->font().pointSizeF(), 20.0);
    QVERIFY(named<QPushButton>(window, "import_btn") && named<QPushButton>(window, "export_btn") &&
            named<QPushButton>(window, "contact_btn") && named<OrbCanvas>(window, "orb_canvas"));
    QVERIFY(named<QPushButton>(window, "start_btn") && named<QListView>(window, "results_scroll") &&
            named<QPushButton>(window, "footer_theme_btn"));
    // The theme switch still works without a logo.
    QVERIFY(click(window, "footer_theme_btn"));
    // The window starts dark, so one click on the switch has to give the light appearance.
    QCOMPARE(appearance_mode(), Appearance::Light);
  }

  void logos_of_different_sizes() {
    TestAssets assets;
    assets.write_image("daylogo.png", QSize(40, 20), QColor(Qt::red));
    assets.write_image("nightlogo.png", QSize(90, 90), QColor(Qt::blue));
    // The day logo sets the common size: the 90x90 night image comes back as 40x20, while the day
    // image keeps its own size.
    const LogoPair pair = load_logo_pair(assets.path("daylogo.png"), assets.path("nightlogo.png"));
    QCOMPARE(pair.day.size(), QSize(40, 20));
    QCOMPARE(pair.night.size(), QSize(40, 20));
    QCOMPARE(centre_pixel(pair.night), QColor(Qt::blue));

    // The third argument is the side of a square, so both logos come out as 100x100 although the
    // day file is twice as wide as it is high.
    const LogoPair shown =
        load_logos(assets.path("daylogo.png"), assets.path("nightlogo.png"), 100);
    QCOMPARE(shown.day.size(), QSize(100, 100));
    QCOMPARE(shown.night.size(), QSize(100, 100));
    QCOMPARE(centre_pixel(shown.day), QColor(Qt::red));
    QCOMPARE(centre_pixel(shown.night), QColor(Qt::blue));
  }

  void logos_of_the_same_size_are_kept_as_they_are() {
    TestAssets assets;
    // A gradient in which neighbouring pixels differ, so that any resampling would change the
    // image. The largest channel value is 47 * 5 = 235, which still fits in 8 bits. The comparison
    // below covers the pixel format too, hence the explicit RGBA format here.
    QImage night(48, 48, QImage::Format_RGBA8888);
    for (int y = 0; y < 48; ++y) {
      for (int x = 0; x < 48; ++x) night.setPixelColor(x, y, QColor(x * 5, y * 5, 128, 255));
    }
    night.save(QString::fromStdU16String(assets.path("nightlogo.png").u16string()), "PNG");
    assets.write_image("daylogo.png", QSize(48, 48), QColor(Qt::red));
    const LogoPair pair = load_logo_pair(assets.path("daylogo.png"), assets.path("nightlogo.png"));
    QCOMPARE(pair.night, night);
  }

  void the_table_keeps_the_newest_51_rows() {
    auto services = std::make_shared<FakeDesktopServices>();
    ManualFrameTimer timer;
    TestAssets assets;
    MorvantaApp window(test_options(services, &timer, assets));
    window.check_internet_on_launch();
    // One row more than the table holds. Adding row 52 drops row 1, so index 0 holds row 2 and
    // index 50 holds row 52, which is the `i + 2` in the loop below.
    for (int i = 1; i <= 52; ++i) {
      window.add_table_row(QStringLiteral("row%1@example.test").arg(i), RowKind::invalid,
                           QStringLiteral("details %1").arg(i));
    }
    const ResultsModel& rows = window.results();
    QCOMPARE(rows.row_count(), 51);
    for (int i = 0; i < 51; ++i) {
      QCOMPARE(rows.row(i).email, QStringLiteral("row%1@example.test").arg(i + 2));
      QCOMPARE(rows.row(i).details, QStringLiteral("details %1").arg(i + 2));
    }
    // The list view has to show the same number of rows as the model behind it, both when full and
    // after clearing.
    QCOMPARE(named<QListView>(window, "results_scroll")->model()->rowCount(), 51);

    window.clear_table();
    QCOMPARE(rows.row_count(), 0);
    QCOMPARE(named<QListView>(window, "results_scroll")->model()->rowCount(), 0);
  }

  void status_cells_are_green_only_for_valid() {
    TestWindow shown;
    // The names bind by reference to the members of `shown`, so they are valid only as long as it
    // lives.
    auto& [services, timer, assets, window] = shown;
    QVERIFY(shown.show());
    const RowKind kinds[] = {RowKind::valid, RowKind::invalid, RowKind::info};
    const char* statuses[] = {"VALID", "INVALID", "INFO"};
    for (const RowKind kind : kinds) {
      window.add_table_row(QStringLiteral("someone@example.test"), kind, QStringLiteral("Valid"));
    }
    QApplication::processEvents();
    const QImage image = named<QListView>(window, "results_scroll")->viewport()->grab().toImage();
    // Each row has spacing above and below it, so row i starts at i * row_pitch in the viewport.
    const int row_pitch = kRowHeight + 2 * kRowSpacing;
    // The status cell lies left of the details cell, at the right end of the row.
    const int status_right = image.width() - kCellPadding - kDetailsWidth - kCellPadding;
    for (int i = 0; i < 3; ++i) {
      const QRect cell(status_right - kCellPadding - kStatusWidth, i * row_pitch, kStatusWidth,
                       row_pitch);
      const bool valid = i == 0;
      const Appearance look = appearance_mode();
      // More than 20 matching pixels count as text in that colour, so a few blended ones do not.
      // Both colours are checked for each row: VALID has to be green and not red, INVALID and INFO
      // red and not green.
      QVERIFY2((count_near(image, cell, text_colour(QStringLiteral("green"), look)) > 20) == valid,
               statuses[i]);
      QVERIFY2((count_near(image, cell, text_colour(QStringLiteral("red"), look)) > 20) == !valid,
               statuses[i]);
    }
  }

  // A wider window gives the Details column a share of its width, the title above it, so
  // that more of each reason shows; at the usual size it is as it was.
  void the_details_column_grows_with_the_window() {
    TestWindow shown;
    auto& [services, timer, assets, window] = shown;
    QVERIFY(shown.show());
    window.add_table_row(QStringLiteral("anna@example.test"), RowKind::invalid,
                         QStringLiteral("Invalid Mailbox (550 5.1.1 The email account that you "
                                        "tried to reach does not exist; please check it)"));
    auto* view = named<QListView>(window, "results_scroll");
    auto* title = named<QLabel>(window, "details_title");
    const Appearance look = appearance_mode();
    // Counts the text pixels of the first row right of the status cell.
    const auto reason_pixels = [&] {
      // Layout and painting after a resize wait in the event queue, so they have to run before the
      // grab, or the old width would be measured.
      QApplication::processEvents();
      const QImage image = view->viewport()->grab().toImage();
      const int width = image.width();
      // The column's width is computed from the viewport's own width, so the same lambda measures
      // the narrow and the wide window.
      const QRect cell(width - kCellPadding - details_width(width), 0, details_width(width),
                       kRowHeight + 2 * kRowSpacing);
      return count_near(image, cell, current_theme().text.pick(look));
    };
    QCOMPARE(title->width(), kDetailsWidth);
    QCOMPARE(details_width(view->viewport()->width()), kDetailsWidth);
    const int narrow = reason_pixels();

    window.resize(1800, 700);  // the user widens the window
    QApplication::processEvents();
    QVERIFY2(title->width() > kDetailsWidth + 100, qPrintable(QString::number(title->width())));
    QCOMPARE(title->width(), details_width(view->viewport()->width()));
    const int wide = reason_pixels();
    // The wide column has to show over one and a half times as many text pixels: with 300 in the
    // narrow one, at least 451 in the wide one. The details text is long enough to be cut at the
    // usual width, which leaves more of it to appear.
    QVERIFY2(wide > narrow * 3 / 2, qPrintable(QStringLiteral("%1 / %2").arg(narrow).arg(wide)));
  }

  void adding_rows_does_not_move_the_view() {
    TestWindow shown;
    auto& [services, timer, assets, window] = shown;
    QVERIFY(shown.show());
    // Thirty rows are enough to need scrolling, and with the three added below the table stays
    // under its limit of 51. At the limit, each new row would also drop the oldest, and the
    // content would shift under an unchanged scroll value.
    for (int i = 1; i <= 30; ++i) {
      window.add_table_row(QStringLiteral("row%1@example.test").arg(i), RowKind::valid,
                           QStringLiteral("Valid"));
    }
    QApplication::processEvents();
    QScrollBar* bar = named<QListView>(window, "results_scroll")->verticalScrollBar();
    // Without a scroll range the three positions below would all be 0 and the test would show
    // nothing.
    QVERIFY(bar->maximum() > 0);
    // The three positions are worked out once, before the loop adds rows. The last is therefore
    // the maximum for 30 rows: a view that followed new rows to the bottom would move past it.
    for (int position : {0, bar->maximum() / 2, bar->maximum()}) {
      bar->setValue(position);
      window.add_table_row(QStringLiteral("new@example.test"), RowKind::valid,
                           QStringLiteral("Valid"));
      QApplication::processEvents();
      QCOMPARE(bar->value(), position);
    }
  }

  // A row's reason, cut short in its cell, is whole in its tooltip.
  void a_row_tooltip_holds_the_whole_details() {
    TestWindow shown;
    auto& [services, timer, assets, window] = shown;
    QVERIFY(shown.show());
    const QString details = QStringLiteral(
        "Invalid Mailbox (550 5.1.1 The email account that you tried to reach does not exist; "
        "please try double-checking the recipient's address for typos)");
    window.add_table_row(QStringLiteral("anna@example.test"), RowKind::invalid, details);
    auto* view = named<QListView>(window, "results_scroll");
    // visualRect() gives viewport coordinates, so the event goes to the viewport and not to the
    // view itself. Sending it directly saves waiting for the hover delay.
    const QPoint at = view->visualRect(window.results().index(0)).center();
    QHelpEvent hover(QEvent::ToolTip, at, view->viewport()->mapToGlobal(at));
    QApplication::sendEvent(view->viewport(), &hover);
    QVERIFY(QToolTip::isVisible());
    QCOMPARE(QToolTip::text(), details);
    // The tooltip is shared by the whole application, so it is hidden before the next test.
    QToolTip::hideText();
  }

  void a_selected_row_is_copied_data() {
    QTest::addColumn<bool>("by_menu");
    QTest::newRow("Ctrl+C") << false;
    QTest::newRow("context menu") << true;
  }

  // The user picks a row and copies it: "email<TAB>status<TAB>details".
  void a_selected_row_is_copied() {
    QFETCH(bool, by_menu);
    TestWindow shown;
    auto& [services, timer, assets, window] = shown;
    QVERIFY(shown.show());
    window.add_table_row(QStringLiteral("anna@example.test"), RowKind::valid,
                         QStringLiteral("Valid"));
    window.add_table_row(QStringLiteral("bert@example.test"), RowKind::invalid,
                         QStringLiteral("Domain Not Found"));
    // The clipboard outlives the window. Without clearing it, the text copied in the first data
    // row could make the second pass.
    QGuiApplication::clipboard()->clear();
    auto* view = named<QListView>(window, "results_scroll");
    // Aims at the second row, so that copying the first row by default would fail the comparison.
    const QPoint at = view->visualRect(window.results().index(1)).center();
    if (by_menu) {
      // A right click, and the context-menu request that the window system makes of it
      // (Qt Test's clicks do not make one).
      QTest::mouseClick(view->viewport(), Qt::RightButton, {}, at);
      QContextMenuEvent request(QContextMenuEvent::Mouse, at, view->viewport()->mapToGlobal(at));
      QApplication::sendEvent(view->viewport(), &request);
      // The menu has to be open once sendEvent() returns, so the table must show it without
      // blocking; a menu that ran its own event loop would hold the test at the line above.
      QVERIFY(qobject_cast<QMenu*>(QApplication::activePopupWidget()) != nullptr);
      auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      QAction* copy = menu->actions().constFirst();
      QCOMPARE(copy->text(), QStringLiteral("Copy"));
      QVERIFY(copy->isEnabled());
      // actionGeometry() is in the menu's coordinates, so the click goes to the menu and triggers
      // the action as a user would.
      QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(copy).center());
    } else {
      QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
      // The click before selects the row and the shortcut copies the selection, so the order
      // matters.
      QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
    }
    QCOMPARE(QGuiApplication::clipboard()->text(),
             QStringLiteral("bert@example.test\tINVALID\tDomain Not Found"));
  }

  // Qt Test treats a slot whose name ends in "_data" as a table and not as a test, so this one
  // only serves the tests that call it from their own table.
  void looks_data() {
    QTest::addColumn<bool>("light");
    QTest::newRow("dark") << false;
    QTest::newRow("light") << true;
  }

  // A disabled button differs from the enabled one in its fill, not only in its label.
  // In every state a button can be in when it is disabled: plain, under the pointer, after
  // it had the keyboard focus.
  void disabled_buttons_look_disabled_data() {
    QTest::addColumn<bool>("light");
    QTest::addColumn<QString>("state");
    // Two appearances times three states give six rows, named like "dark, had the focus".
    for (const bool light : {false, true}) {
      for (const char* state : {"plain", "under the pointer", "had the focus"}) {
        QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(light ? "light" : "dark", state)))
            << light << QString::fromLatin1(state);
      }
    }
  }
  void disabled_buttons_look_disabled() {
    QFETCH(bool, light);
    QFETCH(QString, state);
    TestWindow shown;
    auto& [services, timer, assets, window] = shown;
    QVERIFY(shown.show());
    // A widget gets the keyboard focus only in an active window, so the "had the focus" rows
    // depend on this wait.
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    if (light) QVERIFY(click(window, "footer_theme_btn"));
    for (const char* name :
         {"start_btn", "pause_btn", "stop_btn", "reset_btn", "import_btn", "export_btn"}) {
      auto* button = named<QPushButton>(window, name);
      // Inside the rounded end, left of the label.
      const QPoint fill(kButtonCornerRadius / 2 + 2, button->height() / 2);
      // Some buttons may be disabled at this point, so each is enabled first. The enabled colour
      // is taken before the pointer or the focus comes in, which makes the plain button the
      // reference in all three states.
      button->setEnabled(true);
      const QColor enabled = button->grab().toImage().pixelColor(fill);
      if (state == QStringLiteral("under the pointer")) {
        QCursor::setPos(button->mapToGlobal(button->rect().center()));
        QTest::mouseMove(button);
      }
      if (state == QStringLiteral("had the focus")) button->setFocus();
      // The events run once before disabling, so the button really enters the hover or focus
      // state, and once after, so that the style for the disabled state is applied before the
      // grab.
      QApplication::processEvents();
      button->setEnabled(false);
      QApplication::processEvents();
      const QColor disabled = button->grab().toImage().pixelColor(fill);
      // The limit is on the sum of the channels: a grey that changes by 20 in each gives exactly
      // 60 and fails, one that changes by 21 gives 63 and passes.
      QVERIFY2(distance(enabled, disabled) > 60,
               qPrintable(QStringLiteral("%1: %2 / %3")
                              .arg(QLatin1String(name), enabled.name(), disabled.name())));
    }
  }

  // Tab reaches every control, and the one with the focus looks different from itself
  // without it.
  void focus_is_visible_data() { looks_data(); }
  void focus_is_visible() {
    QFETCH(bool, light);
    TestWindow shown;
    auto& [services, timer, assets, window] = shown;
    QVERIFY(shown.show());
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    if (light) QVERIFY(click(window, "footer_theme_btn"));
    window.add_table_row(QStringLiteral("anna@example.test"), RowKind::valid,
                         QStringLiteral("Valid"));
    QStringList reached;
    QWidget* focused = press_tab();
    // The walk ends when Tab comes back to a name already seen, when nothing has the focus, or
    // after 20 controls, so a focus chain that never closes cannot hang the test.
    for (int i = 0; i < 20 && focused != nullptr && !reached.contains(focused->objectName()); ++i) {
      reached.push_back(focused->objectName());
      // The same widget is grabbed before and after Tab takes the focus away. If Tab left the
      // focus where it is, the two images would be equal and the check would fail.
      const QImage with_focus = focused->grab().toImage();
      QWidget* next = press_tab();
      QVERIFY2(focused->grab().toImage() != with_focus, qPrintable(focused->objectName()));
      focused = next;
    }
    for (const char* name : {"logo_btn", "import_btn", "contact_btn", "thread_slider",
                             "results_scroll", "footer_theme_btn"}) {
      QVERIFY2(reached.contains(QLatin1String(name)), name);
    }
  }

  // Keys move the slider to its end: the value's label and the slider stay where they
  // were, and the three digits fit.
  void the_speed_row_stays_put_at_three_digits() {
    TestWindow shown;
    auto& [services, timer, assets, window] = shown;
    QVERIFY(shown.show());
    auto* slider = named<QSlider>(window, "thread_slider");
    auto* value = named<QLabel>(window, "thread_val_lbl");
    // Positions are mapped to the window, so a shift of any parent layout shows up as well as one
    // of the widget inside its row.
    const QPoint slider_at = slider->mapTo(&window, QPoint());
    const QRect value_at(value->mapTo(&window, QPoint()), value->size());
    slider->setFocus();
    QTest::keyClick(slider, Qt::Key_End);
    QApplication::processEvents();
    QCOMPARE(value->text(), QStringLiteral("100"));
    QCOMPARE(slider->mapTo(&window, QPoint()), slider_at);
    QCOMPARE(QRect(value->mapTo(&window, QPoint()), value->size()), value_at);
    // An unchanged rectangle alone would not prove that "100" is readable, so the text's width is
    // also measured against the space inside the label.
    QVERIFY(value->fontMetrics().horizontalAdvance(value->text()) <= value->contentsRect().width());
  }

  // At the window's smallest size every run button holds its longest label and lies
  // inside the content frame.
  void nothing_is_clipped_at_the_minimum_size() {
    TestWindow shown;
    auto& [services, timer, assets, window] = shown;
    QVERIFY(shown.show());
    window.resize(1, 1);  // the window manager stops at the minimum size
    // Sets the minimum size directly, so the test does not depend on a window manager enforcing
    // it. expandedTo() takes the larger of each dimension: 900x600 and 800x650 give 900x650.
    window.resize(window.minimumSize().expandedTo(window.minimumSizeHint()));
    QApplication::processEvents();
    const QWidget* content = window.findChild<QWidget*>(QStringLiteral("content"));
    QVERIFY(content != nullptr);
    const QRect frame(content->mapTo(&window, QPoint()), content->size());
    for (const char* name : {"start_btn", "pause_btn", "stop_btn", "reset_btn"}) {
      auto* button = named<QPushButton>(window, name);
      const QRect at(button->mapTo(&window, QPoint()), button->size());
      QVERIFY2(frame.contains(at), name);
      for (const QString& text : {button->text(), QStringLiteral("Resume")}) {
        // Only the pause button changes its label to "Resume"; the other buttons are measured with
        // their own label alone.
        if (text == QStringLiteral("Resume") && QLatin1String(name) != "pause_btn") continue;
        // Leaves half the corner radius free at each end of the label: with a radius of 16, the
        // button has to be at least 16 wider than its text.
        QVERIFY2(button->fontMetrics().horizontalAdvance(text) + 2 * kButtonCornerRadius / 2 <=
                     button->width(),
                 name);
      }
    }
  }

  void two_toggles_return_to_dark() {
    TestWindow shown;  // day logo red, night logo blue
    auto& [services, timer, assets, window] = shown;
    QVERIFY(shown.show());
    const Theme& theme = current_theme();

    struct Look {
      Appearance appearance;
      const char* canvas;
      QColor logo;
    };
    // The dark look goes with the blue night logo and the light look with the red day logo. The
    // third entry repeats the first, which proves that the second toggle restores everything.
    const Look looks[] = {{Appearance::Dark, "#2B2B2B", QColor(Qt::blue)},
                          {Appearance::Light, "#DBDBDB", QColor(Qt::red)},
                          {Appearance::Dark, "#2B2B2B", QColor(Qt::blue)}};
    for (int step = 0; step < 3; ++step) {
      const Look& look = looks[step];
      // Step 0 checks the look at the start, so nothing is clicked there.
      if (step > 0) {
        // The logo button switches first, the Day/Night button second: both toggle.
        (step == 1 ? named<QPushButton>(window, "logo_btn")
                   : named<QPushButton>(window, "footer_theme_btn"))
            ->click();
      }
      QApplication::processEvents();
      QCOMPARE(appearance_mode(), look.appearance);
      QCOMPARE(named<OrbCanvas>(window, "orb_canvas")->background(), QColor(look.canvas));
      const QImage logo =
          named<QPushButton>(window, "logo_btn")->icon().pixmap(QSize(100, 100)).toImage();
      QCOMPARE(centre_pixel(logo), look.logo);

      // Every widget follows: the window, the frames, the table rows and the canvas.
      window.add_table_row(QStringLiteral("a@example.test"), RowKind::valid,
                           QStringLiteral("Valid"));
      QApplication::processEvents();
      const QImage screen = window.grab().toImage();
      // A fixed point in the left column, clear of its controls. It relies on the window's initial
      // size: with a height of 650 or less it would lie outside the grabbed image.
      const QPoint sidebar_bottom(100, 650);
      QCOMPARE(screen.pixelColor(sidebar_bottom), theme.frame.pick(look.appearance));
      const QPoint canvas_corner =
          named<OrbCanvas>(window, "orb_canvas")->mapTo(&window, QPoint(2, 2));
      QCOMPARE(screen.pixelColor(canvas_corner), QColor(look.canvas));
      const QImage rows = named<QListView>(window, "results_scroll")->viewport()->grab().toImage();
      // Two pixels below the first row's top edge, which lies kRowSpacing down, so the sample hits
      // the row's fill and not the gap above it.
      QCOMPARE(rows.pixelColor(40, kRowSpacing + 2), theme.table_row.pick(look.appearance));
      // The drawing colours of the orb are the same in both.
      QCOMPARE(named<OrbCanvas>(window, "orb_canvas")->last_frame().front().colour,
               QColor("#00E5FF"));
    }
  }

  void contact_support_data() {
    QTest::addColumn<bool>("mail_program");
    QTest::newRow("a mail program takes the link") << true;
    QTest::newRow("no mail program") << false;
  }

  // The link goes to the maintainers' mailbox; without a program to take it, a box says
  // where to write instead of nothing happening.
  void contact_support() {
    QFETCH(bool, mail_program);
    TestWindow shown;
    auto& [services, timer, assets, window] = shown;
    // Has to be set before the click; with false, the fake reports that no program took the link.
    services->url_handler = mail_program;
    QVERIFY(shown.show());
    QVERIFY(click(window, "contact_btn"));
    const QString address = QString::fromLatin1(kMorvantaSupportEmail);
    QVERIFY(!address.endsWith(QStringLiteral("example.com")));
    // The link is tried and recorded in both rows; only the box that follows depends on the
    // outcome.
    QCOMPARE(services->opened_urls.size(), std::size_t{1});
    QCOMPARE(services->opened_urls[0], QUrl(QStringLiteral("mailto:") + address));
    if (mail_program) {
      QVERIFY(services->boxes.empty());
    } else {
      QCOMPARE(services->boxes.size(), std::size_t{1});
      QCOMPARE(services->boxes[0].kind, QStringLiteral("info"));
      QCOMPARE(services->boxes[0].title, QStringLiteral("Contact Support"));
      QVERIFY2(services->boxes[0].text.contains(address), qPrintable(services->boxes[0].text));
    }
  }

  void clear_frame_removes_every_widget() {
    auto services = std::make_shared<FakeDesktopServices>();
    ManualFrameTimer timer;
    TestAssets assets;
    MorvantaApp window(test_options(services, &timer, assets));
    window.check_internet_on_launch();
    // Puts a frame in the timer's queue, so that clear_frame() has to cope with one that is still
    // due.
    window.start_animation();
    window.clear_frame();
    // The search covers nested children too. No event loop runs in between, so the widgets have to
    // be deleted at once; a deferred deletion would still find them here.
    QVERIFY(window.findChildren<QWidget*>().isEmpty());
    QVERIFY(named<QPushButton>(window, "import_btn") == nullptr &&
            named<OrbCanvas>(window, "orb_canvas") == nullptr);
    // A frame that was due on the removed canvas does nothing.
    timer.advance(200);
    // Nothing pending means that the due frame neither stayed in the queue nor scheduled another
    // one after the canvas was gone.
    QCOMPARE(timer.pending(), std::size_t{0});
  }
};

}  // namespace morvanta

// Supplies main(), which creates the application object and runs the slots above. The .moc file
// has to be included after it because the Q_OBJECT class is defined in this source file and not in
// a header.
QTEST_MAIN(morvanta::MainScreenTest)

#include "main_screen_test.moc"
