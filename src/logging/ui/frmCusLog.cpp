#include "frmCusLog.h"

#include "LogTextView.h"
#include "TimelineView.h"
#include "common/FileExists.h"
#include "common/Parameters.h"
#include "link/CommandScope.h"

#include <QCloseEvent>
#include <QFile>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

bool askWithPrintDialog(QPrinter& printer, QWidget* parent) {
  QPrintDialog dialog(&printer, parent);
  return dialog.exec() == QDialog::Accepted;
}

}  // namespace

frmCusLog::frmCusLog(Parameters& params, Communication& comm, LogView& view, QWidget* parent)
    : QWidget(parent, Qt::Window), params_(params), comm_(comm), view_(view), printDialog_(askWithPrintDialog) {
  setObjectName(QStringLiteral("frmCusLog"));
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(QStringLiteral("Log file viewer"));

  txtLog = new LogTextView(this);
  txtLog->setObjectName(QStringLiteral("txtLog"));
  QFont fixed(QStringLiteral("Courier New"), 10);
  fixed.setStyleHint(QFont::TypeWriter);
  fixed.setFixedPitch(true);
  txtLog->setFont(fixed);

  cmdDel = new QPushButton(QStringLiteral("&Delete"), this);
  cmdDel->setObjectName(QStringLiteral("cmdDel"));
  cmdPrint = new QPushButton(QStringLiteral("&Print"), this);
  cmdPrint->setObjectName(QStringLiteral("cmdPrint"));
  cmdExit = new QPushButton(QStringLiteral("&Close"), this);
  cmdExit->setObjectName(QStringLiteral("cmdExit"));
  timelineButton = new QPushButton(QStringLiteral("&Timeline"), this);
  timelineButton->setObjectName(QStringLiteral("timelineButton"));
  timelineButton->setCheckable(true);
  timeline_ = new TimelineView(this);
  timeline_->setObjectName(QStringLiteral("timeline"));
  views_ = new QStackedWidget(this);
  views_->addWidget(txtLog);
  views_->addWidget(timeline_);
  connect(timelineButton, &QPushButton::clicked, this, &frmCusLog::timelineButton_Click);

  for (QPushButton* button : {cmdDel, cmdPrint, cmdExit, timelineButton}) {
    button->setMinimumSize(100, 32);
    button->setAutoDefault(false);
  }
  connect(cmdDel, &QPushButton::clicked, this, &frmCusLog::cmdDel_Click);
  connect(cmdPrint, &QPushButton::clicked, this, &frmCusLog::cmdPrint_Click);
  connect(cmdExit, &QPushButton::clicked, this, &frmCusLog::cmdExit_Click);

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(cmdDel);
  buttons->addWidget(cmdPrint);
  buttons->addWidget(timelineButton);
  buttons->addStretch();
  buttons->addWidget(cmdExit);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(views_);
  layout->addLayout(buttons);
  resize(720, 520);

  // The window sees every key before its controls do.
  for (QWidget* child : findChildren<QWidget*>()) child->installEventFilter(this);

  connect(&loader_, &LogTextLoader::chunkRead, this, &frmCusLog::onChunk);
  connect(&loader_, &LogTextLoader::finished, this, [this](bool complete) { onLoadFinished(complete); });
  connect(&follower_, &LogTextFollower::read, this, &frmCusLog::onFollowed);
  connect(&follower_, &LogTextFollower::emptied, txtLog, &LogTextView::clear);
  connect(&follower_, &LogTextFollower::emptied, this, &frmCusLog::refreshTimeline);

  Form_Load();
}

frmCusLog::~frmCusLog() {
  follower_.stop();
  loader_.cancel();
  setBusy(false);
}

QString frmCusLog::logPath() const { return params_.filePath(DataFiles::DetectorLog); }

void frmCusLog::Form_Load() {
  GetTextFromFile(logPath(), txtLog);
  followFile_ = view_.statusLetter() != QLatin1String(" ");
  // An empty or unreadable file shows nothing now; its records will show
  // once there are any.
  if (followFile_ && !loader_.isRunning()) follower_.start(logPath(), 0, QByteArray());
}

void frmCusLog::GetTextFromFile(const QString& txtFile, LogTextView* txtopen) {
  QFile file(txtFile);
  if (!file.open(QIODevice::ReadOnly)) return;
  if (file.atEnd()) return;
  // A detector reporting status byte 32 shows a single blank; the log is
  // not shown then.
  if (view_.statusLetter() == QLatin1String(" ")) return;
  const qint64 length = file.size();
  file.close();
  txtopen->clear();
  txtopen->reserve(length + 2);
  loadTarget_ = txtopen;
  loader_.start(txtFile, length);
  setBusy(true);
}

void frmCusLog::onChunk(const QByteArray& bytes) {
  if (loadTarget_) loadTarget_->appendBytes(bytes);
}

void frmCusLog::onLoadFinished(bool complete) {
  setBusy(false);
  if (!loadTarget_) return;
  qint64 shown = 0;
  QByteArray shownTail;
  if (complete) {
    shown = loadTarget_->content().size();
    shownTail = loadTarget_->content().bytes().right(LogTextFollower::TailBytes);
    loadTarget_->appendBytes(QByteArrayLiteral("\r\n"));
  } else {
    // The file could not be read to its end (shortened or gone meanwhile):
    // the box is left as it was before the reading began.
    loadTarget_->clear();
  }
  // What was read is followed from where the reading stopped: records
  // appended meanwhile come next.
  if (followFile_ && loadTarget_ == txtLog) follower_.start(logPath(), shown, shownTail);
  loadTarget_ = nullptr;
  refreshTimeline();
  emit textLoaded();
}

void frmCusLog::onFollowed(qint64 offset, const QByteArray& bytes) {
  // The box holds the file and, as when it opened, one line break more;
  // new records go in before that line break.
  txtLog->replaceFrom(offset, bytes + QByteArrayLiteral("\r\n"));
  refreshTimeline();
}

void frmCusLog::timelineButton_Click() {
  views_->setCurrentWidget(timelineButton->isChecked() ? static_cast<QWidget*>(timeline_) : txtLog);
  refreshTimeline();
}

void frmCusLog::refreshTimeline() {
  // Read from the text the window shows, only while the timeline is the
  // view on screen.
  if (views_->currentWidget() == timeline_) timeline_->setLog(txtLog->content().bytes());
}

void frmCusLog::setBusy(bool busy) {
  if (busy == busy_) return;
  busy_ = busy;
  if (busy)
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
  else
    QGuiApplication::restoreOverrideCursor();
}

bool frmCusLog::Form_KeyPress(QKeyEvent* event) {
  if (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return false;
  const QString typed = event->text();
  if (typed.size() != 1) return false;
  switch (typed.at(0).toUpper().unicode()) {
    case 'C':
      cmdExit_Click();
      return true;
    case 'D':
      cmdDel_Click();
      return true;
    case 'P':
      cmdPrint_Click();
      return true;
    default:
      return false;
  }
}

bool frmCusLog::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress && Form_KeyPress(static_cast<QKeyEvent*>(event))) return true;
  return QWidget::eventFilter(watched, event);
}

void frmCusLog::keyPressEvent(QKeyEvent* event) {
  if (!Form_KeyPress(event)) QWidget::keyPressEvent(event);
}

void frmCusLog::cmdDel_Click() {
  int answer;
  {
    CommandScope scope(comm_);
    answer = view_.message(QStringLiteral("Are you sure to delete the file?"), QStringLiteral("DELETE FILE"),
                              LogView::StyleYesNoCritical);
  }
  if (answer != LogView::AnswerYes) return;
  // The readers let go of the file first; some systems refuse to delete an
  // open file.
  follower_.stop();
  loader_.cancel();
  setBusy(false);
  loadTarget_ = nullptr;
  if (FileExists(logPath())) QFile::remove(logPath());
  txtLog->clear();
  close();
}

void frmCusLog::cmdPrint_Click() {
  CommandScope scope(comm_);
  QPrinter printer(QPrinter::HighResolution);
  if (!printDialog_ || !printDialog_(printer, this)) return;
  // Copies are made here, one image per copy, so the printer must not
  // multiply them again.
  const int copies = std::max(1, printer.copyCount());
  printer.setCopyCount(1);
  const QPixmap image = grab();
  QPainter painter;
  if (!painter.begin(&printer)) return;
  // The window at its size on screen, made smaller only if the page is too
  // small for it.
  const QRectF page = printer.pageRect(QPrinter::DevicePixel);
  const qreal screenScale = qreal(printer.logicalDpiX()) / std::max(1, logicalDpiX());
  const qreal scale = std::min({screenScale, page.width() / image.width(), page.height() / image.height()});
  const QRectF target(0, 0, image.width() * scale, image.height() * scale);
  for (int copy = 1; copy <= copies; ++copy) {
    if (copy > 1 && !printer.newPage()) break;
    painter.drawPixmap(target, image, QRectF(image.rect()));
  }
  painter.end();
}

void frmCusLog::cmdExit_Click() { close(); }

void frmCusLog::closeEvent(QCloseEvent* event) {
  follower_.stop();
  loader_.cancel();
  setBusy(false);
  Form_Unload();
  event->accept();
}

void frmCusLog::Form_Unload() {
  if (unloaded_) return;
  unloaded_ = true;
  view_.showMain();
}
