#include "ui/tessarineDlg.h"

#include <QButtonGroup>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QEventLoop>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QString>
#include <thread>
#include <vector>

#include "resources/dialog_template.h"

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
  for (const FieldInfo& entry : kFields) {
    if (entry.controlId == id) return &entry;
  }
  return nullptr;
}

// Fixed size, a title and a close box; no minimise, maximise or sizing border.
// The layout was made for an 8-point dialog font, so the platform's font is
// taken at that size.
void FixWindow(QDialog* dialog, int widthUnits, int heightUnits, const char* title) {
  QFont font = dialog->font();
  font.setPointSize(8);
  dialog->setFont(font);
  dialog->setWindowTitle(QString::fromLatin1(title));
  dialog->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                         Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
  dialog->setFixedSize(PixelsX(widthUnits), PixelsY(heightUnits));
  dialog->setSizeGripEnabled(false);
}

}  // namespace

QIcon ApplicationIcon() {
  // Not kept in a static: a QIcon must not outlive the application object.
  QIcon icon;
  icon.addFile(":/icons/tessarine-32.png", QSize(32, 32));
  icon.addFile(":/icons/tessarine-16.png", QSize(16, 16));
  return icon;
}

CanvasSurface::CanvasSurface(QWidget* overlay, const QFont& font, const QColor& text, const QColor& background)
    : overlay_(overlay),
      font_(font),
      text_(text),
      background_(background),
      canvas_(overlay->size(), QImage::Format_ARGB32_Premultiplied) {
  canvas_.fill(Qt::transparent);
}

void CanvasSurface::SetPixel(int x, int y, Colour colour) {
  {
    const QMutexLocker locker(&mutex_);
    if (!canvas_.rect().contains(x, y)) return;  // nothing clips a preview but the window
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
        icon->setPixmap(ApplicationIcon().pixmap(32, 32));
        icon->setGeometry(PixelRect(c));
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

CTessarineDlg::CTessarineDlg(QWidget* parent) : QDialog(parent), state_(std::make_unique<FrontEndState>()) {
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
                                             palette().color(QPalette::Window));
  static_cast<CanvasOverlay*>(overlay_)->SetSurface(surface_.get());
  overlay_->raise();

  // Failures are said in the band of "Process...", where the completion text
  // would stand, elided to the box; the whole text is its tooltip.
  message_ = new QLabel(this);
  message_->setGeometry(PixelsX(10), 262, PixelsX(7 + 143) - PixelsX(10) - 2, 20);
  message_->setAutoFillBackground(true);
  message_->setTextFormat(Qt::PlainText);
  message_->hide();
  message_->raise();

  okButton_->setFocus();
}

CTessarineDlg::~CTessarineDlg() = default;

QImage CTessarineDlg::CanvasImage() const { return surface_->Image(); }
QString CTessarineDlg::ProcessMessage() const { return message_->isVisible() ? message_->toolTip() : QString(); }

FieldTexts CTessarineDlg::ReadTexts() const {
  FieldTexts texts;
  for (const FieldInfo& entry : kFields) texts[entry.field] = Edit(entry.field)->text().toLocal8Bit().toStdString();
  return texts;
}

void CTessarineDlg::ProcessCommand() {
  if (running_) return;
  ShowMessage(QString());
  const FieldTexts texts = ReadTexts();
  running_ = true;
  ProcessResult result;
  // The run goes to a worker; this loop keeps painting (the preview and the bar
  // appear live) and holds back the user's input, which is handled after the
  // run: a second OK then starts a second run.
  QEventLoop loop;
  std::thread worker([&] {
    result = tessarine::ProcessCommand(texts, *surface_, *state_, options_);
    QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
  });
  loop.exec(QEventLoop::ExcludeUserInputEvents);
  worker.join();
  running_ = false;
  overlay_->update();
  if (!result.ok()) ShowMessage(QString::fromLocal8Bit(result.error.c_str()));
  if (closePending_) {
    closePending_ = false;
    QDialog::reject();
  }
}

void CTessarineDlg::accept() { ProcessCommand(); }

void CTessarineDlg::reject() {
  if (running_) {
    closePending_ = true;
    return;
  }
  QDialog::reject();
}

void CTessarineDlg::closeEvent(QCloseEvent* event) {
  if (running_) {
    closePending_ = true;
    event->ignore();
    return;
  }
  QDialog::closeEvent(event);
}

void CTessarineDlg::contextMenuEvent(QContextMenuEvent* event) {
  QMenu menu(this);
  menu.addAction(QString::fromLatin1(dialog::kAboutMenuText), this, &CTessarineDlg::ShowAbout);
  menu.exec(event->globalPos());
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
  const Result<> stored = StoreSynthesisMode(mode, options_.modeFileName);
  ShowMessage(QString::fromLocal8Bit(stored.error.c_str()));
}

void CTessarineDlg::ShowMessage(const QString& message) {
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
