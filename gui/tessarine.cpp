// tessarine: the desktop program. One modal dialog; the program ends when it
// ends.

#include "gui/tessarine.h"

#include <signal.h>

#include <cstdio>
#include <new>

#include <QApplication>
#include <QIcon>

#include "gui/tessarine_dialog.h"
#include "tessarine_version.h"

namespace tessarine {

int CTessarineApp::Run(int argc, char** argv) {
  QApplication application(argc, argv);
  QApplication::setApplicationName("tessarine");
  QApplication::setApplicationDisplayName("tessarine");
  QApplication::setApplicationVersion(kVersion);
  QApplication::setWindowIcon(ApplicationIcon());

  CTessarineDlg dialog;
  dialog.exec();  // its result means nothing: Cancel is the only way out
  return 0;
}

}  // namespace tessarine

int main(int argc, char** argv) {
  // A save past `ulimit -f` then fails and is reported instead of ending the
  // program (see WriteFileAtomically).
  ::signal(SIGXFSZ, SIG_IGN);
  tessarine::CTessarineApp app;
  try {
    return app.Run(argc, argv);
  } catch (const std::bad_alloc&) {
    // A run that runs out of memory is refused inside the dialog; this is the
    // rest (the toolkit, a picture shown): a message and a failing status
    // rather than an abort. Nothing is written at this point that a run would
    // not have written whole.
    std::fputs("tessarine: not enough memory to go on\n", stderr);
    return 1;
  }
}
