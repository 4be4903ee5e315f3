#pragma once

// The main dialog, "create tessarine", and the About box. The dialog only reads
// its controls, hands the texts to the Process core and shows what comes back;
// the run itself executes on a worker thread while the dialog keeps painting.

#include <QDialog>
#include <QIcon>
#include <QImage>
#include <QMutex>
#include <QPointer>
#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/fields.h"
#include "app/process_command.h"
#include "app/reconstruction_image.h"
#include "synthesis/drawing_surface.h"

class QButtonGroup;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMessageBox;
class QPoint;
class QPushButton;
class QRadioButton;
class QWidget;

namespace tessarine {

class CReconstructionDlg;

// A name as the dialog's messages give it: whole, from the root. The dialog's
// names are relative to its working folder, which a user who started it from a
// menu never sees. Only "." and empty components are dropped, since ".." after
// a link leads elsewhere than the text says; an empty name stays empty.
std::string WholeFileName(const std::string& name);

// The name "Save set-up..." writes: `.toml` added to a name without an
// extension. A leading dot starts a hidden file's name, not an extension
// (".scene" becomes ".scene.toml"), and a name that ends in a dot has none
// yet ("scene." becomes "scene.toml"); a folder's name ("", ".", "..", or one
// ending in '/') is left for the write to refuse.
std::string SetupFileName(const std::string& name);

// The program's icon in the sizes it ships, for every window of the program.
QIcon ApplicationIcon();

// The font the layout was made for: 8 points at 96 dots per inch in a family
// narrow enough for every caption (`fonts-dejavu-extra`), else the next that
// is, else the platform's.
QFont DialogFont(const QWidget& widget);

// The whole factor by which a preview of `width` x `height` pixels is shrunk to
// fit the box "Your BMP file:": 1 for a picture that fits as it is.
int PreviewScale(int width, int height);

// A retained canvas over the dialog's controls: what a run draws (the preview,
// the ticks, the completion text) is kept in an image that every repaint draws
// again, instead of being lost to the next repaint. Runs draw from worker
// threads; the image is guarded, and the dialog is told to repaint on its own
// thread.
//
// Each preview starts a fresh canvas, so a run that goes ahead never shows the
// last run's bar, text or picture. A picture larger than the box is drawn
// scaled down by PreviewScale: each preview pixel is black when any object
// point falls in its block, and otherwise the colour of the block's top-left
// pixel.
class CanvasSurface final : public DrawingSurface {
 public:
  // `scaled` is called on the dialog's thread with each preview's factor.
  CanvasSurface(QWidget* overlay, const QFont& font, const QColor& text, const QColor& background,
                std::function<void(int)> scaled);

  void SetPixel(int x, int y, Colour colour) override;
  void DrawText(int x, int y, std::string_view text) override;
  void PreviewBegins(int width, int height) override;
  void PreviewEnds() override;

  // A copy of the canvas, for painting and for tests.
  QImage Image() const;

 private:
  void ScheduleRepaint();

  QWidget* overlay_;
  QFont font_;
  QColor text_, background_;
  std::function<void(int)> scaled_;
  mutable QMutex mutex_;
  QImage canvas_;
  bool previewing_ = false;
  int scale_ = 1;
  int scaledWidth_ = 0;
  std::vector<bool> blockHasObject_;  // per preview pixel while scaled
  std::atomic<bool> repaintPending_{false};
};

class CAboutDlg : public QDialog {
  Q_OBJECT

 public:
  explicit CAboutDlg(QWidget* parent = nullptr);
};

class RunInputGuard;

class CTessarineDlg : public QDialog {
  Q_OBJECT

 public:
  explicit CTessarineDlg(QWidget* parent = nullptr);
  ~CTessarineDlg() override;

  // One press of OK: reads the eleven fields, runs, shows the outcome. Never
  // closes the dialog, unless a close was asked for during the run.
  void ProcessCommand();

  // The OK command, whoever sends it.
  void accept() override;
  // Cancel, Escape and the close box: ends the dialog; during a run, asks
  // whether to stop it and close. A run that ends while the question is open
  // withdraws it: the dialog stays, with the run's outcome.
  void reject() override;

  // "Stop the run": the run under way ends between columns (or blocks of
  // them) and writes nothing; the dialog stays open. Nothing happens between
  // runs.
  void StopRun();

  // "Open set-up...": fills the nine numbers and the input name from a set-up
  // file and selects its model as a click on its button would (which stores
  // the mode file); the output stays as it is and nothing runs. The band says
  // what was read and which key the dialog does not use (template or size: it
  // always uses none.bmp); a file that cannot be read changes nothing and is
  // reported as a failure is.
  void OpenSetup(const std::string& fileName);
  // "Save set-up...": the nine numbers, the input name and the model a run
  // would use (the checked button, else what the mode file says), to
  // SetupFileName(fileName).
  void SaveSetup(const std::string& fileName);

  // "Reconstruction...": opens (or raises) the window that shows the last
  // successful run's hologram reconstructed at the focus; while it is open,
  // every successful run recomputes it. The dialog's own layout stays as it is.
  void ShowReconstruction();
  // That window, once it has been opened; a child of the dialog.
  CReconstructionDlg* ReconstructionDlg() const { return reconstruction_; }

  // What a person sees, for tests and screenshots.
  QImage CanvasImage() const;
  QString ProcessMessage() const;
  QString PreviewCaption() const;
  QLineEdit* Edit(Field field) const { return edits_[static_cast<std::size_t>(field)]; }
  QRadioButton* ModeButton(SynthesisMode mode) const {
    return mode == SynthesisMode::Pixels ? pixelsButton_ : rectangleButton_;
  }
  QPushButton* OkButton() const { return okButton_; }
  QPushButton* CancelButton() const { return cancelButton_; }
  bool IsRunning() const { return running_; }
  ProcessOptions& Options() { return options_; }

  // What the dialog says of a stop.
  static constexpr const char* kStopMenuText = "Stop the run";
  static constexpr const char* kStoppedText = "stopped";
  static constexpr const char* kStopAndCloseQuestion = "Stop the run and close? Nothing will be written.";
  static constexpr const char* kOpenSetupMenuText = "Open set-up...";
  static constexpr const char* kSaveSetupMenuText = "Save set-up...";
  static constexpr const char* kReconstructionMenuText = "Reconstruction...";

 protected:
  void closeEvent(QCloseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  friend class RunInputGuard;

  void ShowAbout();
  void ShowMenu(const QPoint& where);
  void ChooseSetupToOpen();
  void ChooseSetupToSave();
  void AskToStopAndClose();
  void StoreMode(SynthesisMode mode);
  void ShowMessage(const QString& message);
  void ShowFailure(const QString& message);
  // What a run that saved its hologram should add: its warnings, the first
  // in the band beside the completion text and all in its tooltip; a message
  // box too when `alarming` (a hologram of one colour, a grid of no samples).
  void ShowWarnings(const std::vector<std::string>& warnings, const std::optional<std::string>& alarming);
  void ShowPreviewScale(int scale);
  void KeepForReconstruction(SynthesisMode mode);
  FieldTexts ReadTexts() const;

  std::unique_ptr<ProcessState> state_;
  ProcessOptions options_;
  QWidget* overlay_ = nullptr;
  std::unique_ptr<CanvasSurface> surface_;
  QLabel* message_ = nullptr;
  std::array<QLineEdit*, kFieldCount> edits_{};
  QRadioButton* pixelsButton_ = nullptr;
  QRadioButton* rectangleButton_ = nullptr;
  QPushButton* okButton_ = nullptr;
  QPushButton* cancelButton_ = nullptr;
  QGroupBox* previewBox_ = nullptr;
  QGroupBox* processBox_ = nullptr;
  QButtonGroup* modeButtons_ = nullptr;
  CReconstructionDlg* reconstruction_ = nullptr;  // made when first opened
  // What the window reconstructs: the last successful run's hologram and
  // set-up, copied when the run ended, so that no worker reads the state
  // while the next run writes it.
  std::optional<FileReconstructionRequest> lastReconstruction_;
  bool running_ = false;
  std::atomic<bool> stop_{false};  // the running run's cancel flag
  bool stopRequested_ = false;  // "Stop the run" was chosen during this run
  bool closeAfterStop_ = false;  // and the dialog closes once it has stopped
  bool closeHeld_ = false;  // a close that waits for the run's outcome
  bool asking_ = false;  // the stop-and-close question is open
  bool runEnded_ = false;  // the worker is done, though the dialog may not have heard yet
  QPointer<QMessageBox> question_;  // the stop-and-close question while it is open
};

}  // namespace tessarine
