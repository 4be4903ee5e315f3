// Renders the dialog after a run of the shipped example to a PNG file, for the
// README and docs/dialog.md, and with a second name the window "Reconstruction" of that run:
// tessarine-screenshot DIALOG.png [RECONSTRUCTION.png], run in examples/.

#include <QApplication>
#include <QEventLoop>
#include <QLineEdit>
#include <QPixmap>
#include <cstdio>

#include "gui/reconstruction_dialog.h"
#include "gui/tessarine_dialog.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr,
                 "usage: tessarine-screenshot DIALOG.png [RECONSTRUCTION.png] (in the folder of the example)\n");
    return 2;
  }
  tessarine::CTessarineDlg dialog;
  dialog.show();
  using tessarine::Field;
  const struct {
    Field field;
    const char* text;
  } texts[] = {{Field::kFocus, "2500"},
               {Field::kLengthWave, "0.00066"},
               {Field::kBeta, "3"},
               {Field::kXMin, "-6.4"},
               {Field::kXMax, "6.4"},
               {Field::kYMin, "-6.4"},
               {Field::kYMax, "6.4"},
               {Field::kDelta, "0.025"},
               {Field::kSizePixels, "4"},
               {Field::kInputFile, "letter.bmp"},
               {Field::kOutputFile, "out/letter-hologram.bmp"}};
  for (const auto& t : texts) dialog.Edit(t.field)->setText(QString::fromLatin1(t.text));
  dialog.Options().mode = tessarine::SynthesisMode::Pixels;
  dialog.ProcessCommand();
  QApplication::processEvents();
  // The grab includes the canvas, which is a child drawn over the controls.
  const QPixmap picture = dialog.grab();
  if (!picture.save(QString::fromLocal8Bit(argv[1]))) {
    std::fprintf(stderr, "tessarine-screenshot: cannot write %s\n", argv[1]);
    return 1;
  }
  if (!dialog.ProcessMessage().isEmpty()) return 1;
  if (argc == 3) {
    dialog.ShowReconstruction();
    tessarine::CReconstructionDlg* window = dialog.ReconstructionDlg();
    // The worker reports through the event queue.
    while (window->IsComputing()) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    QApplication::processEvents();
    if (!window->grab().save(QString::fromLocal8Bit(argv[2]))) {
      std::fprintf(stderr, "tessarine-screenshot: cannot write %s\n", argv[2]);
      return 1;
    }
    if (window->Image().isNull()) {
      std::fprintf(stderr, "tessarine-screenshot: no reconstruction: %s\n", qPrintable(window->Message()));
      return 1;
    }
  }
  return 0;
}
