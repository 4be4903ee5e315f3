// The dialog as a person meets it, on Qt's offscreen platform: its controls and
// their order, Enter, a whole run seen on the canvas, the radio buttons and the
// mode file, errors shown in the dialog, Escape, and a close request during a
// run. Every test works in a fresh working directory, because the dialog reads
// and writes init.dat there.

#include <QApplication>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "resources/dialog_template.h"
#include "tests/bmp_fixture.h"
#include "ui/tessarineDlg.h"

using tessarine::CTessarineDlg;
using tessarine::Field;
using tessarine::SynthesisMode;

namespace {

std::vector<std::uint8_t> Bytes(const QString& path) {
  std::ifstream in(path.toStdString(), std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void Write(const QString& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path.toStdString(), std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The built-in set-up as texts: a 10 x 10 grid, ten ticks.
void TypeBuiltInSetUp(CTessarineDlg& dialog, const char* input, const char* output) {
  const struct {
    Field field;
    const char* text;
  } texts[] = {{Field::kFocus, "2500"}, {Field::kLengthWave, "0.00066"}, {Field::kBeta, "3"},
               {Field::kXMin, "1"},     {Field::kXMax, "2"},             {Field::kYMin, "1"},
               {Field::kYMax, "2"},     {Field::kDelta, "0.1"},          {Field::kSizePixels, "0.333"},
               {Field::kInputFile, input}, {Field::kOutputFile, output}};
  for (const auto& t : texts) dialog.Edit(t.field)->setText(QString::fromLatin1(t.text));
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
  }

  void cleanup() {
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
      if (w != nullptr && (qobject_cast<QPushButton*>(w) || qobject_cast<QLineEdit*>(w) ||
                           qobject_cast<QRadioButton*>(w) || qobject_cast<QGroupBox*>(w) ||
                           (qobject_cast<QLabel*>(w) && !qobject_cast<QLabel*>(w)->text().isEmpty()))) {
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
    const QStringList captions = {"Focus, mm", "Length wave, mm", "Beta, (2..Pi) Recommended Beta=3",
                                  "XMIN, mm", "XMAX, mm", "YMIN, mm", "YMAX, mm", "Delta diskretization, mm",
                                  "Size Pixels, dolya mm, ex 0.5mm=2", "Input BMP", "Output BMP"};
    QStringList shown;
    for (QLabel* label : dialog.findChildren<QLabel*>()) shown << label->text();
    for (const QString& caption : captions) QVERIFY2(shown.contains(caption), qPrintable(caption));
    QVERIFY(!dialog.ModeButton(SynthesisMode::Pixels)->isChecked());
    QVERIFY(!dialog.ModeButton(SynthesisMode::Rectangle)->isChecked());
    QVERIFY(dialog.OkButton()->isDefault());
  }

  void focusStartsOnOkAndTabSkipsTheRadioButtons() {
    CTessarineDlg dialog;
    dialog.show();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(dialog.OkButton()));
    const std::vector<QWidget*> expected = {
        dialog.CancelButton(),   dialog.Edit(Field::kFocus), dialog.Edit(Field::kLengthWave), dialog.Edit(Field::kBeta), dialog.Edit(Field::kXMin),
        dialog.Edit(Field::kXMax), dialog.Edit(Field::kYMin), dialog.Edit(Field::kYMax), dialog.Edit(Field::kDelta), dialog.Edit(Field::kSizePixels),
        dialog.Edit(Field::kInputFile), dialog.Edit(Field::kOutputFile), dialog.OkButton()};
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
  }

  void aRefusedOutputIsShownAndClaimsNoCompletion() {
    QVERIFY(QDir().mkdir("taken.bmp"));
    CTessarineDlg dialog;
    dialog.show();
    TypeBuiltInSetUp(dialog, "in.bmp", "taken.bmp");
    dialog.ProcessCommand();
    QVERIFY2(dialog.ProcessMessage().contains("\"taken.bmp\": is a directory"), qPrintable(dialog.ProcessMessage()));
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
    QVERIFY2(dialog.ProcessMessage().contains("is the input picture"), qPrintable(dialog.ProcessMessage()));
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
    QVERIFY2(dialog.ProcessMessage().startsWith("mode file \"init.dat\""), qPrintable(dialog.ProcessMessage()));
  }

  void anErrorIsShownAndNothingWritten() {
    CTessarineDlg dialog;
    dialog.show();
    TypeBuiltInSetUp(dialog, "missing.bmp", "out.bmp");
    QTest::mouseClick(dialog.OkButton(), Qt::LeftButton);
    QVERIFY(dialog.ProcessMessage().contains("\"missing.bmp\": cannot be opened"));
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
    // A run long enough to be under way when the close request comes: the
    // reference engine on a 1000 x 1000 grid, some 80 ms or more.
    CTessarineDlg dialog;
    dialog.Options().engine = tessarine::Engine::kReference;
    dialog.show();
    TypeBuiltInSetUp(dialog, "in.bmp", "out.bmp");
    dialog.Edit(Field::kXMax)->setText("11");
    dialog.Edit(Field::kYMax)->setText("11");
    dialog.Edit(Field::kDelta)->setText("0.01");
    bool wasRunning = false;
    QTimer::singleShot(20, &dialog, [&] {
      wasRunning = dialog.IsRunning();
      dialog.close();
    });
    dialog.ProcessCommand();
    QVERIFY(wasRunning);
    QVERIFY(QFile::exists("out.bmp"));
    QVERIFY(!dialog.isVisible());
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
};

QTEST_MAIN(DialogTest)
#include "dialog_test.moc"
