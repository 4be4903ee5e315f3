#pragma once

// The window "Reconstruction": what the last run's hologram makes of light at
// the focus, shown beside the main dialog with millimetre axes. It is computed
// on a worker thread from a copy of the run's set-up taken when the run ended,
// so that neither the dialog nor the next run waits for it.

#include <QDialog>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <atomic>
#include <optional>
#include <thread>
#include <vector>

#include "app/reconstruction_image.h"

class QCheckBox;
class QLabel;
class QPainter;

namespace tessarine {

struct ReconstructionOutcome;

// The step between the ticks of an axis over [from, to]: 1, 2 or 5 times a
// power of ten, the smallest that puts at most `maxTicks` (at least 1) of its
// multiples in the range. 0 for a range that is empty or not finite.
double TickStep(double from, double to, int maxTicks);

// A tick's number as the axis shows it: as many decimals as the step has, and
// no "-0".
QString TickLabel(double value, double step);

// Where the window opens, its frame's top-left, given the screen's available
// geometry, the dialog's frame, the dialog's fields and buttons (everything but
// the preview box) and the window's frame size: beside the dialog (right,
// then left) where the screen has room, else below it, else above it, each
// moved along the dialog's edge into the screen; else at an edge of the screen
// where it covers no field (over the preview, which a run paints again);
// else, on a screen too small for it, at the screen's top-left, where its
// title bar can be reached.
QPoint ReconstructionWindowPlace(const QRect& screen, const QRect& dialogFrame, const QRect& fields,
                                 const QSize& windowFrame);

struct AxisTick {
  double mm = 0.0;  // where the tick stands in the image plane
  double at = 0.0;  // and in the view, in pixels: x for the bottom axis, y for the left one
  QString label;
};

// The image scaled to fit, aspect kept, with the x axis under it and the y
// axis on its left (y grows down, as the image's rows do), or a text in place
// of the image. A text given while an image is shown is laid over it, dimmed.
class ReconstructionView final : public QWidget {
 public:
  explicit ReconstructionView(QWidget* parent = nullptr);

  // `image` is M x M, the lattice's row 0 on top, covering `window`.
  void SetImage(const QImage& image, const ReconstructionWindow& window, std::vector<ObjectPosition> objects);
  // No image: only the text.
  void Clear(const QString& text);
  // A text over the image (empty: none).
  void SetText(const QString& text);
  void SetMarkersShown(bool shown);

  QImage Image() const { return image_; }
  QString Text() const { return text_; }
  // Where the image is drawn and the ticks stand, in the view's pixels; empty
  // without an image.
  QRect ImageRect() const { return Arrange().image; }
  std::vector<AxisTick> XTicks() const { return Arrange().x; }
  std::vector<AxisTick> YTicks() const { return Arrange().y; }

  QSize sizeHint() const override { return {480, 480}; }
  QSize minimumSizeHint() const override { return {160, 160}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  struct Arrangement {
    QRect image;
    std::vector<AxisTick> x, y;
    int yLabelsWidth = 0;
  };
  Arrangement Arrange() const;
  void PaintAxes(QPainter& painter, const Arrangement& arrangement) const;
  void PaintMarkers(QPainter& painter, const QRect& image) const;

  QImage image_;
  mutable QImage scaled_;  // image_ at the size last painted
  ReconstructionWindow window_;
  std::vector<ObjectPosition> objects_;
  QString text_;
  bool markersShown_ = false;
};

class CReconstructionDlg final : public QDialog {
  Q_OBJECT

 public:
  explicit CReconstructionDlg(QWidget* parent);
  // Stops a computation in flight and waits for its worker, which uses this
  // window's cancel flag.
  ~CReconstructionDlg() override;

  // Reconstructs the hologram the request names (its cancel flag is this
  // window's own). A computation still under way is of an older hologram: it
  // is cancelled, and this one starts once its worker has ended.
  void Reconstruct(FileReconstructionRequest request);
  // Says that no run has made a hologram yet.
  void ShowNoHologram();

  // Whether a computation is under way or waits for one to end.
  bool IsComputing() const { return busy_ || pending_.has_value(); }
  // What a person sees, for tests and screenshots: the M x M gray image (null
  // when none is shown), the text shown in its place or over it, the caption
  // line, the warnings.
  QImage Image() const;
  QString Message() const;
  QString Caption() const;
  QStringList Warnings() const { return warnings_; }
  ReconstructionView* View() const { return view_; }
  QCheckBox* MarkerBox() const { return markers_; }
  QCheckBox* ObjectWindowBox() const { return objectWindow_; }

  static constexpr const char* kTitle = "Reconstruction";
  static constexpr const char* kNoHologramText = "No hologram yet: press OK to compute one.";
  static constexpr const char* kComputingText = "Reconstructing...";
  static constexpr const char* kFailedText = "The reconstruction failed:";
  static constexpr const char* kMarkerText = "Mark the object points";
  static constexpr const char* kObjectWindowText = "Show the object's window only";

 protected:
  void hideEvent(QHideEvent* event) override;

 private:
  void Start(FileReconstructionRequest request);
  void Finished(const ReconstructionOutcome& outcome);
  void ShowWarnings(const QStringList& warnings);

  QLabel* caption_ = nullptr;
  ReconstructionView* view_ = nullptr;
  QLabel* warningText_ = nullptr;
  QCheckBox* markers_ = nullptr;
  QCheckBox* objectWindow_ = nullptr;  // ticked: the object's window (ObjectWindow), else the whole one
  QStringList warnings_;
  // The last hologram's request as given, computed again when the box changes.
  std::optional<FileReconstructionRequest> last_;

  std::thread worker_;
  std::atomic<bool> cancel_{false};  // the computation in flight is no longer wanted
  bool busy_ = false;  // a worker runs, or has ended and not yet reported
  std::optional<FileReconstructionRequest> pending_;  // waits for that worker to end
};

}  // namespace tessarine
