#include "gui/tessarine_dialog.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QEventLoop>
#include <QFileInfo>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QString>
#include <algorithm>
#include <filesystem>
#include <new>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "app/setup_file.h"
#include "app/synthesis_mode.h"
#include "gui/reconstruction_dialog.h"
#include "gui/resources/dialog_template.h"
#include "synthesis/picture_file.h"
#include "synthesis/quoted.h"
#include "synthesis/reconstruct/reconstruction.h"

namespace tessarine {

namespace {

using dialog::ControlKind;
using dialog::ControlLayout;
using dialog::PixelsX;
using dialog::PixelsY;

QRect PixelRect(const ControlLayout& c) {
  const int left = PixelsX(c.x), top = PixelsY(c.y);
  return QRect(left, top, PixelsX(c.x + c.width) - left, PixelsY(c.y + c.height) - top);
}

// Draws the canvas over the controls and lets every mouse event through.
class CanvasOverlay final : public QWidget {
 public:
  explicit CanvasOverlay(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
  }
  void SetSurface(const CanvasSurface* surface) { surface_ = surface; }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (surface_ == nullptr) return;
    QPainter painter(this);
    painter.drawImage(0, 0, surface_->Image());
  }

 private:
  const CanvasSurface* surface_ = nullptr;
};

// The edit of the field whose control this is.
const FieldInfo* FieldWithControl(int id) {
  for (const dialog::FieldControl& row : dialog::kFieldControls) {
    if (row.edit == id) return &InfoOf(row.field);
  }
  return nullptr;
}

// Fixed size, a title and a close box; no minimise, maximise or sizing border.
void FixWindow(QDialog* dialog, int widthUnits, int heightUnits, const char* title) {
  dialog->setFont(DialogFont(*dialog));
  dialog->setWindowTitle(QString::fromLatin1(title));
  dialog->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                         Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
  dialog->setFixedSize(PixelsX(widthUnits), PixelsY(heightUnits));
  dialog->setSizeGripEnabled(false);
}

// The keysym X11 gives Ctrl+Pause (Break), for which Qt has no key of its own.
constexpr quint32 kX11BreakKeysym = 0xff6b;

// Keys that stop a run: Ctrl+Break as X11 sends it (key 0, keysym Break), as
// Windows sends it (the Cancel key), or as Ctrl+Pause where Pause comes through.
bool IsStopKey(const QKeyEvent& key) {
  const bool control = (key.modifiers() & Qt::ControlModifier) != 0;
  return key.key() == Qt::Key_Cancel || (control && key.key() == Qt::Key_Pause) ||
      (control && key.nativeVirtualKey() == kX11BreakKeysym);
}

bool IsEscape(const QKeyEvent& key) { return key.key() == Qt::Key_Escape && key.modifiers() == Qt::NoModifier; }

// The band of "Process...", where the ticks and the completion text are drawn.
const QRect kMessageBand(PixelsX(10), 262, PixelsX(7 + 143) - PixelsX(10) - 2, 20);
// As the reconstruction window says its warnings.
const QColor kWarningColour(150, 60, 0);

// What the dialog adds to a refused template: which file it wants there, and
// what that file must be, since the dialog has no field for it.
std::string TemplateHint(const std::string& templateFileName) {
  const std::size_t slash = templateFileName.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string(".") : templateFileName.substr(0, slash);
  const std::string leaf = slash == std::string::npos ? templateFileName : templateFileName.substr(slash + 1);
  std::error_code error;
  const bool working = folder == std::filesystem::current_path(error).string();
  return "; the dialog's template is " + leaf + (working ? " in its working folder " : " in the folder ") +
      Quoted(folder.empty() ? std::string("/") : folder) +
      ": a BMP or PNG picture whose size, depth and palette the hologram takes";
}

// The colours of the hologram the run wrote, read back from its file: none
// when the run saved nothing or wrote no sample, or the file cannot be read
// back (it may have been replaced already). On the worker: the file may be
// large.
std::optional<PlateColours> WrittenColours(const ProcessResult& result, const std::string& fileName) {
  if (!result.ok() || result.summary.samplesWritten == 0) return std::nullopt;
  try {
    const Result<Picture> written = ReadPictureFile(fileName);
    if (!written.ok()) return std::nullopt;
    return CountPlateColours(written.value, GridPlan{result.summary.columns, result.summary.rows});
  } catch (const std::bad_alloc&) {
    return std::nullopt;  // nothing to say is better than a run that seems to fail
  }
}

// What deserves a message box after a saved run: a hologram of one colour,
// which holds no image, or a grid of no samples, which leaves the template as
// it was.
std::optional<std::string> OneColourOrEmpty(const RunSummary& summary, const std::optional<PlateColours>& colours,
                                            const SynthesisParameters& setup, const std::string& hologram) {
  if (summary.columns == 0 || summary.rows == 0) {
    const GridNames names = GridNamesFor(FieldNaming::kCaption);
    const bool columns = summary.columns == 0;
    return "the grid has no samples: " + (columns ? names.xMin : names.yMin) + " = " +
        FormatNumber(columns ? setup.xMin : setup.yMin) + " is not below " + (columns ? names.xMax : names.yMax) +
        " = " + FormatNumber(columns ? setup.xMax : setup.yMax) + ", so the hologram " + Quoted(hologram) +
        " is the template unchanged";
  }
  if (!colours || colours->samples() == 0 || (colours->white != 0 && colours->white != colours->samples())) {
    return std::nullopt;
  }
  const char* colour = colours->white == 0 ? "black" : "white";
  const std::string samples = colours->samples() == 1
      ? std::string("its 1 sample on the grid is ") + colour
      : "its " + std::to_string(colours->samples()) + " samples on the grid are all " + colour;
  return "the hologram " + Quoted(hologram) + ": " + samples + ", so it holds no image of the picture";
}

}  // namespace

// While a run goes on, the dialog's own event loop keeps the canvas painting,
// and the input a user gives the dialog is held and handed on, in order, once
// the run is over: typing, clicks on OK or the radio buttons, Enter. Only what
// controls the run itself is acted on at once: the context menu (with "Stop
// the run"), Ctrl+Break, and Cancel, Escape and the close box, which ask
// whether to stop and close. Other windows (the question, the About box, a
// menu) are not held.
class RunInputGuard final : public QObject {
 public:
  explicit RunInputGuard(CTessarineDlg& dialog) : dialog_(dialog) { qApp->installEventFilter(this); }
  ~RunInputGuard() override { qApp->removeEventFilter(this); }

  // Hands the held input on, to be handled after the run as if just given.
  void Release() {
    qApp->removeEventFilter(this);
    for (auto& [receiver, event] : held_) {
      if (receiver != nullptr) QCoreApplication::postEvent(receiver, event.release());
    }
    held_.clear();
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // Window-level events become widget events, which come here in turn.
    auto* widget = qobject_cast<QWidget*>(watched);
    if (widget == nullptr || widget->window() != &dialog_) return false;
    switch (event->type()) {
      case QEvent::ContextMenu:
        dialog_.ShowMenu(static_cast<QContextMenuEvent*>(event)->globalPos());
        return true;
      case QEvent::KeyPress:
      case QEvent::KeyRelease: {
        const auto& key = *static_cast<QKeyEvent*>(event);
        if (IsStopKey(key) || IsEscape(key)) {
          if (event->type() == QEvent::KeyPress && !key.isAutoRepeat()) {
            if (IsStopKey(key)) {
              dialog_.StopRun();
            } else {
              dialog_.AskToStopAndClose();
            }
          }
          return true;
        }
        break;
      }
      default:
        break;
    }
    if (widget == dialog_.CancelButton()) return false;  // Cancel asks, through reject()
    switch (event->type()) {
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      case QEvent::MouseButtonDblClick:
      case QEvent::KeyPress:
      case QEvent::KeyRelease:
      case QEvent::Wheel:
      case QEvent::InputMethod:
        held_.emplace_back(watched, std::unique_ptr<QEvent>(event->clone()));
        return true;
      default:
        return false;
    }
  }

 private:
  CTessarineDlg& dialog_;
  std::vector<std::pair<QPointer<QObject>, std::unique_ptr<QEvent>>> held_;
};

QFont DialogFont(const QWidget& widget) {
  QFont font = widget.font();
  // Measured with the dialog's test of every caption against its control:
  // DejaVu Sans (the usual default here) and Liberation Sans cut "YMAX, mm",
  // DejaVu Sans Condensed and Nimbus Sans Narrow fit everything.
  font.setFamilies({QStringLiteral("DejaVu Sans Condensed"), QStringLiteral("Nimbus Sans Narrow"), font.family()});
  // The layout is in fixed pixels made for 96 dots per inch, so the font keeps
  // its size in pixels where the screen reports another density.
  const int dpi = widget.logicalDpiY() > 0 ? widget.logicalDpiY() : 96;
  font.setPointSizeF(8.0 * 96.0 / dpi);
  return font;
}

int PreviewScale(int width, int height) {
  // A side of n pixels fits in a room of r at factor s when ceil(n / s) <= r,
  // that is when s >= ceil(n / r).
  const auto least = [](int side, int room) { return side <= room ? 1 : 1 + (side - 1) / room; };
  return std::max(least(width, dialog::kPreviewRoomWidth), least(height, dialog::kPreviewRoomHeight));
}

QIcon ApplicationIcon() {
  // Not kept in a static: a QIcon must not outlive the application object.
  QIcon icon;
  icon.addFile(":/icons/tessarine-32.png", QSize(32, 32));
  icon.addFile(":/icons/tessarine-16.png", QSize(16, 16));
  return icon;
}

std::string WholeFileName(const std::string& name) {
  if (name.empty() || name.front() == '/') return name;
  std::error_code error;
  const std::string here = std::filesystem::current_path(error).string();
  if (error || here.empty()) return name;
  std::string whole = here == "/" ? std::string() : here;
  std::size_t start = 0;
  while (start <= name.size()) {
    const std::size_t end = std::min(name.find('/', start), name.size());
    const std::string_view part = std::string_view(name).substr(start, end - start);
    if (!part.empty() && part != ".") (whole += '/') += part;
    start = end + 1;
  }
  if (whole.empty() || name.back() == '/') whole += '/';
  return whole;
}

std::string SetupFileName(const std::string& name) {
  const std::size_t slash = name.rfind('/');
  const std::string_view leaf = std::string_view(name).substr(slash == std::string::npos ? 0 : slash + 1);
  const std::size_t first = leaf.find_first_not_of('.');
  if (first == std::string_view::npos) return name;  // "", ".", "..", "dir/": a folder
  if (leaf.back() == '.') return name + "toml";
  if (leaf.find('.', first) != std::string_view::npos) return name;
  return name + ".toml";
}

CanvasSurface::CanvasSurface(QWidget* overlay, const QFont& font, const QColor& text, const QColor& background,
                             std::function<void(int)> scaled)
    : overlay_(overlay),
      font_(font),
      text_(text),
      background_(background),
      scaled_(std::move(scaled)),
      canvas_(overlay->size(), QImage::Format_ARGB32_Premultiplied) {
  canvas_.fill(Qt::transparent);
}

void CanvasSurface::PreviewBegins(int width, int height) {
  const int scale = PreviewScale(width, height);
  {
    const QMutexLocker locker(&mutex_);
    // Transparent is the dialog itself: its background, and the frames.
    canvas_.fill(Qt::transparent);
    previewing_ = true;
    scale_ = scale;
    scaledWidth_ = (width + scale - 1) / scale;
    blockHasObject_.assign(scale == 1 ? 0 : static_cast<std::size_t>(scaledWidth_) * ((height + scale - 1) / scale),
                           false);
  }
  QMetaObject::invokeMethod(
      overlay_, [this, scale] { scaled_(scale); }, Qt::QueuedConnection);
  ScheduleRepaint();
}

void CanvasSurface::PreviewEnds() {
  const QMutexLocker locker(&mutex_);
  previewing_ = false;
}

void CanvasSurface::SetPixel(int x, int y, Colour colour) {
  {
    const QMutexLocker locker(&mutex_);
    if (previewing_ && scale_ > 1) {
      const int dx = x - kPreviewLeft, dy = y - kPreviewTop;
      if (dx < 0 || dy < 0) return;
      const int bx = dx / scale_, by = dy / scale_;
      const std::size_t block = static_cast<std::size_t>(by) * scaledWidth_ + bx;
      if (bx >= scaledWidth_ || block >= blockHasObject_.size()) return;
      if (colour == kBlack) {
        blockHasObject_[block] = true;
      } else if (blockHasObject_[block] || dx % scale_ != 0 || dy % scale_ != 0) {
        return;  // an object point in the block wins; else its top-left pixel shows
      }
      x = kPreviewLeft + bx;
      y = kPreviewTop + by;
    }
    if (!canvas_.rect().contains(x, y)) return;
    canvas_.setPixel(x, y, qRgb(RedOf(colour), GreenOf(colour), BlueOf(colour)));
  }
  ScheduleRepaint();
}

void CanvasSurface::DrawText(int x, int y, std::string_view text) {
  {
    const QMutexLocker locker(&mutex_);
    QPainter painter(&canvas_);
    painter.setFont(font_);
    const QString s = QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size()));
    const QFontMetrics metrics(font_);
    const QRect box(x, y, metrics.horizontalAdvance(s), metrics.height());
    painter.fillRect(box, background_);  // text on an opaque background, as a dialog draws it
    painter.setPen(text_);
    painter.drawText(box, Qt::AlignLeft | Qt::AlignTop, s);
  }
  ScheduleRepaint();
}

QImage CanvasSurface::Image() const {
  const QMutexLocker locker(&mutex_);
  return canvas_.copy();
}

// One repaint request at a time, however many pixels a run sets meanwhile.
void CanvasSurface::ScheduleRepaint() {
  if (repaintPending_.exchange(true)) return;
  QMetaObject::invokeMethod(
      overlay_,
      [this] {
        repaintPending_ = false;
        overlay_->update();
      },
      Qt::QueuedConnection);
}

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
  FixWindow(this, dialog::kAboutWidth, dialog::kAboutHeight, dialog::kAboutTitle);
  for (const ControlLayout& c : dialog::kAboutControls) {
    switch (c.kind) {
      case ControlKind::kIcon: {
        auto* icon = new QLabel(this);
        // An icon control takes the icon's own size at its place, as a
        // dialog's icon does: the 20 x 20 units are 30 x 32 pixels, two
        // columns short of the 32 x 32 image.
        const QPixmap image = ApplicationIcon().pixmap(32, 32);
        icon->setPixmap(image);
        icon->setGeometry(QRect(PixelRect(c).topLeft(), image.deviceIndependentSize().toSize()));
        break;
      }
      case ControlKind::kText: {
        auto* text = new QLabel(QString::fromLatin1(c.text), this);
        text->setTextFormat(Qt::PlainText);  // ampersands shown as they are
        text->setGeometry(PixelRect(c));
        break;
      }
      default: {
        auto* ok = new QPushButton(QString::fromLatin1(c.text), this);
        ok->setDefault(true);
        ok->setGeometry(PixelRect(c));
        connect(ok, &QPushButton::clicked, this, &QDialog::accept);
        ok->setFocus();
      }
    }
  }
}

CTessarineDlg::CTessarineDlg(QWidget* parent) : QDialog(parent), state_(std::make_unique<ProcessState>()) {
  FixWindow(this, dialog::kMainWidth, dialog::kMainHeight, dialog::kMainTitle);
  setWindowIcon(ApplicationIcon());
  modeButtons_ = new QButtonGroup(this);
  modeButtons_->setExclusive(true);

  std::vector<QGroupBox*> boxes;
  for (std::size_t index = 0; index < dialog::kMainControls.size(); ++index) {
    const ControlLayout& c = dialog::kMainControls[index];
    QWidget* widget = nullptr;
    const QString text = QString::fromLatin1(c.text);
    switch (c.kind) {
      case ControlKind::kDefaultButton:
      case ControlKind::kButton: {
        auto* button = new QPushButton(text, this);
        button->setAutoDefault(false);
        if (c.kind == ControlKind::kDefaultButton) {
          button->setDefault(true);
          okButton_ = button;
          connect(button, &QPushButton::clicked, this, &CTessarineDlg::ProcessCommand);
        } else {
          cancelButton_ = button;
          connect(button, &QPushButton::clicked, this, &CTessarineDlg::reject);
        }
        widget = button;
        break;
      }
      case ControlKind::kEdit: {
        auto* edit = new QLineEdit(this);  // any text: the Process core validates
        if (const FieldInfo* entry = FieldWithControl(c.id)) {
          // What the field cannot hold is cut in the box, where the user sees
          // it, never later behind the user's back.
          edit->setMaxLength(static_cast<int>(entry->length));
          edits_[static_cast<std::size_t>(entry->field)] = edit;
        }
        widget = edit;
        break;
      }
      case ControlKind::kRadio: {
        auto* radio = new QRadioButton(text, this);
        radio->setFocusPolicy(Qt::NoFocus);  // no tab stop
        const SynthesisMode mode = c.id == dialog::kIdPixels ? SynthesisMode::Pixels : SynthesisMode::Rectangle;
        (mode == SynthesisMode::Pixels ? pixelsButton_ : rectangleButton_) = radio;
        modeButtons_->addButton(radio, c.id);
        connect(radio, &QRadioButton::clicked, this, [this, mode] { StoreMode(mode); });
        widget = radio;
        break;
      }
      case ControlKind::kGroupBox: {
        auto* box = new QGroupBox(text, this);
        if (index == dialog::kProcessBoxIndex) processBox_ = box;
        if (index == dialog::kPreviewBoxIndex) previewBox_ = box;
        boxes.push_back(box);
        widget = box;
        break;
      }
      default:
        widget = new QLabel(text, this);
        static_cast<QLabel*>(widget)->setTextFormat(Qt::PlainText);
    }
    widget->setGeometry(PixelRect(c));
  }
  // A group box drawn over the controls before it would hide them from the
  // mouse; they lie outside both boxes, but keep the boxes at the back anyway.
  for (QGroupBox* box : boxes) box->lower();

  overlay_ = new CanvasOverlay(this);
  overlay_->setGeometry(rect());
  surface_ = std::make_unique<CanvasSurface>(overlay_, font(), palette().color(QPalette::WindowText),
                                             palette().color(QPalette::Window),
                                             [this](int scale) { ShowPreviewScale(scale); });
  static_cast<CanvasOverlay*>(overlay_)->SetSurface(surface_.get());
  overlay_->raise();

  // Failures are said in the band of "Process...", where the completion text
  // would stand, elided to the box; the whole text is its tooltip, and a
  // message box shows it too.
  message_ = new QLabel(this);
  message_->setGeometry(kMessageBand);
  message_->setAutoFillBackground(true);
  message_->setTextFormat(Qt::PlainText);
  message_->hide();
  message_->raise();

  okButton_->setFocus();
}

CTessarineDlg::~CTessarineDlg() = default;

QImage CTessarineDlg::CanvasImage() const { return surface_->Image(); }
QString CTessarineDlg::ProcessMessage() const { return message_->isVisible() ? message_->toolTip() : QString(); }
QString CTessarineDlg::PreviewCaption() const { return previewBox_->title(); }

FieldTexts CTessarineDlg::ReadTexts() const {
  FieldTexts texts;
  for (const FieldInfo& entry : kFields) texts[entry.field] = Edit(entry.field)->text().toLocal8Bit().toStdString();
  return texts;
}

void CTessarineDlg::ProcessCommand() {
  if (running_) return;
  ShowMessage(QString());
  const FieldTexts texts = ReadTexts();
  // The names whole, so that every message about a file says where it is;
  // the files are the same.
  FieldTexts wholeTexts = texts;
  for (const Field field : {Field::kInputFile, Field::kOutputFile}) {
    wholeTexts[field] = WholeFileName(texts[field].value_or(std::string()));
  }
  ProcessOptions options = options_;
  options.templateFileName = WholeFileName(options_.templateFileName);
  options.modeFileName = WholeFileName(options_.modeFileName);
  options.cancel = &stop_;
  stop_ = false;
  stopRequested_ = closeAfterStop_ = closeHeld_ = runEnded_ = false;
  running_ = true;
  QApplication::setOverrideCursor(Qt::BusyCursor);
  RunInputGuard guard(*this);
  ProcessResult result;
  std::optional<PlateColours> colours;
  // The run goes to a worker; this loop keeps painting (the preview and the bar
  // appear live) while the guard holds the user's input for after the run.
  QEventLoop loop;
  std::thread worker([&] {
    result = tessarine::ProcessCommand(wholeTexts, *surface_, *state_, options);
    colours = WrittenColours(result, state_->outputFileName);
    QMetaObject::invokeMethod(
        &loop,
        [this, &loop] {
          // What the stop-and-close question says is no longer so: it goes.
          runEnded_ = true;
          if (question_ != nullptr) question_->reject();
          loop.quit();
        },
        Qt::QueuedConnection);
  });
  loop.exec();
  worker.join();
  running_ = false;
  QApplication::restoreOverrideCursor();
  overlay_->update();
  if (result.ok()) KeepForReconstruction(result.mode);

  // Yes to the question closes the dialog only when nothing was written: a
  // Yes given as the run saved its hologram came too late to stop it, and the
  // dialog stays to show what was made.
  if (closeAfterStop_ && !result.ok()) {
    QDialog::reject();  // what was held is dropped with the dialog
    return;
  }
  if (result.failure == ProcessFailure::kCancelled && stopRequested_) {
    ShowMessage(QString::fromLatin1(kStoppedText));
  } else if (result.failure == ProcessFailure::kTemplate) {
    ShowFailure(QString::fromLocal8Bit((result.error + TemplateHint(options.templateFileName)).c_str()));
  } else if (!result.ok()) {
    ShowFailure(QString::fromLocal8Bit(result.error.c_str()));
  } else {
    const std::optional<std::string> alarming =
        OneColourOrEmpty(result.summary, colours, state_->parameters, state_->outputFileName);
    std::vector<std::string> warnings = result.warnings;
    if (alarming) warnings.push_back(*alarming);
    ShowWarnings(warnings, alarming);
  }
  // A close that came while the run went on closes only once the hologram is
  // saved; after a failure it is dropped, so that the user reads why.
  if (closeHeld_ && result.ok()) {
    QDialog::reject();
    return;
  }
  guard.Release();
}

void CTessarineDlg::accept() { ProcessCommand(); }

void CTessarineDlg::reject() {
  if (running_) {
    AskToStopAndClose();
    return;
  }
  QDialog::reject();
}

void CTessarineDlg::StopRun() {
  if (!running_) return;
  stopRequested_ = true;
  stop_ = true;
}

void CTessarineDlg::AskToStopAndClose() {
  if (!running_ || asking_ || runEnded_) return;
  asking_ = true;
  QMessageBox question(QMessageBox::Question, QString::fromLatin1(dialog::kMainTitle),
                       QString::fromLatin1(kStopAndCloseQuestion), QMessageBox::Yes | QMessageBox::No, this);
  question.setDefaultButton(QMessageBox::No);
  question_ = &question;
  const int answer = question.exec();
  question_ = nullptr;
  asking_ = false;
  // A run that ended meanwhile withdrew the question: its hologram may be
  // saved, so nothing is stopped and the dialog stays.
  if (answer != QMessageBox::Yes || runEnded_) return;
  closeAfterStop_ = true;
  StopRun();
}

void CTessarineDlg::closeEvent(QCloseEvent* event) {
  if (running_) {
    event->ignore();
    // The close box and Alt+F4 ask, as Cancel does; a close the program is
    // sent otherwise waits for the run's outcome.
    if (event->spontaneous()) {
      AskToStopAndClose();
    } else {
      closeHeld_ = true;
    }
    return;
  }
  QDialog::closeEvent(event);
}

void CTessarineDlg::contextMenuEvent(QContextMenuEvent* event) { ShowMenu(event->globalPos()); }

void CTessarineDlg::ShowMenu(const QPoint& where) {
  QMenu menu(this);
  menu.addAction(QString::fromLatin1(dialog::kAboutMenuText), this, &CTessarineDlg::ShowAbout);
  QAction* stop = menu.addAction(QString::fromLatin1(kStopMenuText) + QStringLiteral("\tCtrl+Break"), this,
                                 &CTessarineDlg::StopRun);
  stop->setEnabled(running_);
  menu.addSeparator();
  menu.addAction(QString::fromLatin1(kReconstructionMenuText), this, &CTessarineDlg::ShowReconstruction);
  menu.addSeparator();
  // A set-up changes the fields and the mode file, which a run is reading.
  menu.addAction(QString::fromLatin1(kOpenSetupMenuText), this, &CTessarineDlg::ChooseSetupToOpen)
      ->setEnabled(!running_);
  menu.addAction(QString::fromLatin1(kSaveSetupMenuText), this, &CTessarineDlg::ChooseSetupToSave)
      ->setEnabled(!running_);
  menu.exec(where);
}

namespace {
const QString kSetupFilter = QStringLiteral("Set-up files (*.toml);;All files (*)");
}

void CTessarineDlg::ChooseSetupToOpen() {
  const QString name =
      QFileDialog::getOpenFileName(this, QString::fromLatin1(kOpenSetupMenuText).chopped(3), QString(), kSetupFilter);
  if (!name.isEmpty()) OpenSetup(name.toLocal8Bit().toStdString());
}

void CTessarineDlg::ChooseSetupToSave() {
  const QString title = QString::fromLatin1(kSaveSetupMenuText).chopped(3);
  // The chooser's own question whether to replace a file would name the file
  // typed, not the one SetupFileName makes of it: the dialog asks instead.
  const QString name =
      QFileDialog::getSaveFileName(this, title, QString(), kSetupFilter, nullptr, QFileDialog::DontConfirmOverwrite);
  if (name.isEmpty()) return;
  const std::string fileName = SetupFileName(name.toLocal8Bit().toStdString());
  if (QFileInfo::exists(QString::fromLocal8Bit(fileName.c_str())) &&
      QMessageBox::question(this, title,
                            QString::fromLocal8Bit((Quoted(WholeFileName(fileName)) + " exists. Replace it?").c_str()),
                            QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes) {
    return;
  }
  SaveSetup(fileName);
}

void CTessarineDlg::OpenSetup(const std::string& given) {
  if (running_) return;
  ShowMessage(QString());
  // The fields take the set-up's names as its folder resolves them, relative
  // when the set-up was named so: a box holds 148 characters. The messages
  // give the whole name.
  const std::string fileName = WholeFileName(given);
  const Result<Setup> read = OpenSetupFile(given);
  if (!read.ok()) {
    ShowFailure(QString::fromLocal8Bit(read.error.c_str()));
    return;
  }
  const Setup& setup = read.value;
  // A name longer than its box would be cut there, and a cut name may name
  // some other file: refuse the whole set-up instead.
  if (const std::optional<std::string>& input = setup.texts[Field::kInputFile];
      input && input->size() > InfoOf(Field::kInputFile).length) {
    std::string message = Quoted(fileName);
    message += ": input ";
    message += Quoted(*input);
    message += " has " + std::to_string(input->size());
    message += " characters, more than the " + std::to_string(InfoOf(Field::kInputFile).length);
    message += " the box holds";
    ShowFailure(QString::fromLocal8Bit(message.c_str()));
    return;
  }
  for (const FieldInfo& entry : kFields) {
    if (entry.field == Field::kOutputFile || !setup.texts[entry.field]) continue;
    Edit(entry.field)->setText(QString::fromLocal8Bit(setup.texts[entry.field]->c_str()));
    Edit(entry.field)->setCursorPosition(0);  // a name wider than its box shows its start
  }
  if (setup.mode) ModeButton(*setup.mode)->click();  // stores the mode file, as a click does
  // Short, for the band; what is cut off there is in its tooltip.
  std::string said = "read ";
  said += Quoted(fileName);
  if (setup.templateFileName || setup.size) {
    said += setup.size ? "; size not used" : "; template not used";
    said += ": the dialog always uses none.bmp";
  }
  // The dialog has no box for it, and its runs take only pure black.
  if (setup.threshold) said += "; threshold not used: the dialog takes only pure black pixels";
  // Nor for the object's kind or a random phase: its runs are binary, of phase 0.
  if (setup.object == ObjectKind::kGray) said += "; object gray not used: the dialog's objects are binary";
  if (setup.randomPhase) said += "; random-phase not used: the dialog's points have phase 0";
  // Its runs write the binary hologram; the command line writes levels.
  if (setup.levels || setup.grayMapFileName) {
    said +=
        "; levels and gray map not used: the dialog writes two-level holograms (tessarine-cli --levels writes more)";
  }
  // A failure to store the mode file, which the click said, stays in view.
  if (message_->toolTip().isEmpty()) ShowMessage(QString::fromLocal8Bit(said.c_str()));
}

void CTessarineDlg::SaveSetup(const std::string& given) {
  if (running_) return;
  const std::string fileName = WholeFileName(SetupFileName(given));
  Setup setup;
  const FieldTexts texts = ReadTexts();
  for (const FieldInfo& entry : kFields) {
    if (entry.field == Field::kOutputFile) continue;
    setup.texts[entry.field] = texts[entry.field];
    // An empty box reads as 0 here; a set-up file says so in so many words.
    if (entry.parameter != nullptr && texts[entry.field]->empty()) setup.texts[entry.field] = std::string(1, '0');
  }
  if (pixelsButton_->isChecked()) {
    setup.mode = SynthesisMode::Pixels;
  } else if (rectangleButton_->isChecked()) {
    setup.mode = SynthesisMode::Rectangle;
  } else {
    setup.mode = ReadSynthesisMode(options_.modeFileName);
  }
  // The picture, the template and the mode file are the user's, as in every
  // front end: a set-up never takes their place.
  if (const Result<> kept =
          CheckNothingReadIsReplaced({{"input picture", WholeFileName(texts[Field::kInputFile].value_or(""))},
                                      {"template", WholeFileName(options_.templateFileName)},
                                      {"mode file", WholeFileName(options_.modeFileName)}},
                                     {{"saved set-up", fileName}});
      !kept.ok()) {
    ShowFailure(QString::fromLocal8Bit(kept.error.c_str()));
    return;
  }
  // Named from the saved file's folder, where it is read from again.
  if (std::optional<std::string>& input = setup.texts[Field::kInputFile]; input && !input->empty()) {
    input = NameForSetupFile(*input, fileName);
  }
  const Result<> written = WriteSetupFile(setup, fileName);
  if (!written.ok()) {
    ShowFailure(QString::fromLocal8Bit(written.error.c_str()));
    return;
  }
  std::string said = "saved the set-up to ";
  said += Quoted(fileName);
  ShowMessage(QString::fromLocal8Bit(said.c_str()));
}

void CTessarineDlg::KeepForReconstruction(SynthesisMode mode) {
  FileReconstructionRequest request;
  request.hologramFileName = state_->outputFileName;
  request.setup = state_->parameters;
  request.options.names = ReconstructionNamesFor(FieldNaming::kCaption);
  request.objects = ObjectPositions(state_->mask, mode, state_->parameters);
  lastReconstruction_ = std::move(request);
  if (reconstruction_ != nullptr && reconstruction_->isVisible()) reconstruction_->Reconstruct(*lastReconstruction_);
}

void CTessarineDlg::ShowReconstruction() {
  const bool first = reconstruction_ == nullptr;
  if (first) reconstruction_ = new CReconstructionDlg(this);
  const bool opening = !reconstruction_->isVisible();
  if (first && screen() != nullptr) {
    // Never over the fields, where the next run's set-up is typed. The
    // window has no frame before it is shown: it will get the dialog's.
    const QRect frame = frameGeometry();
    QRect fields;
    for (std::size_t index = 0; index < dialog::kMainControls.size(); ++index) {
      if (index != dialog::kPreviewBoxIndex) fields |= PixelRect(dialog::kMainControls[index]);
    }
    fields.translate(mapToGlobal(QPoint(0, 0)));
    const QSize margins = frame.size() - size();
    reconstruction_->move(
        ReconstructionWindowPlace(screen()->availableGeometry(), frame, fields, reconstruction_->size() + margins));
  }
  if (reconstruction_->isMinimized()) {
    reconstruction_->showNormal();
  } else {
    reconstruction_->show();
  }
  reconstruction_->raise();
  reconstruction_->activateWindow();
  // Open all along, it shows the last run already; opened again, it computes
  // afresh, as the hologram file may have changed meanwhile.
  if (!opening) return;
  if (lastReconstruction_) {
    reconstruction_->Reconstruct(*lastReconstruction_);
  } else {
    reconstruction_->ShowNoHologram();
  }
}

void CTessarineDlg::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_F1) {
    ShowAbout();
    return;
  }
  QDialog::keyPressEvent(event);
}

void CTessarineDlg::ShowAbout() {
  CAboutDlg about(this);
  about.exec();
}

void CTessarineDlg::StoreMode(SynthesisMode mode) {
  const Result<> stored = StoreSynthesisMode(mode, WholeFileName(options_.modeFileName));
  ShowMessage(QString::fromLocal8Bit(stored.error.c_str()));
}

void CTessarineDlg::ShowFailure(const QString& message) {
  ShowMessage(message);
  QMessageBox::warning(this, QString::fromLatin1(dialog::kMainTitle), message);
}

void CTessarineDlg::ShowPreviewScale(int scale) {
  const QString caption = QString::fromLatin1(dialog::kMainControls[dialog::kPreviewBoxIndex].text);
  previewBox_->setTitle(scale == 1 ? caption : caption + QStringLiteral(" 1:%1").arg(scale));
}

void CTessarineDlg::ShowWarnings(const std::vector<std::string>& warnings, const std::optional<std::string>& alarming) {
  if (warnings.empty()) return;
  QStringList lines;
  for (const std::string& warning : warnings) lines << QString::fromLocal8Bit(warning.c_str());
  ShowMessage(lines.join(QLatin1Char('\n')));
  // Beside the completion text, which stays in view: the run did save.
  const QRect band = message_->geometry();
  const int left = kCompletionTextX + QFontMetrics(font()).horizontalAdvance(QString::fromLatin1(kCompletionText)) + 6;
  message_->setGeometry(left, band.top(), band.right() + 1 - left, band.height());
  QPalette palette = message_->palette();
  palette.setColor(QPalette::WindowText, kWarningColour);
  message_->setPalette(palette);
  message_->setText(message_->fontMetrics().elidedText(lines.first(), Qt::ElideRight, message_->width() - 4));
  if (alarming) {
    QMessageBox::warning(this, QString::fromLatin1(dialog::kMainTitle), QString::fromLocal8Bit(alarming->c_str()));
  }
}

void CTessarineDlg::ShowMessage(const QString& message) {
  // A failure's place: the whole band, in the dialog's colours.
  message_->setGeometry(kMessageBand);
  message_->setPalette(QPalette());
  if (message.isEmpty()) {
    message_->hide();
    message_->setToolTip(QString());
    processBox_->setToolTip(QString());
    return;
  }
  message_->setText(message_->fontMetrics().elidedText(message, Qt::ElideRight, message_->width() - 4));
  message_->setToolTip(message);
  processBox_->setToolTip(message);
  message_->show();
}

}  // namespace tessarine
