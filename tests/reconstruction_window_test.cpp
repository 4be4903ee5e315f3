// The window "Reconstruction" as a person meets it, on Qt's offscreen
// platform: opened from the dialog's menu without moving any of the dialog's
// controls, the image of a one-point hologram whose spot the axes' numbers put
// at the point, recomputed after every successful run (and a newer run
// winning over one still computing), failures and warnings said in the
// window, the object markers, and a window closed or destroyed while its
// worker computes. Every test works in a fresh working directory, because the
// dialog reads and writes its files there.

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QScreen>
#include <QStyleOption>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <cmath>
#include <fstream>
#include <limits>
#include <memory>
#include <vector>

#include "gui/reconstruction_dialog.h"
#include "gui/tessarine_dialog.h"
#include "tests/bmp_fixture.h"

using tessarine::AxisTick;
using tessarine::CReconstructionDlg;
using tessarine::CTessarineDlg;
using tessarine::Field;

namespace {

constexpr int kWait = 20000;  // ms: a bound for a failing test, not a timing

void Write(const QString& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path.toStdString(), std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A white picture with black pixels at `black` (column, row from the top).
std::vector<std::uint8_t> PictureWithPoints(int width, int height, const std::vector<QPoint>& black) {
  tessarine::testing::BmpDescription picture = tessarine::testing::OneBitDescription(width, height, 1);
  for (const QPoint& p : black) picture.pixels[static_cast<std::size_t>(p.y()) * width + p.x()] = 0;
  return tessarine::testing::BuildBmp(picture);
}

// F = 1000 mm and lambda = 0.00066 mm over a plate of 128 x 128 samples 0.05
// mm apart (the template none.bmp is 128 x 128): the window is lambda F /
// delta = 13.2 mm wide, M = 256, the pitch 0.0516 mm, and a spot of lambda F /
// 6.4 mm = 0.1 mm, two pixels. One picture pixel is 1 mm, so a black pixel at
// column i and row j is an object point at (i, j) mm. The grid ends at 3.19,
// not 3.2: sums of 0.05 from -3.2 fall short of 3.2, so that would count a
// 129th column and row, which the template cuts off (and a run warns of).
constexpr double kPitch = 13.2 / 256;
void TypeSetUp(CTessarineDlg& dialog, const char* input, const char* output) {
  const struct {
    Field field;
    const char* text;
  } texts[] = {{Field::kFocus, "1000"},    {Field::kLengthWave, "0.00066"}, {Field::kBeta, "3"},
               {Field::kXMin, "-3.2"},     {Field::kXMax, "3.19"},          {Field::kYMin, "-3.2"},
               {Field::kYMax, "3.19"},     {Field::kDelta, "0.05"},         {Field::kSizePixels, "1"},
               {Field::kInputFile, input}, {Field::kOutputFile, output}};
  for (const auto& t : texts) dialog.Edit(t.field)->setText(QString::fromLatin1(t.text));
  dialog.Options().mode = tessarine::SynthesisMode::Pixels;
}

bool Shown(const CReconstructionDlg* window) {
  return window != nullptr && !window->IsComputing() && !window->Image().isNull();
}

// Chooses an item of the context menu, as a right-click and a click on the
// item would.
QString ChooseFromContextMenu(QWidget& over, const QString& item) {
  QString chosen;
  QTimer::singleShot(0, [&] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (menu == nullptr) return;
    for (QAction* action : menu->actions()) {
      if (action->text() != item) continue;
      chosen = action->text();
      action->trigger();
    }
    menu->close();
  });
  QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), over.mapToGlobal(QPoint(5, 5)));
  QApplication::sendEvent(&over, &event);
  return chosen;
}

// Answers every message box with OK and counts them: the window itself must
// open none.
class BoxCounter {
 public:
  BoxCounter() {
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr || !box->isVisible()) return;
      ++count;
      if (QAbstractButton* ok = box->button(QMessageBox::Ok)) ok->click();
    });
    timer_.start(5);
  }
  int count = 0;

 private:
  QTimer timer_;
};

// The millimetres a person reads off an axis at a pixel: between the first
// and the last tick, by their numbers.
double ReadOff(const std::vector<AxisTick>& ticks, double at) {
  const AxisTick& a = ticks.front();
  const AxisTick& b = ticks.back();
  const double from = a.label.toDouble(), to = b.label.toDouble();
  return from + (at - a.at) * (to - from) / (b.at - a.at);
}

// And the way back: where an axis puts a value.
double PlaceOf(const std::vector<AxisTick>& ticks, double mm) {
  const AxisTick& a = ticks.front();
  const AxisTick& b = ticks.back();
  const double from = a.label.toDouble(), to = b.label.toDouble();
  return a.at + (mm - from) * (b.at - a.at) / (to - from);
}

struct Spot {
  double x = 0.0, y = 0.0;  // mm, read off the axes
  double pixel = 0.0;  // mm a view pixel spans
};

// The brightest pixel of the image as painted, read off the axes as painted.
Spot BrightestSpot(const CReconstructionDlg& window) {
  tessarine::ReconstructionView& view = *window.View();
  const QImage shown = view.grab().toImage();
  const QRect image = view.ImageRect();
  QPoint best = image.topLeft();
  for (int y = image.top(); y <= image.bottom(); ++y) {
    for (int x = image.left(); x <= image.right(); ++x) {
      if (qGray(shown.pixel(x, y)) > qGray(shown.pixel(best))) best = QPoint(x, y);
    }
  }
  const std::vector<AxisTick> xs = view.XTicks(), ys = view.YTicks();
  Spot spot;
  spot.x = ReadOff(xs, best.x() + 0.5);
  spot.y = ReadOff(ys, best.y() + 0.5);
  spot.pixel = std::abs(ReadOff(xs, 1.0) - ReadOff(xs, 0.0));
  return spot;
}

// The image is gray (red = green = blue): a red tint is a marker's.
bool Reddish(QRgb p) { return qRed(p) - qGreen(p) > 40; }

struct Geometry {
  QString kind;
  QRect rect;
  bool visible;
  bool operator==(const Geometry&) const = default;
};

// Every control of the dialog where it stands, the reconstruction window and
// what it holds left out.
std::vector<Geometry> DialogControls(const CTessarineDlg& dialog) {
  std::vector<Geometry> controls;
  for (const QWidget* w : dialog.findChildren<QWidget*>()) {
    if (w->window() != &dialog) continue;
    controls.push_back({QString::fromLatin1(w->metaObject()->className()), w->geometry(), w->isVisible()});
  }
  return controls;
}

}  // namespace

class ReconstructionWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    folder = std::make_unique<QTemporaryDir>();
    QVERIFY(folder->isValid());
    QVERIFY(QDir::setCurrent(folder->path()));
    Write("none.bmp", tessarine::testing::BuildBmp(tessarine::testing::OneBitDescription(128, 128, 1)));
    Write("a.bmp", PictureWithPoints(8, 8, {QPoint(3, 2)}));
    Write("b.bmp", PictureWithPoints(8, 8, {QPoint(1, 5)}));
    boxes = std::make_unique<BoxCounter>();
  }

  void cleanup() {
    boxes.reset();
    QDir::setCurrent(QDir::tempPath());
    folder.reset();
  }

  void theMenuOpensAWindowOfItsOwnAndTheDialogStaysAsItWas() {
    CTessarineDlg dialog;
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    const QSize size = dialog.size();
    const std::vector<Geometry> before = DialogControls(dialog);
    QVERIFY(dialog.ReconstructionDlg() == nullptr);

    QCOMPARE(ChooseFromContextMenu(dialog, CTessarineDlg::kReconstructionMenuText), QString("Reconstruction..."));
    CReconstructionDlg* window = dialog.ReconstructionDlg();
    QVERIFY(window != nullptr);
    QVERIFY(window->isVisible());
    QVERIFY(window->isWindow());
    QVERIFY(!window->isModal());
    QCOMPARE(window->parentWidget(), &dialog);
    QCOMPARE(window->windowTitle(), QString("Reconstruction"));
    QVERIFY(!window->windowIcon().isNull());
    QCOMPARE(window->size(), QSize(560, 600));
    QVERIFY(window->minimumSize() != window->maximumSize());  // it can be sized
    // No run yet: it says how to make a hologram.
    QVERIFY(!window->IsComputing());
    QVERIFY(window->Image().isNull());
    QCOMPARE(window->Message(), QString("No hologram yet: press OK to compute one."));

    QCOMPARE(dialog.size(), size);
    QVERIFY(DialogControls(dialog) == before);
    // And after a run shown in the window.
    TypeSetUp(dialog, "a.bmp", "out.bmp");
    dialog.ProcessCommand();
    QTRY_VERIFY_WITH_TIMEOUT(Shown(window), kWait);
    QCOMPARE(dialog.size(), size);
    const std::vector<Geometry> after = DialogControls(dialog);
    QCOMPARE(after.size(), before.size());
    for (std::size_t i = 0; i < after.size(); ++i) {
      QVERIFY2(after[i].rect == before[i].rect, qPrintable(after[i].kind));
    }
    QCOMPARE(boxes->count, 0);
  }

  void theWindowOpensWhereItCoversNoFieldOfTheDialog() {
    // The test runs on an offscreen screen of 1280 x 1024 (tests/CMakeLists.txt),
    // where the window fits neither beside the centred dialog nor below it.
    CTessarineDlg dialog;
    QScreen* screen = dialog.screen();
    QVERIFY(screen != nullptr);
    QCOMPARE(screen->geometry(), QRect(0, 0, 1280, 1024));
    dialog.move(333, 350);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    dialog.ShowReconstruction();
    CReconstructionDlg* window = dialog.ReconstructionDlg();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    const QRect placed = window->frameGeometry();
    QRect fields;
    for (QWidget* w : dialog.findChildren<QWidget*>()) {
      if (w->window() != &dialog || w->parentWidget() != &dialog || !w->isVisible()) continue;
      if (qobject_cast<QLineEdit*>(w) || qobject_cast<QAbstractButton*>(w) ||
          (qobject_cast<QLabel*>(w) && !qobject_cast<QLabel*>(w)->text().isEmpty())) {
        fields |= QRect(w->mapToGlobal(QPoint(0, 0)), w->size());
      }
    }
    QVERIFY(fields.width() > 200);
    QVERIFY2(!placed.intersects(fields),
             qPrintable(QString("the window at %1, %2 covers the fields").arg(placed.x()).arg(placed.y())));
    QVERIFY(screen->availableGeometry().contains(placed));
  }

  void theWindowIsPlacedBesideBelowOrClearOfTheFields() {
    // Frames as a window system with a title bar gives them: the dialog's
    // 614 x 323 and the window's 560 x 600 each in a frame 4 wider and 28 taller.
    const QSize window(564, 628), dialogFrame(618, 351);
    const QRect fields(10, 35, 252, 285);  // within the dialog's frame
    const struct {
      const char* name;
      QRect screen;  // available
      QPoint dialog;  // the dialog's frame
      QPoint expected;  // the window's frame
    } cases[] = {
        {"room at the right", QRect(0, 0, 1920, 1080), QPoint(100, 100), QPoint(726, 100)},
        {"room only at the left", QRect(0, 0, 1920, 1080), QPoint(1250, 100), QPoint(678, 100)},
        {"beside, raised to fit the screen", QRect(0, 0, 1920, 1080), QPoint(100, 700), QPoint(726, 452)},
        {"room only below", QRect(0, 0, 1280, 1024), QPoint(333, 0), QPoint(333, 359)},
        {"below, moved left to fit", QRect(0, 0, 1000, 1024), QPoint(500, 0), QPoint(436, 359)},
        {"room only above", QRect(0, 0, 1280, 1024), QPoint(333, 670), QPoint(333, 34)},
        {"centred on 1280 x 1024: over the preview", QRect(0, 0, 1280, 1024), QPoint(331, 336), QPoint(716, 336)},
        {"right of the middle: at the screen's left", QRect(0, 0, 1280, 1024), QPoint(560, 336), QPoint(0, 336)},
        {"under a panel", QRect(0, 32, 1280, 992), QPoint(333, 40), QPoint(716, 40)},
        {"a screen too small: its top-left", QRect(0, 0, 800, 600), QPoint(90, 100), QPoint(0, 0)},
    };
    for (const auto& c : cases) {
      const QRect frame(c.dialog, dialogFrame);
      const QPoint placed = tessarine::ReconstructionWindowPlace(c.screen, frame, fields.translated(c.dialog), window);
      QVERIFY2(placed == c.expected, qPrintable(QString("%1: %2, %3").arg(c.name).arg(placed.x()).arg(placed.y())));
    }
  }

  void theSpotStandsWhereTheAxesPutThePoint() {
    CTessarineDlg dialog;
    dialog.show();
    TypeSetUp(dialog, "a.bmp", "out.bmp");
    dialog.ProcessCommand();
    QVERIFY2(dialog.ProcessMessage().isEmpty(), qPrintable(dialog.ProcessMessage()));
    // Opened after the run: computed on opening.
    dialog.ShowReconstruction();
    CReconstructionDlg* window = dialog.ReconstructionDlg();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QTRY_VERIFY_WITH_TIMEOUT(Shown(window), kWait);
    QCOMPARE(window->Image().size(), QSize(256, 256));  // M, twice the plate's side
    QCOMPARE(window->Caption(), QString("z = 1000 mm, 256 x 256, pitch 0.0516 mm, sqrt display"));
    QVERIFY(window->Message().isEmpty());
    QVERIFY(window->Warnings().isEmpty());

    // The image is square, and the axes number it at an even step, with
    // every tick drawn where its number says.
    tessarine::ReconstructionView& view = *window->View();
    const QRect image = view.ImageRect();
    QCOMPARE(image.width(), image.height());
    QVERIFY2(image.width() > 300, qPrintable(QString("%1 pixels").arg(image.width())));
    const QImage shown = view.grab().toImage();
    // The window's edges: -6.6 mm less half a pitch, and 13.2 mm on.
    const double first = -6.6 - kPitch / 2, last = first + 13.2;
    for (const auto& [ticks, horizontal] : {std::pair{view.XTicks(), true}, std::pair{view.YTicks(), false}}) {
      QVERIFY2(ticks.size() >= 4 && ticks.size() <= 10, qPrintable(QString("%1 ticks").arg(ticks.size())));
      const double step = ticks[1].label.toDouble() - ticks[0].label.toDouble();
      const double decade = std::pow(10.0, std::floor(std::log10(step)));
      const double factor = step / decade;
      QVERIFY2(std::abs(factor - 1) < 1e-9 || std::abs(factor - 2) < 1e-9 || std::abs(factor - 5) < 1e-9,
               qPrintable(QString("a step of %1 mm").arg(step)));
      // Every multiple of the step in the window, and none beyond it.
      QVERIFY(ticks.front().label.toDouble() >= first && ticks.front().label.toDouble() - step < first);
      QVERIFY(ticks.back().label.toDouble() <= last && ticks.back().label.toDouble() + step > last);
      for (std::size_t i = 0; i < ticks.size(); ++i) {
        bool number = false;
        const double value = ticks[i].label.toDouble(&number);
        QVERIFY2(number && std::abs(value - (ticks[0].label.toDouble() + step * static_cast<double>(i))) < 1e-9,
                 qPrintable(ticks[i].label));
        // Its tick drawn where the number stands.
        const int at = static_cast<int>(std::floor(ticks[i].at));
        const QPoint mark = horizontal ? QPoint(at, image.bottom() + 3) : QPoint(image.left() - 4, at);
        QVERIFY2(qGray(shown.pixel(mark)) < 100, qPrintable(ticks[i].label));
      }
    }
    // The smallest y at the top, as the image's rows run.
    QVERIFY(view.YTicks().front().at < view.YTicks().back().at);
    QVERIFY(view.YTicks().front().label.toDouble() < view.YTicks().back().label.toDouble());

    // Within a pitch (the reconstruction's own accuracy) and a view pixel.
    const Spot spot = BrightestSpot(*window);
    QVERIFY2(std::abs(spot.x - 3.0) <= kPitch + spot.pixel, qPrintable(QString("x = %1 mm").arg(spot.x)));
    QVERIFY2(std::abs(spot.y - 2.0) <= kPitch + spot.pixel, qPrintable(QString("y = %1 mm").arg(spot.y)));
    QCOMPARE(boxes->count, 0);
  }

  // The box shows the object's window instead of the whole one, at once and
  // for every run after; unticked, the whole window comes back.
  void theObjectsWindowBoxFramesThePoint() {
    CTessarineDlg dialog;
    dialog.show();
    dialog.ShowReconstruction();
    CReconstructionDlg* window = dialog.ReconstructionDlg();
    QCOMPARE(window->ObjectWindowBox()->text(), QString("Show the object's window only"));
    QVERIFY(!window->ObjectWindowBox()->isChecked());
    TypeSetUp(dialog, "a.bmp", "out.bmp");
    dialog.ProcessCommand();
    QTRY_VERIFY_WITH_TIMEOUT(Shown(window), kWait);
    const QString whole = window->Caption();
    QVERIFY2(whole.contains(QString("pitch %1 mm").arg(QString::number(kPitch, 'g', 3))), qPrintable(whole));

    // One point at (3, 2) mm: a window 1 mm a side around it.
    window->ObjectWindowBox()->setChecked(true);
    QVERIFY(window->IsComputing());
    QTRY_VERIFY_WITH_TIMEOUT(Shown(window), kWait);
    QVERIFY2(window->Caption().contains("pitch 0.00391 mm"), qPrintable(window->Caption()));
    const std::vector<AxisTick> xs = window->View()->XTicks();
    QVERIFY(ReadOff(xs, window->View()->ImageRect().left()) >= 2.49);
    QVERIFY(ReadOff(xs, window->View()->ImageRect().right() + 1) <= 3.51);
    const Spot spot = BrightestSpot(*window);
    QVERIFY2(std::abs(spot.x - 3.0) <= 0.05 && std::abs(spot.y - 2.0) <= 0.05,
             qPrintable(QString("(%1, %2) mm").arg(spot.x).arg(spot.y)));
    // And the next run keeps it.
    dialog.Edit(Field::kOutputFile)->setText("again.bmp");
    dialog.ProcessCommand();
    QTRY_VERIFY_WITH_TIMEOUT(Shown(window), kWait);
    QVERIFY2(window->Caption().contains("pitch 0.00391 mm"), qPrintable(window->Caption()));

    window->ObjectWindowBox()->setChecked(false);
    QTRY_VERIFY_WITH_TIMEOUT(Shown(window), kWait);
    QCOMPARE(window->Caption(), whole);
  }

  void everyRunRecomputesAndTheNewestWins() {
    CTessarineDlg dialog;
    dialog.show();
    dialog.ShowReconstruction();
    CReconstructionDlg* window = dialog.ReconstructionDlg();
    TypeSetUp(dialog, "a.bmp", "out.bmp");
    dialog.ProcessCommand();
    QVERIFY(window->IsComputing());
    QCOMPARE(window->Message(), QString("Reconstructing..."));
    QTRY_VERIFY_WITH_TIMEOUT(Shown(window), kWait);
    Spot spot = BrightestSpot(*window);
    QVERIFY2(std::abs(spot.x - 3.0) <= kPitch + spot.pixel && std::abs(spot.y - 2.0) <= kPitch + spot.pixel,
             qPrintable(QString("(%1, %2) mm").arg(spot.x).arg(spot.y)));
    // Open and up to date: showing it again computes nothing.
    dialog.ShowReconstruction();
    QVERIFY(!window->IsComputing());

    // The point moved to (1, 5) mm, into another output file.
    dialog.Edit(Field::kInputFile)->setText("b.bmp");
    dialog.Edit(Field::kOutputFile)->setText("moved.bmp");
    dialog.ProcessCommand();
    QVERIFY(window->IsComputing());
    QTRY_VERIFY_WITH_TIMEOUT(Shown(window), kWait);
    spot = BrightestSpot(*window);
    QVERIFY2(std::abs(spot.x - 1.0) <= kPitch + spot.pixel && std::abs(spot.y - 5.0) <= kPitch + spot.pixel,
             qPrintable(QString("(%1, %2) mm").arg(spot.x).arg(spot.y)));

    // A refused run leaves the window as it was.
    const QImage last = window->Image();
    dialog.Edit(Field::kInputFile)->setText("missing.bmp");
    dialog.ProcessCommand();
    QVERIFY(!dialog.ProcessMessage().isEmpty());
    QVERIFY(!window->IsComputing());
    QCOMPARE(window->Image(), last);

    // Two runs, the second ending while the first one's reconstruction may
    // still be computing: the window ends with the second's.
    dialog.Edit(Field::kInputFile)->setText("a.bmp");
    dialog.ProcessCommand();
    dialog.Edit(Field::kInputFile)->setText("b.bmp");
    dialog.ProcessCommand();
    QTRY_VERIFY_WITH_TIMEOUT(Shown(window), kWait);
    spot = BrightestSpot(*window);
    QVERIFY2(std::abs(spot.x - 1.0) <= kPitch + spot.pixel && std::abs(spot.y - 5.0) <= kPitch + spot.pixel,
             qPrintable(QString("(%1, %2) mm").arg(spot.x).arg(spot.y)));
    QCOMPARE(boxes->count, 1);  // the dialog's own, for the missing input
  }

  void aFailureIsSaidInTheWindow() {
    CTessarineDlg dialog;
    dialog.show();
    TypeSetUp(dialog, "a.bmp", "out.bmp");
    dialog.ProcessCommand();
    dialog.ShowReconstruction();
    CReconstructionDlg* window = dialog.ReconstructionDlg();
    QTRY_VERIFY_WITH_TIMEOUT(Shown(window), kWait);
    window->close();
    QVERIFY(QFile::remove("out.bmp"));
    dialog.ShowReconstruction();  // opened again: the hologram is read again
    QTRY_VERIFY_WITH_TIMEOUT(!window->IsComputing(), kWait);
    QVERIFY(window->Image().isNull());
    QVERIFY2(window->Message().startsWith("The reconstruction failed:\nhologram \"" +
                                          QDir::current().absoluteFilePath("out.bmp") + "\": cannot be opened"),
             qPrintable(window->Message()));
    QVERIFY(window->Caption().isEmpty());
    QCOMPARE(boxes->count, 0);
  }

  void aPointOutsideTheWindowIsWarnedAboutInTheWindow() {
    // (7, 7) mm lies past the window's right and bottom edges, 6.57 mm.
    Write("far.bmp", PictureWithPoints(8, 8, {QPoint(7, 7)}));
    CTessarineDlg dialog;
    dialog.show();
    dialog.ShowReconstruction();
    CReconstructionDlg* window = dialog.ReconstructionDlg();
    TypeSetUp(dialog, "far.bmp", "out.bmp");
    dialog.ProcessCommand();
    QTRY_VERIFY_WITH_TIMEOUT(Shown(window), kWait);
    QCOMPARE(window->Warnings().size(), qsizetype{1});
    QVERIFY2(window->Warnings()[0].startsWith("1 of the 1 object points lie outside the reconstruction's window"),
             qPrintable(window->Warnings()[0]));
    bool said = false;
    for (const QLabel* label : window->findChildren<QLabel*>()) {
      said = said || (label->isVisible() && label->text() == "Warning: " + window->Warnings()[0]);
    }
    QVERIFY(said);
    QCOMPARE(boxes->count, 0);
  }

  void markersAreOffUntilAskedForAndStandAtThePoints() {
    CTessarineDlg dialog;
    dialog.show();
    TypeSetUp(dialog, "a.bmp", "out.bmp");
    dialog.ProcessCommand();
    dialog.ShowReconstruction();
    CReconstructionDlg* window = dialog.ReconstructionDlg();
    QTRY_VERIFY_WITH_TIMEOUT(Shown(window), kWait);
    tessarine::ReconstructionView& view = *window->View();
    const QPointF point(PlaceOf(view.XTicks(), 3.0), PlaceOf(view.YTicks(), 2.0));
    QVERIFY(!window->MarkerBox()->isChecked());
    for (const bool marked : {false, true}) {
      if (marked) {
        QCheckBox* box = window->MarkerBox();
        QStyleOptionButton option;
        option.initFrom(box);
        option.text = box->text();
        const QRect clickable = box->style()->subElementRect(QStyle::SE_CheckBoxClickRect, &option, box);
        QTest::mouseClick(box, Qt::LeftButton, {}, clickable.center());
      }
      QCOMPARE(window->MarkerBox()->isChecked(), marked);
      const QImage shown = view.grab().toImage();
      const QRect image = view.ImageRect();
      int near = 0, far = 0;
      for (int y = image.top(); y <= image.bottom(); ++y) {
        for (int x = image.left(); x <= image.right(); ++x) {
          if (!Reddish(shown.pixel(x, y))) continue;
          (std::hypot(x + 0.5 - point.x(), y + 0.5 - point.y()) <= 8.0 ? near : far) += 1;
        }
      }
      QCOMPARE(far, 0);
      QVERIFY2(marked ? near > 10 : near == 0, qPrintable(QString("%1 marker pixels").arg(near)));
    }
  }

  void aWindowClosedOrDestroyedWhileComputingIsSafe() {
    // A 512 x 512 plate: M = 1024, a transform that takes a while.
    Write("none.bmp", tessarine::testing::BuildBmp(tessarine::testing::OneBitDescription(512, 512, 1)));
    {
      CTessarineDlg dialog;
      dialog.show();
      TypeSetUp(dialog, "a.bmp", "out.bmp");
      dialog.Edit(Field::kXMin)->setText("-12.8");
      dialog.Edit(Field::kXMax)->setText("12.8");
      dialog.Edit(Field::kYMin)->setText("-12.8");
      dialog.Edit(Field::kYMax)->setText("12.8");
      dialog.ProcessCommand();
      dialog.ShowReconstruction();
      CReconstructionDlg* window = dialog.ReconstructionDlg();
      QVERIFY(window->IsComputing());
      window->close();
      QTRY_VERIFY_WITH_TIMEOUT(!window->IsComputing(), kWait);
      QVERIFY(window->Image().isNull());  // what it computed was for no one
      // Opened again, it computes afresh; closed again and a run meanwhile:
      // nothing is computed for the closed window.
      dialog.ShowReconstruction();
      QTRY_VERIFY_WITH_TIMEOUT(Shown(window), kWait);
      QCOMPARE(window->Image().size(), QSize(1024, 1024));
      window->close();
      dialog.ProcessCommand();
      QVERIFY(!window->IsComputing());
      // Destroyed with the dialog while computing: the worker is stopped and
      // waited for.
      dialog.ShowReconstruction();
      QVERIFY(window->IsComputing());
    }
    QCOMPARE(boxes->count, 0);
  }

  void tickStepsAreOneTwoOrFiveTimesAPowerOfTen() {
    const struct {
      double from, to;
      int maxTicks;
      double step;
    } cases[] = {
        {-6.626, 6.574, 8, 2.0},  // -6 to 6: seven ticks; at 1 thirteen
        {-6.626, 6.574, 13, 1.0},
        {-33.0, 33.0, 10, 10.0},  // at 5 thirteen, at 10 seven
        {-33.0, 33.0, 6, 20.0},
        {0.0, 1.0, 10, 0.2},  // at 0.1, 0 to 1 is eleven
        {0.0, 0.9, 10, 0.1},
        {-0.0129, 0.0129, 5, 0.005},
        {100.0, 5000.0, 10, 500.0},
        {-6.6, 6.6, 1, 10.0},  // only 0
        {1.0, 1.0, 10, 0.0},  // nothing to divide
        {2.0, 1.0, 10, 0.0},
        {0.0, std::numeric_limits<double>::infinity(), 10, 0.0},
        {0.0, std::numeric_limits<double>::quiet_NaN(), 10, 0.0},
    };
    for (const auto& c : cases) {
      const double step = tessarine::TickStep(c.from, c.to, c.maxTicks);
      QVERIFY2(c.step == 0.0 ? step == 0.0 : std::abs(step - c.step) <= 1e-12 * c.step,
               qPrintable(QString("[%1, %2] in %3: %4").arg(c.from).arg(c.to).arg(c.maxTicks).arg(step)));
    }
  }

  void tickNumbersHaveTheStepsDecimals() {
    const struct {
      double value, step;
      const char* label;
    } cases[] = {
        {-6.0, 2.0, "-6"},       {0.2, 0.2, "0.2"},    {3 * 0.1, 0.1, "0.3"}, {0.015, 0.005, "0.015"},
        {1000.0, 500.0, "1000"}, {-1e-17, 0.1, "0.0"}, {-0.0, 1.0, "0"},      {-0.4, 0.2, "-0.4"},
    };
    for (const auto& c : cases) QCOMPARE(tessarine::TickLabel(c.value, c.step), QString(c.label));
  }

 private:
  std::unique_ptr<QTemporaryDir> folder;
  std::unique_ptr<BoxCounter> boxes;
};

QTEST_MAIN(ReconstructionWindowTest)
#include "reconstruction_window_test.moc"
