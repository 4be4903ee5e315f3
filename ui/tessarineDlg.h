#pragma once

// The main dialog, "create tessarine", and the About box. The dialog only reads
// its controls, hands the texts to the Process core and shows what comes back;
// the run itself executes on a worker thread while the dialog keeps painting.

#include <QDialog>
#include <QIcon>
#include <QImage>
#include <QMutex>
#include <array>
#include <atomic>
#include <memory>

#include "synthesis/drawing_surface.h"
#include "ui/fields.h"
#include "ui/process_command.h"

class QButtonGroup;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QWidget;

namespace tessarine {

// The program's icon in the sizes it ships, for every window of the program.
QIcon ApplicationIcon();

// A retained canvas over the dialog's controls: what a run draws (the preview,
// the ticks, the completion text) is kept in an image that every repaint draws
// again, instead of being lost to the next repaint. Runs draw from worker
// threads; the image is guarded, and the dialog is told to repaint on its own
// thread.
class CanvasSurface final : public DrawingSurface {
 public:
  CanvasSurface(QWidget* overlay, const QFont& font, const QColor& text, const QColor& background);

  void SetPixel(int x, int y, Colour colour) override;
  void DrawText(int x, int y, std::string_view text) override;

  // A copy of the canvas, for painting and for tests.
  QImage Image() const;

 private:
  void ScheduleRepaint();

  QWidget* overlay_;
  QFont font_;
  QColor text_, background_;
  mutable QMutex mutex_;
  QImage canvas_;
  std::atomic<bool> repaintPending_{false};
};

class CAboutDlg : public QDialog {
  Q_OBJECT

 public:
  explicit CAboutDlg(QWidget* parent = nullptr);
};

class CTessarineDlg : public QDialog {
  Q_OBJECT

 public:
  explicit CTessarineDlg(QWidget* parent = nullptr);
  ~CTessarineDlg() override;

  // One press of OK: reads the eleven fields, runs, shows the outcome. Never
  // closes the dialog.
  void ProcessCommand();

  // The OK command, whoever sends it.
  void accept() override;
  // Cancel, Escape and the close box: ends the dialog, after a run under way
  // has saved.
  void reject() override;

  // What a person sees, for tests and screenshots.
  QImage CanvasImage() const;
  QString ProcessMessage() const;
  QLineEdit* Edit(Field field) const { return edits_[static_cast<std::size_t>(field)]; }
  QRadioButton* ModeButton(SynthesisMode mode) const {
    return mode == SynthesisMode::Pixels ? pixelsButton_ : rectangleButton_;
  }
  QPushButton* OkButton() const { return okButton_; }
  QPushButton* CancelButton() const { return cancelButton_; }
  bool IsRunning() const { return running_; }
  ProcessOptions& Options() { return options_; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void ShowAbout();
  void StoreMode(SynthesisMode mode);
  void ShowMessage(const QString& message);
  FieldTexts ReadTexts() const;

  std::unique_ptr<FrontEndState> state_;
  ProcessOptions options_;
  QWidget* overlay_ = nullptr;
  std::unique_ptr<CanvasSurface> surface_;
  QLabel* message_ = nullptr;
  std::array<QLineEdit*, kFieldCount> edits_{};
  QRadioButton* pixelsButton_ = nullptr;
  QRadioButton* rectangleButton_ = nullptr;
  QPushButton* okButton_ = nullptr;
  QPushButton* cancelButton_ = nullptr;
  QGroupBox* processBox_ = nullptr;
  QButtonGroup* modeButtons_ = nullptr;
  bool running_ = false;
  bool closePending_ = false;
};

}  // namespace tessarine
