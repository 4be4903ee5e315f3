#include "gui/reconstruction_dialog.h"

#include <QCheckBox>
#include <QFontMetrics>
#include <QHideEvent>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <system_error>
#include <utility>

#include "gui/tessarine_dialog.h"

namespace tessarine {

// What a worker hands back to the window: everything the window shows, made
// off the window's thread, so that the window only swaps it in.
struct ReconstructionOutcome {
  QImage image;  // M x M gray, the lattice's row 0 on top
  ReconstructionLattice lattice;
  DisplayOptions display;
  std::vector<ObjectPosition> objects;
  QStringList warnings;
  QString error;  // set: nothing else is
};

namespace {

constexpr int kPad = 6;  // pixels around the view's contents
constexpr int kTickLength = 5;
constexpr int kGap = 3;  // between a tick and its number, and the numbers and the axis's title
constexpr int kMaxTicks = 10;
constexpr double kMarkerRadius = 3.5;

// Ticks at the step's multiples in [from, to], placed along `length` pixels
// from `start`. A little slack keeps a tick that stands on an edge, which
// the division may put a rounding error outside.
std::vector<AxisTick> TicksOver(double from, double to, double step, double start, double length) {
  std::vector<AxisTick> ticks;
  if (!(step > 0.0)) return ticks;
  const double slack = 1e-9;
  const auto first = static_cast<long long>(std::ceil(from / step - slack));
  const auto last = static_cast<long long>(std::floor(to / step + slack));
  for (long long i = first; i <= last; ++i) {
    const double mm = static_cast<double>(i) * step;
    ticks.push_back({mm, start + (mm - from) / (to - from) * length, TickLabel(mm, step)});
  }
  return ticks;
}

// The image shrunk to `side` x `side`: each shown pixel the brightest of the
// lattice pixels it covers. An average would dim a focused spot of a pixel or
// two to the gray of the dark around it, and skipping pixels would lose it.
QImage ShrunkToBrightest(const QImage& image, int side) {
  const int m = image.width();
  QImage shrunk(side, side, QImage::Format_Grayscale8);
  if (shrunk.isNull()) return shrunk;
  std::vector<int> first(static_cast<std::size_t>(side) + 1);
  for (int d = 0; d <= side; ++d) first[d] = static_cast<int>(static_cast<long long>(d) * m / side);
  std::vector<std::uint8_t> columns(static_cast<std::size_t>(m));
  for (int dy = 0; dy < side; ++dy) {
    std::fill(columns.begin(), columns.end(), std::uint8_t{0});
    for (int y = first[dy]; y < std::max(first[dy + 1], first[dy] + 1); ++y) {
      const uchar* row = image.constScanLine(y);
      for (int x = 0; x < m; ++x) columns[x] = std::max(columns[x], row[x]);
    }
    uchar* out = shrunk.scanLine(dy);
    for (int dx = 0; dx < side; ++dx) {
      const auto from = columns.begin() + first[dx];
      out[dx] = *std::max_element(from, columns.begin() + std::max(first[dx + 1], first[dx] + 1));
    }
  }
  return shrunk;
}

int WidestLabel(const std::vector<AxisTick>& ticks, const QFontMetrics& metrics) {
  int widest = 0;
  for (const AxisTick& tick : ticks) widest = std::max(widest, metrics.horizontalAdvance(tick.label));
  return widest;
}

QString CaptionOf(const ReconstructionLattice& lattice, const DisplayOptions& display) {
  QString mapping = QString::fromLatin1(DisplayMappingName(display.mapping)) + QStringLiteral(" display");
  if (display.mapping == DisplayMapping::kLog) mapping += QStringLiteral(", %1 dB").arg(display.range);
  return QStringLiteral("z = %1 mm, %2 x %2, pitch %3 mm, %4")
      .arg(QString::number(lattice.distance, 'g', 6), QString::number(lattice.size),
           QString::number(lattice.pitch, 'g', 3), mapping);
}

// Runs on the worker: reads, reconstructs, and makes the image the view
// paints. Nothing here may throw past the thread.
ReconstructionOutcome Compute(FileReconstructionRequest& request) {
  ReconstructionOutcome outcome;
  try {
    Result<FileReconstruction> made = ReconstructHologramFile(request);
    if (!made.ok()) {
      outcome.error = QString::fromLocal8Bit(made.error.c_str());
      return outcome;
    }
    const Picture& picture = made.value.picture;
    const std::int32_t m = picture.width();
    QImage image(m, m, QImage::Format_Grayscale8);
    if (image.isNull()) throw std::bad_alloc();  // QImage says so by being null
    // The picture keeps its bottom row at y = 0; the image's top row is the
    // lattice's row 0, the picture's row m - 1.
    for (std::int32_t n = 0; n < m; ++n) {
      std::memcpy(image.scanLine(n), picture.row(m - 1 - n).data(), static_cast<std::size_t>(m));
    }
    outcome.image = std::move(image);
    outcome.lattice = made.value.reconstruction;
    outcome.display = request.display;
    outcome.objects = std::move(request.objects);
    for (const std::string& warning : made.value.warnings) outcome.warnings << QString::fromLocal8Bit(warning.c_str());
  } catch (const std::bad_alloc&) {
    outcome = {};
    outcome.error = QStringLiteral("not enough memory for the reconstruction (it takes 24 M^2 bytes for M x M)");
  } catch (const std::exception& failure) {
    outcome = {};
    outcome.error = QString::fromLocal8Bit(failure.what());
  }
  return outcome;
}

}  // namespace

double TickStep(double from, double to, int maxTicks) {
  const double span = to - from;
  if (!(span > 0.0) || !std::isfinite(span)) return 0.0;
  maxTicks = std::max(maxTicks, 1);
  // Multiples of a step s in the range number at least span / s - 1, so no
  // step below span / (maxTicks + 1) can do; start a decade under it.
  double decade = std::pow(10.0, std::floor(std::log10(span / (maxTicks + 1))) - 1.0);
  if (!(decade > 0.0) || !std::isfinite(decade)) return 0.0;  // a span near the doubles' ends
  for (;;) {
    for (const double factor : {1.0, 2.0, 5.0}) {
      const double step = factor * decade;
      const double slack = 1e-9;
      const double count = std::floor(to / step + slack) - std::ceil(from / step - slack) + 1.0;
      if (count <= maxTicks) return step;
    }
    decade *= 10.0;
  }
}

QPoint ReconstructionWindowPlace(const QRect& screen, const QRect& dialogFrame, const QRect& fields,
                                 const QSize& windowFrame) {
  constexpr int kGap = 8;
  const int w = windowFrame.width(), h = windowFrame.height();
  // Along an edge, as far as the screen lets it stay whole.
  const auto fitX = [&](int x) { return std::max(screen.left(), std::min(x, screen.right() + 1 - w)); };
  const auto fitY = [&](int y) { return std::max(screen.top(), std::min(y, screen.bottom() + 1 - h)); };
  const int top = fitY(dialogFrame.top()), left = fitX(dialogFrame.left());
  const QPoint clear[] = {
      {dialogFrame.right() + 1 + kGap, top},  // right of the dialog
      {dialogFrame.left() - kGap - w, top},  // left of it
      {left, dialogFrame.bottom() + 1 + kGap},  // below
      {left, dialogFrame.top() - kGap - h},  // above
  };
  for (const QPoint& at : clear) {
    if (screen.contains(QRect(at, windowFrame))) return at;
  }
  const QPoint edges[] = {
      {screen.right() + 1 - w, top},
      {screen.left(), top},
      {left, screen.bottom() + 1 - h},
      {left, screen.top()},
  };
  for (const QPoint& at : edges) {
    const QRect place(at, windowFrame);
    if (screen.contains(place) && !place.intersects(fields)) return at;
  }
  return screen.topLeft();
}

QString TickLabel(double value, double step) {
  // The decimals of the step (0.05 has two; 2 and 20 none); every multiple
  // has no more.
  int decimals = 0;
  for (double scaled = step; decimals < 12 && std::abs(scaled - std::round(scaled)) > 1e-6 * scaled; scaled *= 10.0) {
    ++decimals;
  }
  if (std::abs(value) < 1e-6 * step) value = 0.0;  // no "-0.0" for a product that rounded below zero
  return QString::number(value, 'f', decimals);
}

ReconstructionView::ReconstructionView(QWidget* parent) : QWidget(parent) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void ReconstructionView::SetImage(const QImage& image, const ReconstructionWindow& window,
                                  std::vector<ObjectPosition> objects) {
  image_ = image;
  scaled_ = QImage();
  window_ = window;
  objects_ = std::move(objects);
  text_.clear();
  update();
}

void ReconstructionView::Clear(const QString& text) {
  image_ = QImage();
  scaled_ = QImage();
  objects_.clear();
  text_ = text;
  update();
}

void ReconstructionView::SetText(const QString& text) {
  text_ = text;
  update();
}

void ReconstructionView::SetMarkersShown(bool shown) {
  markersShown_ = shown;
  update();
}

// The image as large as the view allows once the axes have their room: the
// numbers' width depends on the ticks, and the ticks on the room, so the room
// is taken again until the numbers fit it.
ReconstructionView::Arrangement ReconstructionView::Arrange() const {
  Arrangement arrangement;
  if (image_.isNull()) return arrangement;
  const QFontMetrics metrics(font());
  const int lineHeight = metrics.height();
  const double span = window_.right - window_.left;
  int yLabels = 0, xLabelOverhang = 0;
  for (int pass = 0; pass < 4; ++pass) {
    // Left: the title turned on its side, the numbers, the ticks. Below: the
    // ticks, the numbers, the title. The top and the right leave room for the
    // half of the first y number and of the last x number that stands out.
    const int left = kPad + lineHeight + kGap + yLabels + kGap + kTickLength;
    const int right = kPad + xLabelOverhang;
    const int top = kPad + (lineHeight + 1) / 2;
    const int bottom = kTickLength + kGap + lineHeight + kGap + lineHeight + kPad;
    const int roomX = width() - left - right, roomY = height() - top - bottom;
    const int side = std::max(1, std::min(roomX, roomY));
    const QRect image(left + std::max(0, roomX - side) / 2, top + std::max(0, roomY - side) / 2, side, side);
    arrangement.image = image;
    // As many ticks as leave the numbers under the image a line's height
    // apart; the y axis, square to it, takes the same step.
    double step = 0.0;
    for (int maxTicks = kMaxTicks; maxTicks >= 1; --maxTicks) {
      step = TickStep(window_.left, window_.right, maxTicks);
      arrangement.x = TicksOver(window_.left, window_.right, step, image.left(), side);
      if (step / span * side >= WidestLabel(arrangement.x, metrics) + lineHeight) break;
    }
    arrangement.y = TicksOver(window_.top, window_.bottom, step, image.top(), side);
    const int neededY = WidestLabel(arrangement.y, metrics);
    const int neededX = arrangement.x.empty()
        ? 0
        : std::max(0,
                   metrics.horizontalAdvance(arrangement.x.back().label) / 2 + 1 -
                       (image.left() + side - static_cast<int>(arrangement.x.back().at)));
    if (neededY <= yLabels && neededX <= xLabelOverhang) break;
    yLabels = std::max(yLabels, neededY);
    xLabelOverhang = std::max(xLabelOverhang, neededX);
  }
  arrangement.yLabelsWidth = yLabels;
  return arrangement;
}

void ReconstructionView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QColor text = palette().color(QPalette::WindowText);
  if (image_.isNull()) {
    painter.setPen(text);
    painter.drawText(rect().adjusted(4 * kPad, 4 * kPad, -4 * kPad, -4 * kPad), Qt::AlignCenter | Qt::TextWordWrap,
                     text_);
    return;
  }
  const Arrangement arrangement = Arrange();
  const QRect& image = arrangement.image;
  if (scaled_.size() != image.size()) {
    // Grown by repeating pixels, which shows the lattice as it is.
    scaled_ = image.width() < image_.width()
        ? ShrunkToBrightest(image_, image.width())
        : image_.scaled(image.size(), Qt::IgnoreAspectRatio, Qt::FastTransformation);
  }
  painter.drawImage(image.topLeft(), scaled_);
  PaintAxes(painter, arrangement);
  if (markersShown_) PaintMarkers(painter, image);
  if (!text_.isEmpty()) {
    // An image being replaced: dimmed, with what is going on over it.
    QColor veil = palette().color(QPalette::Window);
    veil.setAlpha(180);
    painter.fillRect(image, veil);
    painter.setPen(text);
    painter.drawText(image.adjusted(kPad, kPad, -kPad, -kPad), Qt::AlignCenter | Qt::TextWordWrap, text_);
  }
}

void ReconstructionView::PaintAxes(QPainter& painter, const Arrangement& arrangement) const {
  const QRect& image = arrangement.image;
  const QFontMetrics metrics(font());
  const int lineHeight = metrics.height();
  painter.setPen(palette().color(QPalette::WindowText));
  // The frame just outside the image, so that it hides no pixel.
  painter.drawRect(image.adjusted(-1, -1, 0, 0));
  const int below = image.top() + image.height();  // the first row under the image
  for (const AxisTick& tick : arrangement.x) {
    const int x = std::min(static_cast<int>(std::floor(tick.at)), image.left() + image.width() - 1);
    painter.drawLine(x, below, x, below + kTickLength - 1);
    const int width = metrics.horizontalAdvance(tick.label);
    painter.drawText(QRect(x - width / 2 - 1, below + kTickLength + kGap, width + 2, lineHeight), Qt::AlignCenter,
                     tick.label);
  }
  const int beside = image.left() - 1;  // the frame's column
  for (const AxisTick& tick : arrangement.y) {
    const int y = std::min(static_cast<int>(std::floor(tick.at)), image.top() + image.height() - 1);
    painter.drawLine(beside - kTickLength, y, beside - 1, y);
    const int right = beside - kTickLength - kGap;
    painter.drawText(QRect(right - arrangement.yLabelsWidth, y - lineHeight / 2, arrangement.yLabelsWidth, lineHeight),
                     Qt::AlignRight | Qt::AlignVCenter, tick.label);
  }
  painter.drawText(QRect(image.left(), below + kTickLength + kGap + lineHeight + kGap, image.width(), lineHeight),
                   Qt::AlignHCenter | Qt::AlignTop, QStringLiteral("x, mm"));
  // The y title reads upwards, centred beside the numbers.
  painter.save();
  painter.translate(beside - kTickLength - kGap - arrangement.yLabelsWidth - kGap - lineHeight / 2.0,
                    image.top() + image.height() / 2.0);
  painter.rotate(-90.0);
  painter.drawText(QRectF(-image.height() / 2.0, -lineHeight / 2.0, image.height(), lineHeight), Qt::AlignCenter,
                   QStringLiteral("y, mm"));
  painter.restore();
}

void ReconstructionView::PaintMarkers(QPainter& painter, const QRect& image) const {
  painter.save();
  painter.setClipRect(image);
  painter.setRenderHint(QPainter::Antialiasing);
  // Thin and a little transparent: where the points lie close, as in a
  // letter, the image still shows through.
  painter.setPen(QPen(QColor(255, 48, 48, 210), 1.0));
  painter.setBrush(Qt::NoBrush);
  const double width = window_.right - window_.left, height = window_.bottom - window_.top;
  for (const ObjectPosition& p : objects_) {
    // Points outside the window appear wrapped into it; the warning says so,
    // and a marker at the edge would only mislead.
    if (!(p.x >= window_.left && p.x < window_.right && p.y >= window_.top && p.y < window_.bottom)) continue;
    const QPointF at(image.left() + (p.x - window_.left) / width * image.width(),
                     image.top() + (p.y - window_.top) / height * image.height());
    painter.drawEllipse(at, kMarkerRadius, kMarkerRadius);
  }
  painter.restore();
}

CReconstructionDlg::CReconstructionDlg(QWidget* parent) : QDialog(parent) {
  // A window of its own beside the dialog, with the usual frame: it can be
  // sized, moved away and closed while the dialog goes on.
  setWindowFlags(Qt::Window);
  setWindowTitle(QString::fromLatin1(kTitle));
  setWindowIcon(ApplicationIcon());

  auto* layout = new QVBoxLayout(this);
  caption_ = new QLabel(this);
  caption_->setTextFormat(Qt::PlainText);
  caption_->setAlignment(Qt::AlignHCenter);
  caption_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  view_ = new ReconstructionView(this);
  warningText_ = new QLabel(this);
  warningText_->setTextFormat(Qt::PlainText);
  warningText_->setWordWrap(true);
  warningText_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  QPalette warningPalette = warningText_->palette();
  warningPalette.setColor(QPalette::WindowText, QColor(150, 60, 0));
  warningText_->setPalette(warningPalette);
  warningText_->hide();
  markers_ = new QCheckBox(QString::fromLatin1(kMarkerText), this);
  connect(markers_, &QCheckBox::toggled, view_, &ReconstructionView::SetMarkersShown);
  objectWindow_ = new QCheckBox(QString::fromLatin1(kObjectWindowText), this);
  connect(objectWindow_, &QCheckBox::toggled, this, [this] {
    if (last_) Reconstruct(*last_);
  });
  layout->addWidget(caption_);
  layout->addWidget(view_, 1);
  layout->addWidget(warningText_);
  layout->addWidget(markers_);
  layout->addWidget(objectWindow_);
  resize(560, 600);
  ShowNoHologram();
}

CReconstructionDlg::~CReconstructionDlg() {
  cancel_ = true;
  if (worker_.joinable()) worker_.join();
}

QImage CReconstructionDlg::Image() const { return view_->Image(); }
QString CReconstructionDlg::Message() const { return view_->Text(); }
QString CReconstructionDlg::Caption() const { return caption_->text(); }

void CReconstructionDlg::ShowNoHologram() {
  if (busy_) cancel_ = true;
  pending_.reset();
  last_.reset();
  caption_->clear();
  ShowWarnings({});
  view_->Clear(QString::fromLatin1(kNoHologramText));
}

void CReconstructionDlg::Reconstruct(FileReconstructionRequest request) {
  last_ = request;
  request.objectWindow = objectWindow_->isChecked();
  request.options.cancel = &cancel_;
  view_->SetText(QString::fromLatin1(kComputingText));
  if (busy_) {
    // Only one worker at a time: they would share the flag, and the machine.
    cancel_ = true;
    pending_ = std::move(request);
    return;
  }
  Start(std::move(request));
}

void CReconstructionDlg::Start(FileReconstructionRequest request) {
  cancel_ = false;
  busy_ = true;
  try {
    // The worker owns its request and uses nothing of the window but the
    // cancel flag; the window outlives it, as its destructor joins it. Its
    // report is queued to the window's thread, where a window destroyed
    // meanwhile has dropped it with its other posted events.
    worker_ = std::thread([this, request = std::move(request)]() mutable {
      auto outcome = std::make_shared<const ReconstructionOutcome>(Compute(request));
      QMetaObject::invokeMethod(
          this, [this, outcome] { Finished(*outcome); }, Qt::QueuedConnection);
    });
  } catch (const std::system_error& failure) {
    busy_ = false;
    ReconstructionOutcome outcome;
    outcome.error = QString::fromLocal8Bit(failure.what());
    Finished(outcome);
  }
}

void CReconstructionDlg::Finished(const ReconstructionOutcome& outcome) {
  if (worker_.joinable()) worker_.join();  // it has reported: it is ending
  busy_ = false;
  if (pending_) {
    FileReconstructionRequest next = std::move(*pending_);
    pending_.reset();
    Start(std::move(next));
    return;
  }
  if (cancel_) {
    // Closed meanwhile, or told that there is no hologram: opening the window
    // again computes afresh.
    if (view_->Text() == QLatin1String(kComputingText)) view_->SetText(QString());
    return;
  }
  if (!outcome.error.isEmpty()) {
    caption_->clear();
    ShowWarnings({});
    view_->Clear(QString::fromLatin1(kFailedText) + QLatin1Char('\n') + outcome.error);
    return;
  }
  caption_->setText(CaptionOf(outcome.lattice, outcome.display));
  ShowWarnings(outcome.warnings);
  view_->SetImage(outcome.image, WindowOf(outcome.lattice), outcome.objects);
}

void CReconstructionDlg::ShowWarnings(const QStringList& warnings) {
  warnings_ = warnings;
  QStringList lines;
  for (const QString& warning : warnings) lines << QStringLiteral("Warning: ") + warning;
  warningText_->setText(lines.join(QLatin1Char('\n')));
  warningText_->setVisible(!warnings.isEmpty());
}

void CReconstructionDlg::hideEvent(QHideEvent* event) {
  // Closed (not minimised): what is being computed would be shown to no one.
  if (!event->spontaneous()) {
    pending_.reset();
    if (busy_) cancel_ = true;
  }
  QDialog::hideEvent(event);
}

}  // namespace tessarine
