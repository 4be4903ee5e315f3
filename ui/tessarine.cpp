// tessarine: the desktop program. One modal dialog; the program ends when it
// ends.

#include "ui/tessarine.h"

#include <signal.h>

#include <QApplication>
#include <QIcon>

#include "tessarine_version.h"
#include "ui/tessarineDlg.h"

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
  return app.Run(argc, argv);
}
