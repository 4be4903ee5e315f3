// The dialog as a person meets it, on Qt's offscreen platform: its controls and
// their order, every caption whole, Enter, a whole run seen on the canvas, a
// second run that starts clean, a preview scaled to its box, the radio buttons
// and the mode file, errors shown in the dialog and in a message box, input
// given during a run, stopping a run, and Cancel, Escape and close requests
// during one. Every test works in a fresh working directory, because the dialog
// reads and writes init.dat there.

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardPaths>
#include <QStyleOption>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <QtTest/qtestspontaneevent.h>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <semaphore>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "app/synthesis_mode.h"
#include "gui/resources/dialog_template.h"
#include "gui/tessarine_dialog.h"
#include "synthesis/engine/synthesis_engine.h"
#include "tests/bmp_fixture.h"

using tessarine::CTessarineDlg;
using tessarine::Field;
using tessarine::ReadSynthesisMode;
using tessarine::StoreSynthesisMode;
using tessarine::SynthesisMode;

namespace {

std::vector<std::uint8_t> Bytes(const QString& path) {
  std::ifstream in(path.toStdString(), std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::uint8_t> Utf8(const char* text) { return {text, text + std::strlen(text)}; }

void Write(const QString& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path.toStdString(), std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The built-in set-up as texts: a 10 x 10 grid, ten ticks.
void TypeBuiltInSetUp(CTessarineDlg& dialog, const char* input, const char* output) {
  const struct {
    Field field;
    const char* text;
  } texts[] = {{Field::kFocus, "2500"},       {Field::kLengthWave, "0.00066"},
               {Field::kBeta, "3"},           {Field::kXMin, "1"},
               {Field::kXMax, "2"},           {Field::kYMin, "1"},
               {Field::kYMax, "2"},           {Field::kDelta, "0.1"},
               {Field::kSizePixels, "0.333"}, {Field::kInputFile, input},
               {Field::kOutputFile, output}};
  for (const auto& t : texts) dialog.Edit(t.field)->setText(QString::fromLatin1(t.text));
}

// A run that takes most of a second on the reference engine: a 1000 x 1000
// grid over a picture of four object points, so that what a test does while it
// goes on lands long before it ends.
// Its template is as large as the grid, so that the hologram holds an image:
// the first 16 x 16 samples alone are all white, which the dialog would say.
void TypeLongSetUp(CTessarineDlg& dialog, const char* output) {
  TypeBuiltInSetUp(dialog, "four.bmp", output);
  if (!QFile::exists("long-template.bmp")) {
    Write("long-template.bmp", tessarine::testing::BuildBmp(tessarine::testing::OneBitDescription(1000, 1000, 1)));
  }
  dialog.Options().templateFileName = "long-template.bmp";
  dialog.Options().engine = tessarine::Engine::kReference;
  dialog.Edit(Field::kXMax)->setText("11");
  dialog.Edit(Field::kYMax)->setText("11");
  dialog.Edit(Field::kDelta)->setText("0.01");
}

// What the band says after a long set-up's run: its sums fall short of 11, so
// the grid counts 1001 columns and rows, one more of each than the template.
const QString kLongSetUpCut(
    "the grid's 1001 x 1001 samples are cut to the 1000 x 1000 picture: 0.19% of them are not written");

// What the advice of a grid that covers little of its template says, after its share.
const QString kCoverAdvice(
    "the rest stays as the template has it; choose \"XMIN, mm\", \"XMAX, mm\", \"YMIN, mm\", \"YMAX, mm\" and "
    "\"Delta diskretization, mm\" so that the grid has about as many columns and rows as the picture");

bool TickShown(const QImage& canvas) { return canvas.pixel(16, 265) == qRgb(0, 0, 200); }

// A surface that passes everything on to the dialog's and holds the run at
// its first tick until the test has looked (the semaphore is released), so that
// a look "while it computes" cannot come after the run has finished however
// the threads are scheduled. It waits a minute at the most, so that a test
// that never looks still ends.
class HeldAtFirstTick final : public tessarine::DrawingSurface {
 public:
  HeldAtFirstTick(tessarine::DrawingSurface& surface, std::binary_semaphore& released, std::atomic<bool>& reached)
      : surface_(surface), released_(released), reached_(reached) {}
  void SetPixel(int x, int y, tessarine::Colour colour) override { surface_.SetPixel(x, y, colour); }
  void DrawText(int x, int y, std::string_view text) override { surface_.DrawText(x, y, text); }
  void PreviewBegins(int width, int height) override { surface_.PreviewBegins(width, height); }
  void PreviewEnds() override { surface_.PreviewEnds(); }
  void ProgressTicked(std::int64_t tick, std::int64_t columnsBegun, std::int64_t columns) override {
    surface_.ProgressTicked(tick, columnsBegun, columns);
    if (tick == 1) {
      reached_.store(true);
      (void)released_.try_acquire_for(std::chrono::minutes(1));
    }
  }

 private:
  tessarine::DrawingSurface& surface_;
  std::binary_semaphore& released_;
  std::atomic<bool>& reached_;
};

// Calls `action` once, from the dialog's event loop, as soon as the run under
// way has drawn its first tick: the run is then computing, not ending.
// How long the run waits for the action: until it is done, or only until it
// begins, for an action that waits for the run itself (a question the run's
// end withdraws).
enum class Held { kUntilDone, kUntilBegun };

void WhenComputing(CTessarineDlg& dialog, std::function<void()> action, Held hold = Held::kUntilDone) {
  // The next run waits at its first tick for the action, so that the action
  // cannot come after the run has finished however the threads are
  // scheduled; later runs pass straight through.
  auto held = std::make_shared<std::binary_semaphore>(0);
  auto armed = std::make_shared<std::atomic<bool>>(true);
  // Set once the run has drawn its own first tick: the band a run before it
  // left (its ticks, its completion text) is cleared by then, while the
  // first tick's pixel alone may still be the last run's.
  auto reached = std::make_shared<std::atomic<bool>>(false);
  dialog.Options().synthesize = [held, armed, reached](const tessarine::RunOptions& run,
                                                       const tessarine::ObjectMask& mask,
                                                       tessarine::DrawingSurface& surface) {
    if (!armed->exchange(false)) return tessarine::Synthesize(run, mask, surface);
    HeldAtFirstTick holding(surface, *held, *reached);
    return tessarine::Synthesize(run, mask, holding);
  };
  auto* timer = new QTimer(&dialog);
  QObject::connect(timer, &QTimer::timeout, &dialog, [&dialog, timer, action, held, hold, reached] {
    if (!dialog.IsRunning() || !reached->load() || !TickShown(dialog.CanvasImage())) return;
    timer->stop();
    timer->deleteLater();
    if (hold == Held::kUntilBegun) held->release();
    action();
    if (hold == Held::kUntilDone) held->release();
  });
  timer->start(2);
}

// Chooses an item of the context menu, as a right-click and a click on the
// item would.
QString ChooseFromContextMenu(QWidget& over, const QString& item, bool* enabled = nullptr) {
  QString chosen;
  QTimer::singleShot(0, [&] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (menu == nullptr) return;
    for (QAction* action : menu->actions()) {
      if (action->text().section(QLatin1Char('\t'), 0, 0) != item) continue;
      chosen = action->text();
      if (enabled != nullptr) *enabled = action->isEnabled();
      if (action->isEnabled()) action->trigger();
    }
    menu->close();
  });
  QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), over.mapToGlobal(QPoint(5, 5)));
  QApplication::sendEvent(&over, &event);
  return chosen;
}

// A key press as the window system delivers it, with its native keysym.
void PressKey(QWidget& to, int key, Qt::KeyboardModifiers modifiers, quint32 keysym) {
  QKeyEvent press(QEvent::KeyPress, key, modifiers, 0, keysym, 0);
  QSpontaneKeyEvent::setSpontaneous(&press);
  QApplication::instance()->notify(&to, &press);
}

// Answers every message box that opens, as a user would, and keeps what each
// said: questions with `answer`, warnings with OK.
class BoxAnswerer {
 public:
  struct Box {
    QString title, text;
  };
  BoxAnswerer() {
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr || !box->isVisible()) return;
      boxes.push_back({box->windowTitle(), box->text()});
      QAbstractButton* button = box->button(answer);
      if (button == nullptr) button = box->button(QMessageBox::Ok);
      if (button != nullptr) button->click();
    });
    timer_.start(5);
  }
  QMessageBox::StandardButton answer = QMessageBox::No;
  std::vector<Box> boxes;

 private:
  QTimer timer_;
};

// Where a control's text is drawn, and how wide and tall the text is in the
// control's font: a label its contents, a button or a radio button the room
// the style leaves beside its frame or indicator.
struct TextRoom {
  QString text;
  QRect room;
  QSize needs;
};

std::vector<TextRoom> TextRooms(const QWidget& window) {
  std::vector<TextRoom> rooms;
  const auto add = [&](const QString& text, const QRect& room, const QFont& font) {
    const QFontMetrics metrics(font);
    rooms.push_back({text, room, QSize(metrics.horizontalAdvance(text), metrics.height())});
  };
  for (QLabel* label : window.findChildren<QLabel*>()) {
    if (!label->text().isEmpty() && label->isVisibleTo(&window))
      add(label->text(), label->contentsRect(), label->font());
  }
  for (QPushButton* button : window.findChildren<QPushButton*>()) {
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = button->text();
    add(button->text(), button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button),
        button->font());
  }
  for (QRadioButton* radio : window.findChildren<QRadioButton*>()) {
    QStyleOptionButton option;
    option.initFrom(radio);
    option.text = radio->text();
    add(radio->text(), radio->style()->subElementRect(QStyle::SE_RadioButtonContents, &option, radio), radio->font());
  }
  return rooms;
}

// A picture of `width` x `height` white pixels with black ones at `black`
// (column, row from the top).
std::vector<std::uint8_t> PictureWithPoints(int width, int height, const std::vector<QPoint>& black) {
  tessarine::testing::BmpDescription picture = tessarine::testing::OneBitDescription(width, height, 1);
  for (const QPoint& p : black) picture.pixels[static_cast<std::size_t>(p.y()) * width + p.x()] = 0;
  return tessarine::testing::BuildBmp(picture);
}

}  // namespace

class DialogTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    folder = std::make_unique<QTemporaryDir>();
    QVERIFY(folder->isValid());
    QVERIFY(QDir::setCurrent(folder->path()));
    // A 3 x 2 input with black at its top-left and bottom-right, and a 16 x 16
    // template.
    tessarine::testing::BmpDescription input = tessarine::testing::OneBitDescription(3, 2, 1);
    input.pixels[0] = 0;
    input.pixels[5] = 0;
    Write("in.bmp", tessarine::testing::BuildBmp(input));
    Write("none.bmp", tessarine::testing::BuildBmp(tessarine::testing::OneBitDescription(16, 16, 1)));
    Write("four.bmp", PictureWithPoints(4, 4, {QPoint(0, 0), QPoint(3, 0), QPoint(1, 2), QPoint(2, 3)}));
    boxes = std::make_unique<BoxAnswerer>();
  }

  void cleanup() {
    boxes.reset();
    QDir::setCurrent(QDir::tempPath());
    folder.reset();
  }

  void controlsFollowTheTemplate() {
    CTessarineDlg dialog;
    QCOMPARE(dialog.windowTitle(), QString("create tessarine"));
    QCOMPARE(dialog.size(), QSize(614, 323));
    QCOMPARE(dialog.minimumSize(), dialog.maximumSize());
    QVERIFY(!(dialog.windowFlags() & Qt::WindowMinimizeButtonHint));
    QVERIFY(!(dialog.windowFlags() & Qt::WindowMaximizeButtonHint));
    // Every control of the template, with its text and at its pixel place.
    QList<QWidget*> widgets;
    for (QObject* child : dialog.children()) {
      auto* w = qobject_cast<QWidget*>(child);
      if (w != nullptr &&
          (qobject_cast<QPushButton*>(w) || qobject_cast<QLineEdit*>(w) || qobject_cast<QRadioButton*>(w) ||
           qobject_cast<QGroupBox*>(w) || (qobject_cast<QLabel*>(w) && !qobject_cast<QLabel*>(w)->text().isEmpty()))) {
        widgets.push_back(w);
      }
    }
    QCOMPARE(widgets.size(), 28);
    for (const tessarine::dialog::ControlLayout& c : tessarine::dialog::kMainControls) {
      const QString text = QString::fromLatin1(c.text);
      QWidget* found = nullptr;
      for (QWidget* w : widgets) {
        if (w->geometry().topLeft() == QPoint(tessarine::dialog::PixelsX(c.x), tessarine::dialog::PixelsY(c.y))) {
          found = w;
        }
      }
      QVERIFY2(found != nullptr, c.text);
      if (auto* b = qobject_cast<QPushButton*>(found)) QCOMPARE(b->text(), text);
      if (auto* r = qobject_cast<QRadioButton*>(found)) QCOMPARE(r->text(), text);
      if (auto* g = qobject_cast<QGroupBox*>(found)) QCOMPARE(g->title(), text);
      if (auto* l = qobject_cast<QLabel*>(found)) QCOMPARE(l->text(), text);
      if (auto* e = qobject_cast<QLineEdit*>(found)) QVERIFY(e->text().isEmpty());
    }
    QCOMPARE(dialog.findChild<QGroupBox*>()->parentWidget(), &dialog);
    for (QGroupBox* box : dialog.findChildren<QGroupBox*>()) {
      if (box->title() == "Your BMP file:") QCOMPARE(box->geometry(), QRect(266, 11, 328, 301));
      if (box->title() == "Process...") QCOMPARE(box->geometry(), QRect(11, 249, 214, 37));
    }
    // The captions as a user reads them, spelled out here rather than taken
    // from the tables the dialog is built from.
    const QStringList captions = {"Focus, mm",
                                  "Length wave, mm",
                                  "Beta, (2..Pi) Recommended Beta=3",
                                  "XMIN, mm",
                                  "XMAX, mm",
                                  "YMIN, mm",
                                  "YMAX, mm",
                                  "Delta diskretization, mm",
                                  "Size Pixels, dolya mm, ex 0.5mm=2",
                                  "Input BMP",
                                  "Output BMP"};
    QStringList shown;
    for (QLabel* label : dialog.findChildren<QLabel*>()) shown << label->text();
    for (const QString& caption : captions) QVERIFY2(shown.contains(caption), qPrintable(caption));
    QVERIFY(!dialog.ModeButton(SynthesisMode::Pixels)->isChecked());
    QVERIFY(!dialog.ModeButton(SynthesisMode::Rectangle)->isChecked());
    QVERIFY(dialog.OkButton()->isDefault());
  }

  void everyCaptionFitsItsControl() {
    // The layout's pixel rectangles were made for a narrower font than the
    // usual sans-serif; a caption wider or taller than its room is cut.
    CTessarineDlg dialog;
    tessarine::CAboutDlg about;
    int measured = 0;
    for (const QWidget* window : {static_cast<QWidget*>(&dialog), static_cast<QWidget*>(&about)}) {
      for (const TextRoom& r : TextRooms(*window)) {
        ++measured;
        QVERIFY2(r.needs.width() <= r.room.width() && r.needs.height() <= r.room.height(),
                 qPrintable(QString("\"%1\" needs %2 x %3 pixels in %4 x %5 (font %6)")
                                .arg(r.text)
                                .arg(r.needs.width())
                                .arg(r.needs.height())
                                .arg(r.room.width())
                                .arg(r.room.height())
                                .arg(QFontInfo(window->font()).family())));
      }
    }
    QCOMPARE(measured, 11 + 2 + 2 + 3);  // labels, buttons, radio buttons; the About box's two lines and OK
  }

  void theAboutIconIsShownWhole() {
    tessarine::CAboutDlg about;
    QLabel* icon = nullptr;
    for (QLabel* label : about.findChildren<QLabel*>()) {
      if (label->text().isEmpty()) icon = label;
    }
    QVERIFY(icon != nullptr);
    QCOMPARE(icon->pos(), QPoint(17, 28));
    const QSize image = icon->pixmap().deviceIndependentSize().toSize();
    QCOMPARE(image, QSize(32, 32));
    QVERIFY2(icon->contentsRect().width() >= image.width() && icon->contentsRect().height() >= image.height(),
             qPrintable(QString("the icon's control is %1 x %2").arg(icon->width()).arg(icon->height())));
  }

  void focusStartsOnOkAndTabSkipsTheRadioButtons() {
    CTessarineDlg dialog;
    dialog.show();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(dialog.OkButton()));
    const std::vector<QWidget*> expected = {dialog.CancelButton(),
                                            dialog.Edit(Field::kFocus),
                                            dialog.Edit(Field::kLengthWave),
                                            dialog.Edit(Field::kBeta),
                                            dialog.Edit(Field::kXMin),
                                            dialog.Edit(Field::kXMax),
                                            dialog.Edit(Field::kYMin),
                                            dialog.Edit(Field::kYMax),
                                            dialog.Edit(Field::kDelta),
                                            dialog.Edit(Field::kSizePixels),
                                            dialog.Edit(Field::kInputFile),
                                            dialog.Edit(Field::kOutputFile),
                                            dialog.OkButton()};
    for (QWidget* next : expected) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      QCOMPARE(QApplication::focusWidget(), next);
    }
  }

  void aFieldTakesNoMoreThanItHoldsAndShowsTheCut() {
    CTessarineDlg dialog;
    dialog.show();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    // What is typed or pasted beyond a field's length stays out of the box,
    // where the user sees it, so the text handed on is the text shown.
    for (const tessarine::FieldInfo& entry : tessarine::kFields) {
      QLineEdit* edit = dialog.Edit(entry.field);
      QTest::keyClicks(edit, QString(200, QLatin1Char('7')));
      QCOMPARE(edit->text().size(), static_cast<qsizetype>(entry.length));
      edit->clear();
      edit->insert(QString(300, QLatin1Char('8')));  // as a paste inserts
      QCOMPARE(edit->text().size(), static_cast<qsizetype>(entry.length));
    }
    QCOMPARE(dialog.Edit(Field::kFocus)->maxLength(), 19);
    QCOMPARE(dialog.Edit(Field::kOutputFile)->maxLength(), 148);
  }

  void enterRunsAndEveryEmptyFieldIsRefusedForWantOfAPicture() {
    CTessarineDlg dialog;
    dialog.show();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    QTest::keyClick(&dialog, Qt::Key_Return);
    QCOMPARE(dialog.ProcessMessage(), QString("no input picture is named"));
    QVERIFY(dialog.isVisible());
    QCOMPARE(boxes->boxes.size(), std::size_t{1});
    QCOMPARE(boxes->boxes[0].title, QString("create tessarine"));
    QCOMPARE(boxes->boxes[0].text, QString("no input picture is named"));
  }

  void aFailureIsShownWholeAndNamesTheFieldsByTheirCaptions() {
    // The band's label has room for some 35 characters; the box has the rest.
    CTessarineDlg dialog;
    dialog.show();
    TypeBuiltInSetUp(dialog, "in.bmp", "out.bmp");
    dialog.Edit(Field::kDelta)->setText("0");
    dialog.ProcessCommand();
    const QString whole =
        "\"Delta diskretization, mm\" = 0 cannot advance the grid from \"XMIN, mm\" = 1 to "
        "\"XMAX, mm\" = 2: \"Delta diskretization, mm\" must be positive";
    QCOMPARE(dialog.ProcessMessage(), whole);
    QCOMPARE(boxes->boxes.size(), std::size_t{1});
    QCOMPARE(boxes->boxes[0].title, QString("create tessarine"));
    QCOMPARE(boxes->boxes[0].text, whole);
    QVERIFY(!QFile::exists("out.bmp"));
    // A field that is not a number is named by its caption as well.
    dialog.Edit(Field::kDelta)->setText("0.1");
    dialog.Edit(Field::kYMin)->setText("1,5");
    dialog.ProcessCommand();
    QCOMPARE(boxes->boxes.size(), std::size_t{2});
    QCOMPARE(boxes->boxes[1].text, QString("YMIN, mm: \"1,5\" is not a decimal number"));
  }

  void aRunShowsPreviewTicksAndCompletionAndWritesTheCliFile() {
    CTessarineDlg dialog;
    dialog.show();
    TypeBuiltInSetUp(dialog, "in.bmp", "out.bmp");
    QTest::mouseClick(dialog.OkButton(), Qt::LeftButton);
    QVERIFY2(dialog.ProcessMessage().isEmpty(), qPrintable(dialog.ProcessMessage()));
    QVERIFY(QFile::exists("out.bmp"));
    QVERIFY(dialog.isVisible());
    QCOMPARE(dialog.Edit(Field::kLengthWave)->text(), QString("0.00066"));

    const QImage canvas = dialog.CanvasImage();
    // The preview, upright, at (275, 29).
    QCOMPARE(canvas.pixel(275, 29), qRgb(0, 0, 0));
    QCOMPARE(canvas.pixel(276, 29), qRgb(255, 255, 255));
    QCOMPARE(canvas.pixel(277, 30), qRgb(0, 0, 0));
    // Ten ticks at x = 16, 18, ..., 34 and nothing between them. The completion
    // text covers the band from (20, 266), so row 265 shows every tick.
    for (int x = 15; x <= 36; ++x) {
      const bool tick = x % 2 == 0 && x <= 34;
      QCOMPARE(canvas.pixel(x, 265) == qRgb(0, 0, 200), tick);
    }
    QCOMPARE(canvas.pixel(16, 279), qRgb(0, 0, 200));
    // The completion text: dark pixels on a light, opaque band from (20, 266).
    int dark = 0;
    for (int x = 20; x < 120; ++x) {
      for (int y = 266; y < 280; ++y) {
        const QRgb p = canvas.pixel(x, y);
        if (qAlpha(p) == 255 && qGray(p) < 100 && p != qRgb(0, 0, 200)) ++dark;
      }
    }
    QVERIFY2(dark > 30, "no completion text on the canvas");

    // One OK press makes the same file as tessarine-cli with the same texts.
    const std::string cli = std::string(TESSARINE_CLI_PATH) +
        " --focus 2500 --length-wave 0.00066 --beta 3 --xmin 1 --xmax 2 --ymin 1 --ymax 2"
        " --delta 0.1 --size-pixels 0.333 --input in.bmp --output cli.bmp --quiet";
    QCOMPARE(std::system(cli.c_str()), 0);
    QCOMPARE(Bytes("out.bmp"), Bytes("cli.bmp"));
    QVERIFY(boxes->boxes.empty());
    QCOMPARE(dialog.PreviewCaption(), QString("Your BMP file:"));
  }

  void aNewRunStartsCleanAndARefusedOneClearsNothing() {
    CTessarineDlg dialog;
    dialog.show();
    // First a 6 x 6 black picture over a grid of a hundred columns.
    Write("big.bmp", tessarine::testing::BuildBmp(tessarine::testing::OneBitDescription(6, 6, 0)));
    TypeBuiltInSetUp(dialog, "big.bmp", "out.bmp");
    dialog.Edit(Field::kDelta)->setText("0.01");
    dialog.ProcessCommand();
    // A hundred columns and rows into the 16 x 16 template: most are cut off.
    QCOMPARE(dialog.ProcessMessage(),
             QString("the grid's 100 x 100 samples are cut to the 16 x 16 picture: 97% of them are not written"));
    QCOMPARE(dialog.CanvasImage().pixel(280, 34), qRgb(0, 0, 0));
    QCOMPARE(dialog.CanvasImage().pixel(200, 265), qRgb(0, 0, 200));

    // The next run, of the 3 x 2 picture over ten columns: while it computes
    // the band shows no completion text and no tick of the last run, and the
    // cursor says that the program is busy.
    TypeLongSetUp(dialog, "out.bmp");
    dialog.Edit(Field::kInputFile)->setText("in.bmp");
    dialog.Edit(Field::kXMax)->setText("2");  // ten columns of 100000 rows
    dialog.Edit(Field::kYMax)->setText("10001");
    dialog.Edit(Field::kDelta)->setText("0.1");
    bool checked = false;
    WhenComputing(dialog, [&] {
      const QImage canvas = dialog.CanvasImage();
      int dark = 0;
      for (int x = 20; x < 120; ++x) {
        for (int y = 266; y < 280; ++y) {
          if (qAlpha(canvas.pixel(x, y)) == 255 && qGray(canvas.pixel(x, y)) < 100 &&
              canvas.pixel(x, y) != qRgb(0, 0, 200)) {
            ++dark;
          }
        }
      }
      QCOMPARE(dark, 0);
      QCOMPARE(qAlpha(canvas.pixel(200, 265)), 0);
      QVERIFY(QApplication::overrideCursor() != nullptr);
      QCOMPARE(QApplication::overrideCursor()->shape(), Qt::BusyCursor);
      checked = true;
    });
    dialog.ProcessCommand();
    QVERIFY(checked);
    QVERIFY(QApplication::overrideCursor() == nullptr);
    // After it: its own picture, and of the larger one before it nothing. The
    // dialog's own background shows where that picture was.
    const QImage canvas = dialog.CanvasImage();
    QCOMPARE(canvas.pixel(275, 29), qRgb(0, 0, 0));
    QCOMPARE(canvas.pixel(276, 29), qRgb(255, 255, 255));
    QCOMPARE(qAlpha(canvas.pixel(280, 34)), 0);
    QCOMPARE(qAlpha(canvas.pixel(278, 29)), 0);
    QCOMPARE(qAlpha(canvas.pixel(200, 265)), 0);
    CTessarineDlg fresh;
    fresh.show();
    QCOMPARE(dialog.grab().toImage().pixel(280, 34), fresh.grab().toImage().pixel(280, 34));

    // A refused run leaves what the last run drew.
    dialog.Edit(Field::kInputFile)->setText("missing.bmp");
    dialog.ProcessCommand();
    QVERIFY(!dialog.ProcessMessage().isEmpty());
    QCOMPARE(dialog.CanvasImage(), canvas);
  }

  void aPictureLargerThanTheBoxIsScaledDownToFit() {
    // 700 x 300 needs a third (700 / 2 is 350, wider than the 317 the box
    // has): a block of 3 x 3 pixels becomes one, black when it holds an
    // object point.
    Write("wide.bmp", PictureWithPoints(700, 300, {QPoint(5, 4), QPoint(699, 299)}));
    CTessarineDlg dialog;
    dialog.show();
    TypeBuiltInSetUp(dialog, "wide.bmp", "out.bmp");
    dialog.ProcessCommand();
    // The squares lie up to 233 mm from the grid, far beyond the 8.25 mm
    // (F s) within which delta 0.1 holds their edges' chirps: the run says so.
    QCOMPARE(
        dialog.ProcessMessage(),
        QString("100% of the samples alias: the fringes of the farthest object points are finer than 2 delta there; "
                "the alias-free region is |x - u -/+ side/2| < 8.25 mm (F s, s = lambda / (2 delta)), "
                "and the same in y: make \"Delta diskretization, mm\" smaller than 0.00355 mm or the "
                "object smaller, or see tessarine-cli plan"));
    QCOMPARE(dialog.PreviewCaption(), QString("Your BMP file: 1:3"));
    const QImage canvas = dialog.CanvasImage();
    QCOMPARE(canvas.pixel(275 + 1, 29 + 1), qRgb(0, 0, 0));
    QCOMPARE(canvas.pixel(275, 29), qRgb(255, 255, 255));
    QCOMPARE(canvas.pixel(275 + 2, 29 + 1), qRgb(255, 255, 255));
    QCOMPARE(canvas.pixel(275 + 233, 29 + 99), qRgb(0, 0, 0));
    QCOMPARE(qAlpha(canvas.pixel(275 + 234, 29)), 0);  // 700 / 3 rounded up is 234 columns
    QCOMPARE(qAlpha(canvas.pixel(275, 29 + 100)), 0);
    // The mask is the picture's own: the hologram is the CLI's.
    const std::string cli = std::string(TESSARINE_CLI_PATH) +
        " --focus 2500 --length-wave 0.00066 --beta 3 --xmin 1 --xmax 2 --ymin 1 --ymax 2"
        " --delta 0.1 --size-pixels 0.333 --input wide.bmp --output cli.bmp --quiet";
    QCOMPARE(std::system(cli.c_str()), 0);
    QCOMPARE(Bytes("out.bmp"), Bytes("cli.bmp"));

    // A picture that fits is drawn as it is, and the caption says nothing.
    dialog.Edit(Field::kInputFile)->setText("in.bmp");
    dialog.ProcessCommand();
    QCOMPARE(dialog.PreviewCaption(), QString("Your BMP file:"));
    QCOMPARE(dialog.CanvasImage().pixel(277, 30), qRgb(0, 0, 0));
  }

  void previewScaleIsTheSmallestWholeFactorThatFits() {
    const struct {
      int width, height, scale;
    } cases[] = {{0, 0, 1},   {317, 281, 1}, {318, 1, 2}, {1, 282, 2}, {634, 562, 2},  {635, 1, 3},
                 {951, 1, 3}, {952, 1, 4},   {1, 843, 3}, {1, 844, 4}, {1000, 1000, 4}};
    for (const auto& c : cases) {
      QVERIFY2(tessarine::PreviewScale(c.width, c.height) == c.scale,
               qPrintable(QString("%1 x %2").arg(c.width).arg(c.height)));
    }
  }

  void inputDuringARunIsHandledAfterIt() {
    CTessarineDlg dialog;
    dialog.show();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    TypeLongSetUp(dialog, "out.bmp");
    dialog.Edit(Field::kFocus)->setFocus();
    bool heldDuringTheRun = false;
    WhenComputing(dialog, [&] {
      QTest::keyClicks(dialog.Edit(Field::kFocus), "0");
      QTest::mouseClick(dialog.ModeButton(SynthesisMode::Pixels), Qt::LeftButton);
      heldDuringTheRun = dialog.Edit(Field::kFocus)->text() == "2500" && !QFile::exists("init.dat");
    });
    dialog.ProcessCommand();
    QVERIFY(heldDuringTheRun);
    QVERIFY(QFile::exists("out.bmp"));
    QTRY_COMPARE(dialog.Edit(Field::kFocus)->text(), QString("25000"));
    QTRY_VERIFY(dialog.ModeButton(SynthesisMode::Pixels)->isChecked());
    QCOMPARE(Bytes("init.dat"), std::vector<std::uint8_t>{'1'});
  }

  void aRunCanBeStoppedFromTheMenuOrWithCtrlBreak() {
    enum Way { kMenu, kCtrlPause, kX11Break, kCancelKey };
    for (const Way way : {kMenu, kCtrlPause, kX11Break, kCancelKey}) {
      const bool fromMenu = way == kMenu;
      QFile::remove("out.bmp");
      CTessarineDlg dialog;
      dialog.show();
      QVERIFY(QTest::qWaitForWindowActive(&dialog));
      TypeLongSetUp(dialog, "out.bmp");
      QString item;
      WhenComputing(dialog, [&] {
        if (fromMenu) {
          // Over an edit, whose own menu opens between runs.
          item = ChooseFromContextMenu(*dialog.Edit(Field::kFocus), "Stop the run");
        } else if (way == kCtrlPause) {
          QTest::keyClick(dialog.OkButton(), Qt::Key_Pause, Qt::ControlModifier);
        } else if (way == kCancelKey) {
          PressKey(*dialog.Edit(Field::kXMin), Qt::Key_Cancel, Qt::ControlModifier, 0);  // Windows' Ctrl+Break
        } else {
          // What X11 sends for Ctrl+Break: no Qt key, the keysym Break.
          PressKey(*dialog.Edit(Field::kXMin), 0, Qt::ControlModifier, 0xff6b);
        }
      });
      dialog.ProcessCommand();
      if (fromMenu) QCOMPARE(item, QString("Stop the run\tCtrl+Break"));
      QCOMPARE(dialog.ProcessMessage(), QString("stopped"));
      QVERIFY(!QFile::exists("out.bmp"));
      QVERIFY(dialog.isVisible());
      QVERIFY(boxes->boxes.empty());
      QCOMPARE(dialog.Edit(Field::kDelta)->text(), QString("0.01"));
      QVERIFY(QApplication::overrideCursor() == nullptr);
      // The next run goes through as any other.
      dialog.Edit(Field::kDelta)->setText("0.1");
      dialog.ProcessCommand();
      QVERIFY(QFile::exists("out.bmp"));
      // At delta 0.1 the grid's far corner, 11 mm out, is beyond the 8.25 mm
      // (F s) within which the squares' edge chirps are held: the run says so.
      QCOMPARE(
          dialog.ProcessMessage(),
          QString("50.6% of the samples alias: the fringes of the farthest object points are finer than 2 delta there; "
                  "the alias-free region is |x - u -/+ side/2| < 8.25 mm (F s, s = lambda / (2 delta)), "
                  "and the same in y: make \"Delta diskretization, mm\" smaller than 0.0739 mm or the "
                  "object smaller, or see tessarine-cli plan\n"
                  "the grid's 101 x 101 samples cover 1% of the 1000 x 1000 picture: ") +
              kCoverAdvice);
    }
  }

  // The dialog has no box for the object's kind or a random phase: a set-up
  // that gives them is opened, and the band says they are not used.
  void aSetupsGreyObjectAndRandomPhaseAreSaidNotToBeUsed() {
    CTessarineDlg dialog;
    dialog.show();
    Write("weighted.toml", Utf8("focus = 1800\nobject = \"gray\"\nrandom-phase = 7\n"));
    dialog.OpenSetup("weighted.toml");
    QCOMPARE(dialog.Edit(Field::kFocus)->text(), QString("1800"));
    QVERIFY2(dialog.ProcessMessage().contains("; object gray not used: the dialog's objects are binary"),
             qPrintable(dialog.ProcessMessage()));
    QVERIFY2(dialog.ProcessMessage().contains("; random-phase not used: the dialog's points have phase 0"),
             qPrintable(dialog.ProcessMessage()));
    Write("binary.toml", Utf8("focus = 1900\nobject = \"binary\"\n"));
    dialog.OpenSetup("binary.toml");
    QVERIFY2(!dialog.ProcessMessage().contains("not used"), qPrintable(dialog.ProcessMessage()));
  }

  void aSetupOpensIntoTheFieldsAndRunsNothing() {
    CTessarineDlg dialog;
    dialog.show();
    dialog.Edit(Field::kOutputFile)->setText("keep.bmp");
    Write("scene.toml",
          Utf8("focus = 1800\nlength-wave = \"0.00063\"\nbeta = 2.5\nxmin = -1\nxmax = 1\n"
               "ymin = -0.5\nymax = 0.5\ndelta = 0.05\nsize-pixels = 3\ninput = \"in.bmp\"\n"
               "model = \"pixels\"\ntemplate = \"other.bmp\"\nlevels = 16\ngray-map = \"lut.txt\"\n"));
    dialog.OpenSetup("scene.toml");
    const struct {
      Field field;
      const char* text;
    } expected[] = {{Field::kFocus, "1800"},
                    {Field::kLengthWave, "0.00063"},
                    {Field::kBeta, "2.5"},
                    {Field::kXMin, "-1"},
                    {Field::kXMax, "1"},
                    {Field::kYMin, "-0.5"},
                    {Field::kYMax, "0.5"},
                    {Field::kDelta, "0.05"},
                    {Field::kSizePixels, "3"},
                    {Field::kInputFile, "in.bmp"},
                    {Field::kOutputFile, "keep.bmp"}};
    for (const auto& e : expected) QCOMPARE(dialog.Edit(e.field)->text(), QString(e.text));
    // As a click on the button: checked, and the mode file says so.
    QVERIFY(dialog.ModeButton(SynthesisMode::Pixels)->isChecked());
    QVERIFY(ReadSynthesisMode("init.dat") == SynthesisMode::Pixels);
    QVERIFY2(dialog.ProcessMessage().contains("; template not used: the dialog always uses none.bmp"),
             qPrintable(dialog.ProcessMessage()));
    QVERIFY2(dialog.ProcessMessage().contains("; levels and gray map not used: the dialog writes two-level holograms"),
             qPrintable(dialog.ProcessMessage()));
    QVERIFY(!QFile::exists("keep.bmp"));
    QVERIFY(boxes->boxes.empty());

    // A set-up that cannot be read changes nothing and says why.
    Write("broken.toml", Utf8("focus = 1e3\n"));
    dialog.OpenSetup("broken.toml");
    QCOMPARE(dialog.Edit(Field::kFocus)->text(), QString("1800"));
    QVERIFY2(dialog.ProcessMessage().contains("broken.toml"), qPrintable(dialog.ProcessMessage()));
    QCOMPARE(boxes->boxes.size(), std::size_t{1});
  }

  void aSetupsNamesAreReadFromItsFolder() {
    QVERIFY(QDir().mkdir("nc-work"));
    Write("nc-work/pic.bmp", tessarine::testing::BuildBmp(tessarine::testing::OneBitDescription(4, 3, 1)));
    Write("nc-work/scene.toml", Utf8("focus = 1800\ninput = \"pic.bmp\"\n"));
    CTessarineDlg dialog;
    dialog.show();
    dialog.OpenSetup("nc-work/scene.toml");
    QCOMPARE(dialog.Edit(Field::kInputFile)->text(), QString("nc-work/pic.bmp"));

    // Saved into that folder, the name is the folder's again.
    dialog.SaveSetup("nc-work/saved.toml");
    QFile saved("nc-work/saved.toml");
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QVERIFY2(saved.readAll().contains("input = \"pic.bmp\"\n"), qPrintable(dialog.ProcessMessage()));

    // A resolved name longer than the box is refused, not cut.
    const QString longFolder = QString(140, QChar('d'));
    QVERIFY(QDir().mkdir(longFolder));
    Write(longFolder + "/scene.toml", Utf8("focus = 2000\ninput = \"picture.bmp\"\n"));
    dialog.OpenSetup((longFolder + "/scene.toml").toStdString());
    QCOMPARE(dialog.Edit(Field::kFocus)->text(), QString("1800"));
    QVERIFY2(dialog.ProcessMessage().contains("152 characters, more than the 148"),
             qPrintable(dialog.ProcessMessage()));

    // A name found only where the old rule looked is refused, naming both.
    Write("old.bmp", tessarine::testing::BuildBmp(tessarine::testing::OneBitDescription(4, 3, 1)));
    Write("nc-work/old.toml", Utf8("focus = 2000\ninput = \"old.bmp\"\n"));
    dialog.OpenSetup("nc-work/old.toml");
    QCOMPARE(dialog.Edit(Field::kFocus)->text(), QString("1800"));
    QVERIFY2(dialog.ProcessMessage().contains("\"nc-work/old.bmp\" does not exist"),
             qPrintable(dialog.ProcessMessage()));
  }

  void aSavedSetupOpensAsItWasSaved() {
    for (const bool checked : {true, false}) {
      // The checked button's model; with none checked, the mode file's.
      QVERIFY(StoreSynthesisMode(SynthesisMode::Pixels, "init.dat").ok());
      {
        CTessarineDlg dialog;
        dialog.show();
        TypeBuiltInSetUp(dialog, "in \"quoted\" \\ name.bmp", "out.bmp");
        dialog.Edit(Field::kBeta)->setText("");  // an empty box reads as 0
        if (checked) dialog.ModeButton(SynthesisMode::Rectangle)->click();
        dialog.SaveSetup("saved.toml");
        QVERIFY2(dialog.ProcessMessage().contains("saved.toml"), qPrintable(dialog.ProcessMessage()));
      }
      QVERIFY(StoreSynthesisMode(checked ? SynthesisMode::Pixels : SynthesisMode::Rectangle, "init.dat").ok());
      CTessarineDlg dialog;
      dialog.OpenSetup("saved.toml");
      QCOMPARE(dialog.Edit(Field::kLengthWave)->text(), QString("0.00066"));
      QCOMPARE(dialog.Edit(Field::kBeta)->text(), QString("0"));
      QCOMPARE(dialog.Edit(Field::kInputFile)->text(), QString("in \"quoted\" \\ name.bmp"));
      QVERIFY(dialog.Edit(Field::kOutputFile)->text().isEmpty());
      QVERIFY(dialog.ModeButton(checked ? SynthesisMode::Rectangle : SynthesisMode::Pixels)->isChecked());
    }
    QVERIFY(boxes->boxes.empty());
  }

  void aSetupIsNeverSavedOverTheFilesARunReads() {
    QVERIFY(StoreSynthesisMode(SynthesisMode::Pixels, "init.dat").ok());
    CTessarineDlg dialog;
    dialog.show();
    TypeBuiltInSetUp(dialog, "in.bmp", "out.bmp");
    for (const char* kept : {"in.bmp", "./in.bmp", "init.dat", "none.bmp"}) {
      const bool existed = QFile::exists(kept);
      const std::vector<std::uint8_t> before = existed ? Bytes(kept) : std::vector<std::uint8_t>{};
      dialog.SaveSetup(kept);
      QVERIFY2(dialog.ProcessMessage().contains("would replace the"), qPrintable(dialog.ProcessMessage()));
      QCOMPARE(QFile::exists(kept), existed);
      if (existed) QVERIFY(Bytes(kept) == before);
    }
    QCOMPARE(boxes->boxes.size(), std::size_t{4});  // each refusal also said so in a message box
  }

  void theDialogWritesBmpWhateverTheNameAndReadsPngPictures() {
    // A PNG input (made by ImageMagick) and a name that ends in .png: the
    // picture is read by its content, the hologram is a BMP all the same.
    QVERIFY(QFile::copy(QString(TESSARINE_SOURCE_DIR) + "/tests/data/png/gray1.png", "in.png"));
    CTessarineDlg dialog;
    dialog.show();
    TypeBuiltInSetUp(dialog, "in.png", "out.png");
    dialog.ProcessCommand();
    QVERIFY2(dialog.ProcessMessage().isEmpty(), qPrintable(dialog.ProcessMessage()));
    const std::vector<std::uint8_t> bytes = Bytes("out.png");
    QVERIFY(bytes.size() > 2 && bytes[0] == 'B' && bytes[1] == 'M');
  }

  void setupsAreOfferedOnlyBetweenRuns() {
    CTessarineDlg dialog;
    dialog.show();
    TypeLongSetUp(dialog, "out.bmp");
    bool openEnabled = true, saveEnabled = true;
    QString open, save;
    WhenComputing(dialog, [&] {
      open = ChooseFromContextMenu(dialog, "Open set-up...", &openEnabled);
      save = ChooseFromContextMenu(dialog, "Save set-up...", &saveEnabled);
      dialog.StopRun();
    });
    dialog.ProcessCommand();
    QCOMPARE(open, QString("Open set-up..."));
    QCOMPARE(save, QString("Save set-up..."));
    QVERIFY(!openEnabled);
    QVERIFY(!saveEnabled);
  }

  void stopIsOfferedOnlyWhileARunGoesOn() {
    CTessarineDlg dialog;
    dialog.show();
    bool enabled = true;
    QCOMPARE(ChooseFromContextMenu(dialog, "Stop the run", &enabled), QString("Stop the run\tCtrl+Break"));
    QVERIFY(!enabled);
    QTest::keyClick(&dialog, Qt::Key_Pause, Qt::ControlModifier);  // nothing to stop: nothing happens
    QVERIFY(dialog.isVisible());
    QVERIFY(dialog.ProcessMessage().isEmpty());
  }

  void cancelEscapeOrTheCloseBoxDuringARunAsk() {
    const struct {
      const char* name;
      std::function<void(CTessarineDlg&)> ask;
    } ways[] = {
        {"Cancel", [](CTessarineDlg& d) { QTest::mouseClick(d.CancelButton(), Qt::LeftButton); }},
        {"Escape", [](CTessarineDlg& d) { QTest::keyClick(d.Edit(Field::kBeta), Qt::Key_Escape); }},
        {"close box",
         [](CTessarineDlg& d) {
           QCloseEvent close;
           // As the window system sends it; sendEvent would clear the mark.
           QSpontaneKeyEvent::setSpontaneous(&close);
           QApplication::instance()->notify(&d, &close);
         }},
    };
    for (const auto& way : ways) {
      for (const QMessageBox::StandardButton answer : {QMessageBox::Yes, QMessageBox::No}) {
        const QString name = QString("%1, %2").arg(way.name, answer == QMessageBox::Yes ? "Yes" : "No");
        QFile::remove("out.bmp");
        boxes->boxes.clear();
        boxes->answer = answer;
        CTessarineDlg dialog;
        dialog.show();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        TypeLongSetUp(dialog, "out.bmp");
        WhenComputing(dialog, [&] { way.ask(dialog); });
        dialog.ProcessCommand();
        QVERIFY2(boxes->boxes.size() == 1, qPrintable(name + QString(": %1 boxes").arg(boxes->boxes.size())));
        QCOMPARE(boxes->boxes[0].title, QString("create tessarine"));
        QCOMPARE(boxes->boxes[0].text, QString("Stop the run and close? Nothing will be written."));
        if (answer == QMessageBox::Yes) {
          QVERIFY2(!dialog.isVisible(), qPrintable(name));
          QCOMPARE(dialog.result(), int(QDialog::Rejected));
          QVERIFY2(!QFile::exists("out.bmp"), qPrintable(name));
        } else {
          // The run went on to its end, and the request is forgotten.
          QVERIFY2(dialog.isVisible(), qPrintable(name));
          QVERIFY2(QFile::exists("out.bmp"), qPrintable(name));
          QCOMPARE(dialog.ProcessMessage(), kLongSetUpCut);
          QTest::qWait(20);
          QVERIFY2(dialog.isVisible(), qPrintable(name));
        }
      }
    }
  }

  void theStopAndCloseQuestionIsWithdrawnWhenTheRunEnds() {
    // The question says that nothing will be written; once the run has saved
    // its hologram that is no longer true, and the question goes away with the
    // dialog left open and the hologram kept. A Yes given as the save lands,
    // before the dialog has heard of it, is too late to stop the run: the
    // dialog stays as well.
    boxes.reset();  // this test answers the question itself, late
    const struct {
      const char* name;
      int pollsAfterTheSave;  // before Yes is clicked
    } cases[] = {{"left open", 400}, {"Yes as the save lands", 0}};
    for (const auto& c : cases) {
      QFile::remove("out.bmp");
      CTessarineDlg dialog;
      dialog.show();
      QVERIFY(QTest::qWaitForWindowActive(&dialog));
      TypeLongSetUp(dialog, "out.bmp");
      QString asked;
      bool answered = false;
      int pollsSinceSaved = 0;
      QTimer poll;
      QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || !box->isVisible() || box->button(QMessageBox::Yes) == nullptr) return;
        asked = box->text();
        // A bound for the failing case, not a timing: a question still open
        // this long after the save is answered Yes, as a user coming back would.
        if (QFile::exists("out.bmp") && pollsSinceSaved++ >= c.pollsAfterTheSave) {
          answered = true;
          box->button(QMessageBox::Yes)->click();
        }
      });
      poll.start(5);
      WhenComputing(
          dialog, [&] { QTest::mouseClick(dialog.CancelButton(), Qt::LeftButton); }, Held::kUntilBegun);
      dialog.ProcessCommand();
      poll.stop();
      QCOMPARE(asked, QString("Stop the run and close? Nothing will be written."));
      if (c.pollsAfterTheSave > 0) QVERIFY2(!answered, "the question stayed open after the save");
      QVERIFY2(dialog.isVisible(), c.name);
      QVERIFY2(QFile::exists("out.bmp"), c.name);
      QVERIFY(QApplication::activeModalWidget() == nullptr);
      QCOMPARE(dialog.ProcessMessage(), kLongSetUpCut);
      QTest::qWait(20);
      QVERIFY2(dialog.isVisible(), c.name);
    }
  }

  void aOneColourHologramOrAGridOfNoSamplesIsSaid() {
    const QString out = QDir::current().absoluteFilePath("out.bmp");
    const struct {
      const char* name;
      std::function<void(CTessarineDlg&)> change;
      QString band;  // the band's text starts so
      QString box;  // the message box's text, or none
    } cases[] = {
        {"no wavelength",
         [](CTessarineDlg& d) {
           d.Edit(Field::kLengthWave)->setText("");
           d.Options().mode = SynthesisMode::Pixels;
         },
         "Length wave, mm = 0: the wave number 2 pi / 0 is infinite",
         "the hologram \"" + out + "\": its 100 samples on the grid are all black, so it holds no image"},
        {"one white sample",
         [](CTessarineDlg& d) {
           d.Edit(Field::kXMax)->setText("1.05");
           d.Edit(Field::kYMax)->setText("1.05");
           d.Options().mode = SynthesisMode::Rectangle;
         },
         // The run's warning first, as a set-up's: one sample covers little of the 16 x 16 template.
         "the grid's 1 x 1 samples cover 0.39% of the 16 x 16 picture: " + kCoverAdvice,
         "the hologram \"" + out + "\": its 1 sample on the grid is white, so it holds no image"},
        {"no columns",
         [](CTessarineDlg& d) {
           d.Edit(Field::kXMin)->setText("2");
           d.Edit(Field::kXMax)->setText("1");
         },
         "the grid has no samples",
         "the grid has no samples: \"XMIN, mm\" = 2 is not below \"XMAX, mm\" = 1, so the hologram \"" + out +
             "\" is the template unchanged"},
        {"no rows", [](CTessarineDlg& d) { d.Edit(Field::kYMax)->setText("-1"); }, "the grid has no samples",
         "the grid has no samples: \"YMIN, mm\" = 1 is not below \"YMAX, mm\" = -1, so the hologram \"" + out +
             "\" is the template unchanged"},
    };
    for (const auto& c : cases) {
      boxes->boxes.clear();
      QFile::remove("out.bmp");
      CTessarineDlg dialog;
      dialog.show();
      TypeBuiltInSetUp(dialog, "in.bmp", "out.bmp");
      c.change(dialog);
      dialog.ProcessCommand();
      QVERIFY2(QFile::exists("out.bmp"), c.name);
      // All of it in the tooltip, the first line in the band, one box.
      const QString said = dialog.ProcessMessage();
      QVERIFY2(said.startsWith(c.band), qPrintable(QString(c.name) + ": " + said));
      QVERIFY2(boxes->boxes.size() == 1, qPrintable(QString(c.name) + QString(": %1 boxes").arg(boxes->boxes.size())));
      QVERIFY2(boxes->boxes[0].text.startsWith(c.box), qPrintable(QString(c.name) + ": " + boxes->boxes[0].text));
      QVERIFY2(said.contains(boxes->boxes[0].text), qPrintable(QString(c.name) + ": " + said));
      QLabel* band = nullptr;
      for (QLabel* label : dialog.findChildren<QLabel*>()) {
        if (label->isVisible() && label->toolTip() == said) band = label;
      }
      QVERIFY2(band != nullptr, c.name);
      QVERIFY2(said.startsWith(band->text().chopped(1)), qPrintable(band->text()));
      // "R E A D Y ! ! !" stays in view where the run drew it, beside the label.
      const QFontMetrics metrics(dialog.font());
      QVERIFY2(band->geometry().left() >= 20 + metrics.horizontalAdvance("R E A D Y ! ! !"), c.name);
      const QImage shown = dialog.grab().toImage();
      int dark = 0;
      for (int x = 20; x < band->geometry().left(); ++x) {
        for (int y = 266; y < 280; ++y) {
          if (qGray(shown.pixel(x, y)) < 100 && shown.pixel(x, y) != qRgb(0, 0, 200)) ++dark;
        }
      }
      QVERIFY2(dark > 30, c.name);
    }
    // The first warning is the one the command line gives first; both are in
    // the tooltip, one a line.
    CTessarineDlg dialog;
    dialog.show();
    TypeBuiltInSetUp(dialog, "in.bmp", "out.bmp");
    dialog.Edit(Field::kLengthWave)->setText("");
    dialog.Options().mode = SynthesisMode::Pixels;
    dialog.ProcessCommand();
    QCOMPARE(dialog.ProcessMessage().count(QLatin1Char('\n')), 1);
  }

  void messagesAboutFilesNameThemWhole() {
    // The dialog's names are relative to its working folder, which a user who
    // started it from a menu never sees: its messages say where they are.
    const QString here = QDir::currentPath();
    const QString beside = "in its working folder \"" + here + "\"";
    QVERIFY(QDir().mkdir("init.dat"));
    {
      CTessarineDlg dialog;
      dialog.show();
      QTest::mouseClick(dialog.ModeButton(SynthesisMode::Pixels), Qt::LeftButton);
      QVERIFY2(dialog.ProcessMessage().startsWith("mode file \"" + here + "/init.dat\""),
               qPrintable(dialog.ProcessMessage()));
    }
    QVERIFY(QDir("init.dat").removeRecursively());
    const struct {
      const char* name;
      std::function<void(CTessarineDlg&)> act;
      QString says;
    } cases[] = {
        {"missing input",
         [](CTessarineDlg& d) {
           d.Edit(Field::kInputFile)->setText("missing.bmp");
           d.ProcessCommand();
         },
         "input \"" + here + "/missing.bmp\": cannot be opened"},
        {"output in no folder",
         [](CTessarineDlg& d) {
           d.Edit(Field::kOutputFile)->setText("./nowhere/out.bmp");
           d.ProcessCommand();
         },
         "\"" + here + "/nowhere/out.bmp\""},
        {"missing template",
         [](CTessarineDlg& d) {
           QFile::remove("none.bmp");
           d.ProcessCommand();
         },
         "template \"" + here + "/none.bmp\": cannot be opened"},
        {"saved set-up", [](CTessarineDlg& d) { d.SaveSetup("s.toml"); },
         "saved the set-up to \"" + here + "/s.toml\""},
        {"opened set-up", [](CTessarineDlg& d) { d.OpenSetup("s.toml"); }, "read \"" + here + "/s.toml\""},
        {"set-up over the input", [](CTessarineDlg& d) { d.SaveSetup("in.bmp"); },
         "the saved set-up \"" + here + "/in.bmp\" would replace the input picture \"" + here + "/in.bmp\""},
    };
    for (const auto& c : cases) {
      CTessarineDlg dialog;
      dialog.show();
      TypeBuiltInSetUp(dialog, "in.bmp", "out.bmp");
      c.act(dialog);
      QVERIFY2(dialog.ProcessMessage().contains(c.says), qPrintable(QString(c.name) + ": " + dialog.ProcessMessage()));
    }
    // The template's refusal says what the dialog wants there.
    CTessarineDlg dialog;
    dialog.show();
    TypeBuiltInSetUp(dialog, "in.bmp", "out.bmp");
    dialog.ProcessCommand();
    QVERIFY2(dialog.ProcessMessage().endsWith("; the dialog's template is none.bmp " + beside +
                                              ": a BMP or PNG picture whose size, depth and palette the hologram "
                                              "takes"),
             qPrintable(dialog.ProcessMessage()));
    // The saved set-up keeps the input's name as it was typed.
    std::ifstream saved("s.toml");
    const std::string text{std::istreambuf_iterator<char>(saved), std::istreambuf_iterator<char>()};
    QVERIFY2(text.find("input = \"in.bmp\"") != std::string::npos, text.c_str());
  }

  void theDesktopEntryStartsTheDialogInTheHomeFolder() {
    // A menu starts the program in whatever folder the session has (often /,
    // where nothing can be written); the entry starts it in the user's home,
    // where it finds its init.dat and none.bmp and writes its holograms.
    QFile entry(QString(TESSARINE_SOURCE_DIR) + "/gui/resources/tessarine.desktop");
    QVERIFY(entry.open(QIODevice::ReadOnly | QIODevice::Text));
    QString exec, path;
    for (const QString& line : QString::fromUtf8(entry.readAll()).split(QLatin1Char('\n'))) {
      if (line.startsWith("Exec=")) exec = line.mid(5);
      if (line.startsWith("Path=")) path = line.mid(5);
    }
    QVERIFY(!exec.isEmpty());
    // The value's escapes (\\ is \), then the command's quoting: a quoted
    // argument keeps its spaces, and \" \` \$ \\ stand for the character.
    exec.replace("\\\\", "\\");
    QStringList arguments;
    QString argument;
    bool quoted = false, any = false;
    for (qsizetype i = 0; i < exec.size(); ++i) {
      const QChar ch = exec[i];
      if (quoted && ch == QLatin1Char('\\') && i + 1 < exec.size()) {
        argument += exec[++i];
      } else if (ch == QLatin1Char('"')) {
        quoted = !quoted;
        any = true;
      } else if (ch == QLatin1Char(' ') && !quoted) {
        if (any || !argument.isEmpty()) arguments << argument;
        argument.clear();
        any = false;
      } else {
        argument += ch;
      }
    }
    if (any || !argument.isEmpty()) arguments << argument;
    QVERIFY(!quoted);
    QVERIFY2(!exec.contains(QLatin1Char('%')), qPrintable(exec));  // no field codes: no files are passed
    // A stand-in for the program that says where it was started.
    QTemporaryDir home, bin;
    const QString stand = bin.filePath("tessarine");
    {
      QFile script(stand);
      QVERIFY(script.open(QIODevice::WriteOnly));
      script.write("#!/bin/sh\npwd > \"$TESSARINE_STARTED_IN\"\n");
    }
    QVERIFY(QFile::setPermissions(stand, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HOME", home.path());
    environment.insert("PATH", bin.path() + ":" + environment.value("PATH"));
    environment.insert("TESSARINE_STARTED_IN", home.filePath("started-in"));
    QProcess launch;
    launch.setProcessEnvironment(environment);
    launch.setWorkingDirectory(path.isEmpty() ? QString("/") : path);
    // Looked up as the launcher does, in the PATH the program is given.
    const QString program = QStandardPaths::findExecutable(arguments.takeFirst(), environment.value("PATH").split(':'));
    QVERIFY(!program.isEmpty());
    launch.setProgram(program);
    launch.setArguments(arguments);
    launch.start();
    QVERIFY(launch.waitForFinished(20000));
    QFile started(home.filePath("started-in"));
    QVERIFY(started.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromLocal8Bit(started.readAll()).trimmed(), QDir(home.path()).canonicalPath());
  }

  void aSavedSetupTakesTheTomlExtensionWhenItHasNone() {
    QVERIFY(QDir().mkdir("sub.d"));
    const struct {
      const char* given;
      const char* written;
    } cases[] = {
        {"scene", "scene.toml"},
        {"scene.toml", "scene.toml"},
        {"scene.txt", "scene.txt"},
        {"scene.", "scene.toml"},
        {".hidden", ".hidden.toml"},
        {".hidden.toml", ".hidden.toml"},
        {"sub.d/scene", "sub.d/scene.toml"},
    };
    CTessarineDlg dialog;
    dialog.show();
    TypeBuiltInSetUp(dialog, "in.bmp", "out.bmp");
    for (const auto& c : cases) {
      dialog.SaveSetup(c.given);
      QVERIFY2(QFile::exists(c.written), c.given);
      if (std::strcmp(c.given, c.written) != 0) QVERIFY2(!QFile::exists(c.given), c.given);
      QVERIFY2(dialog.ProcessMessage() == "saved the set-up to \"" + QDir::current().absoluteFilePath(c.written) + "\"",
               qPrintable(dialog.ProcessMessage()));
      QVERIFY(QFile::remove(c.written));
    }
    QVERIFY(boxes->boxes.empty());
  }

  void aRefusedOutputIsShownAndClaimsNoCompletion() {
    QVERIFY(QDir().mkdir("taken.bmp"));
    CTessarineDlg dialog;
    dialog.show();
    TypeBuiltInSetUp(dialog, "in.bmp", "taken.bmp");
    dialog.ProcessCommand();
    QVERIFY2(
        dialog.ProcessMessage().contains("\"" + QDir::current().absoluteFilePath("taken.bmp") + "\": is a directory"),
        qPrintable(dialog.ProcessMessage()));
    // Refused before the run: no preview, no bar, no completion text.
    const QImage canvas = dialog.CanvasImage();
    QCOMPARE(qAlpha(canvas.pixel(275, 29)), 0);
    QCOMPARE(qAlpha(canvas.pixel(16, 265)), 0);
    QCOMPARE(qAlpha(canvas.pixel(21, 270)), 0);
  }

  void anOutputThatIsTheInputIsRefusedAndThePictureKept() {
    const std::vector<std::uint8_t> picture = Bytes("in.bmp");
    CTessarineDlg dialog;
    dialog.show();
    TypeBuiltInSetUp(dialog, "in.bmp", "./in.bmp");
    dialog.ProcessCommand();
    QVERIFY2(dialog.ProcessMessage().contains("would replace the input picture"), qPrintable(dialog.ProcessMessage()));
    QCOMPARE(Bytes("in.bmp"), picture);
    QCOMPARE(qAlpha(dialog.CanvasImage().pixel(275, 29)), 0);
  }

  void radioClicksWriteTheModeFile() {
    CTessarineDlg dialog;
    dialog.show();
    QTest::mouseClick(dialog.ModeButton(SynthesisMode::Pixels), Qt::LeftButton);
    QVERIFY(dialog.ModeButton(SynthesisMode::Pixels)->isChecked());
    QCOMPARE(Bytes("init.dat"), std::vector<std::uint8_t>{'1'});
    QTest::mouseClick(dialog.ModeButton(SynthesisMode::Rectangle), Qt::LeftButton);
    QVERIFY(!dialog.ModeButton(SynthesisMode::Pixels)->isChecked());
    QCOMPARE(Bytes("init.dat"), std::vector<std::uint8_t>{'2'});
  }

  void aModeFileThatCannotBeWrittenIsShown() {
    QVERIFY(QDir().mkdir("init.dat"));
    CTessarineDlg dialog;
    dialog.show();
    QTest::mouseClick(dialog.ModeButton(SynthesisMode::Pixels), Qt::LeftButton);
    QVERIFY2(dialog.ProcessMessage().startsWith("mode file \"" + QDir::current().absoluteFilePath("init.dat") + "\""),
             qPrintable(dialog.ProcessMessage()));
  }

  void anErrorIsShownAndNothingWritten() {
    CTessarineDlg dialog;
    dialog.show();
    TypeBuiltInSetUp(dialog, "missing.bmp", "out.bmp");
    QTest::mouseClick(dialog.OkButton(), Qt::LeftButton);
    QVERIFY(dialog.ProcessMessage().contains("\"" + QDir::current().absoluteFilePath("missing.bmp") +
                                             "\": cannot be opened"));
    QVERIFY(!QFile::exists("out.bmp"));
    // The next good run clears the message.
    dialog.Edit(Field::kInputFile)->setText("in.bmp");
    QTest::mouseClick(dialog.OkButton(), Qt::LeftButton);
    QVERIFY(dialog.ProcessMessage().isEmpty());
    QVERIFY(QFile::exists("out.bmp"));
  }

  void escapeAndCancelEndTheDialog() {
    for (const bool escape : {true, false}) {
      CTessarineDlg dialog;
      dialog.show();
      QVERIFY(QTest::qWaitForWindowActive(&dialog));
      if (escape) {
        QTest::keyClick(&dialog, Qt::Key_Escape);
      } else {
        QTest::mouseClick(dialog.CancelButton(), Qt::LeftButton);
      }
      QVERIFY(!dialog.isVisible());
      QCOMPARE(dialog.result(), int(QDialog::Rejected));
    }
  }

  void aCloseRequestDuringARunClosesAfterTheSave() {
    // A close the program is sent (not one the user gives with the close box,
    // which asks) waits for the run, and closes once the hologram is saved.
    CTessarineDlg dialog;
    dialog.show();
    TypeLongSetUp(dialog, "out.bmp");
    bool wasRunning = false;
    WhenComputing(dialog, [&] {
      wasRunning = dialog.IsRunning();
      dialog.close();
    });
    dialog.ProcessCommand();
    QVERIFY(wasRunning);
    QVERIFY(QFile::exists("out.bmp"));
    QVERIFY(!dialog.isVisible());
    QVERIFY(boxes->boxes.empty());
  }

  void aCloseHeldUntilAFailedSaveIsDroppedAndTheFailureShown() {
    // The output's folder goes away during the run, so the save fails.
    QVERIFY(QDir().mkdir("sub"));
    CTessarineDlg dialog;
    dialog.show();
    TypeLongSetUp(dialog, "sub/out.bmp");
    WhenComputing(dialog, [&] {
      QVERIFY(QDir("sub").removeRecursively());
      dialog.close();
    });
    dialog.ProcessCommand();
    QVERIFY(dialog.isVisible());
    QVERIFY2(dialog.ProcessMessage().contains("sub/out.bmp"), qPrintable(dialog.ProcessMessage()));
    QCOMPARE(boxes->boxes.size(), std::size_t{1});
    QCOMPARE(boxes->boxes[0].text, dialog.ProcessMessage());
    QTest::qWait(20);
    QVERIFY(dialog.isVisible());
  }

  void aboutBoxOpensFromF1() {
    CTessarineDlg dialog;
    dialog.show();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    QString title, version;
    QTimer::singleShot(50, [&] {
      auto* about = qobject_cast<QDialog*>(QApplication::activeModalWidget());
      if (about == nullptr) return;
      title = about->windowTitle();
      for (QLabel* label : about->findChildren<QLabel*>()) {
        if (label->text().startsWith("tessarine")) version = label->text();
      }
      about->accept();
    });
    QTest::keyClick(&dialog, Qt::Key_F1);
    QCOMPARE(title, QString("About tessarine"));
    QCOMPARE(version, QString("tessarine Version 1.0"));
    QVERIFY(dialog.isVisible());
  }

 private:
  std::unique_ptr<QTemporaryDir> folder;
  std::unique_ptr<BoxAnswerer> boxes;
};

QTEST_MAIN(DialogTest)
#include "dialog_test.moc"
