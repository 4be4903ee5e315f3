// Renders the dialog after a run of the shipped example to a PNG file, for the
// README: tessarine-screenshot OUTPUT.png, run in examples/.

#include <QApplication>
#include <QLineEdit>
#include <QPixmap>
#include <cstdio>

#include "ui/tessarineDlg.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: tessarine-screenshot OUTPUT.png (in the folder of the example)\n");
    return 2;
  }
  tessarine::CTessarineDlg dialog;
  dialog.show();
  const struct {
    int id;
    const char* text;
  } texts[] = {{1001, "2500"}, {1002, "0.00066"}, {1003, "3"},   {1004, "-6.4"},   {1005, "6.4"},
               {1006, "-6.4"}, {1007, "6.4"},     {1008, "0.025"}, {1010, "4"}, {1011, "letter.bmp"},
               {1012, "out/letter-hologram.bmp"}};
  for (const auto& t : texts) dialog.Field(t.id)->setText(QString::fromLatin1(t.text));
  dialog.Options().mode = tessarine::SynthesisMode::Pixels;
  dialog.ProcessCommand();
  QApplication::processEvents();
  // The grab includes the canvas, which is a child drawn over the controls.
  const QPixmap picture = dialog.grab();
  if (!picture.save(QString::fromLocal8Bit(argv[1]))) {
    std::fprintf(stderr, "tessarine-screenshot: cannot write %s\n", argv[1]);
    return 1;
  }
  return dialog.ProcessMessage().isEmpty() ? 0 : 1;
}
