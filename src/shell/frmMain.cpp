/*
 * The main window of the flame-detector desk. It builds its controls at fixed twip positions,
 * wires buttons, letter keys and function keys to the command objects (versions_, bit_,
 * addressChange_, setupTable_, log_, logViewer_, lineWork_), and serves as the surface those
 * commands and the polling loop read and write through: address text, labels, message boxes, busy
 * cursor. Status flows from line_, a DetectorLine that polls, as snapshots into showStatus, which
 * lets StatusPresenter decide what each label shows. After construction the caller must run
 * Form_Load. It opens the serial line, resets the shared params_ and comm_ flags, shows the window
 * and emits activated, which starts the exchange from the event loop.
 */
#include "frmMain.h"

#include "ButtonIcons.h"
#include "CaptionButton.h"
#include "FilledShape.h"
#include "KeyPreview.h"
#include "LineControl.h"
#include "LineWork.h"
#include "commands/ui/CommandMessageBox.h"
#include "commands/ui/CommandWindows.h"
#include "detector/StatusPresenter.h"
#include "common/ClockTimer.h"
#include "common/ColorsQt.h"
#include "common/NumberRules.h"
#include "frmAbout.h"
#include "link/CommandScope.h"
#include "link/Communication.h"
#include "link/LineKeeper.h"
#include "link/LinkLogging.h"
#include "link/RTDelay.h"
#include "monitoring/EventTable.h"
#include "monitoring/ModelTable.h"
#include "monitoring/NetFile.h"
#include "monitoring/ReadVersion.h"
#include "monitoring/StatusDecoder.h"
#include "traffic/ui/TrafficWindow.h"

#include <QApplication>
#include <QInputDialog>

#include <QCloseEvent>
#include <QComboBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QScreen>
#include <QSignalBlocker>
#include <QTimer>
#include <QToolButton>
#include <algorithm>

namespace {

// Positions are kept in twips as the window was drawn; 15 twips make one
// logical pixel.
constexpr int TwipsPerPixel = 15;
// Integer division drops any remainder below 15; the window's 10245 by 5895 twips become 683 by
// 393 pixels.
QRect twips(int left, int top, int width, int height) {
  return {left / TwipsPerPixel, top / TwipsPerPixel, width / TwipsPerPixel, height / TwipsPerPixel};
}

const QString Serif = QStringLiteral("Times New Roman");
const QString Sans = QStringLiteral("Arial");

// setPointSizeF keeps fractional sizes such as 9.75 or 21.75 points that an integer size would
// round.
QFont makeFont(const QString& family, double points, bool bold = false) {
  QFont font(family);
  font.setPointSizeF(points);
  font.setBold(bold);
  return font;
}

enum class LabelKind { Plain, Value };

// Plain labels keep the window's grey palette, while Value labels fill a white background. Every
// label wraps its words and sits at the top, combined with the horizontal alignment given, which
// is centred unless told otherwise. The parent takes ownership.
QLabel* makeLabel(QWidget* parent, const char* name, const QString& text, const QRect& geometry, const QFont& font,
                  LabelKind kind, Qt::Alignment horizontal = Qt::AlignHCenter) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(QLatin1String(name));
  label->setGeometry(geometry);
  label->setFont(font);
  label->setAlignment(horizontal | Qt::AlignTop);
  label->setWordWrap(true);
  if (kind == LabelKind::Value) {
    label->setAutoFillBackground(true);
    QPalette pal = label->palette();
    pal.setColor(QPalette::Window, Colors::toQColor(Colors::White));
    label->setPalette(pal);
  }
  return label;
}

// With an empty caption the button shows only its icon; otherwise the caption sits under the icon.
// StrongFocus lets both Tab and a click give it focus.
QToolButton* makeButton(QWidget* parent, const char* name, const QString& caption, const QString& tip,
                        const QRect& geometry, ButtonIcons::Kind icon, int iconSide, const QFont& font) {
  auto* button = new CaptionButton(parent);
  button->setObjectName(QLatin1String(name));
  button->setGeometry(geometry);
  button->setFont(font);
  button->setIcon(ButtonIcons::icon(icon));
  button->setIconSize(QSize(iconSide, iconSide));
  button->setText(caption);
  button->setToolTip(tip);
  button->setToolButtonStyle(caption.isEmpty() ? Qt::ToolButtonIconOnly : Qt::ToolButtonTextUnderIcon);
  button->setFocusPolicy(Qt::StrongFocus);
  return button;
}

// The timer is only named and given its interval here; nothing in this helper starts it.
ClockTimer* makeTimer(QObject* parent, const char* name, int intervalMs) {
  auto* timer = new ClockTimer(parent);
  timer->setObjectName(QLatin1String(name));
  timer->setInterval(intervalMs);
  return timer;
}

}  // namespace

// Each command object receives params, comm and this window, through which it reads the address
// box and shows its results. commandWindows_ is built on addressChange_ and setupTable_.
frmMain::frmMain(Parameters& params, Communication& comm, EndProgram endProgram, QWidget* parent)
    : QWidget(parent),
      params_(params),
      comm_(comm),
      endProgram_(std::move(endProgram)),
      line_(QStringLiteral("desktop"), params, comm),
      versions_(params, comm, *this),
      bit_(params, comm, *this),
      addressChange_(params, comm, *this),
      setupTable_(params, comm, *this),
      commandWindows_(new CommandWindows(addressChange_, setupTable_, this, this)),
      log_(params, comm, *this, this),
      logViewer_(params, comm, *this, this) {
  setObjectName(QStringLiteral("frmMain"));
  setWindowTitle(QString::fromLatin1(InitialTitle));
  // Fixed at 683 by 393 pixels; every control below is placed absolutely within that size.
  setFixedSize(twips(0, 0, 10245, 5895).size());
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, Colors::toQColor(Colors::MainGrey));
  pal.setColor(QPalette::Button, Colors::toQColor(Colors::MainGrey));
  setPalette(pal);
  // Controls without a font of their own (the address box and list) use
  // the window's.
  setFont(makeFont(Serif, 12));

  // Must come before the connects below, which use the control pointers it fills.
  buildControls();

  connect(cmdE, &QToolButton::clicked, this, &frmMain::cmdE_Click);
  connect(cmdSearch, &QToolButton::clicked, this, &frmMain::cmdSearch_Click);
  // Like an activation after the load, the exchange runs from the event
  // loop once the handler that showed the window has returned.
  connect(this, &frmMain::activated, &line_, &DetectorLine::activate, Qt::QueuedConnection);
  // Polling ends when the address box is emptied. Once it holds a usable
  // address again, polling starts again as on activation; until then the
  // window would show the last detector's data under the new address with
  // a frozen clock.
  connect(&line_.poller(), &StatusPoller::stopped, this, [this] { stoppedForEmptyAddress_ = true; });
  connect(txtChooseAddr, &QLineEdit::textChanged, this, &frmMain::addressTextChanged);
  // textChanged does not report the box's initial "1", so the line is given it directly.
  line_.setAddressText(txtChooseAddr->text());

  // What the polling loop learns arrives as the line's snapshots, at the
  // moment the loop learns it.
  connect(&line_, &DetectorLine::statusReceived, this, &frmMain::showStatus);
  // The first reply from a detector clears what the labels still showed.
  connect(&line_, &DetectorLine::firstContact, this, &frmMain::clearStatusLabels);
  connect(&line_, &DetectorLine::titleDue, this, &QWidget::setWindowTitle);
  // The tuning notice lblF12 is shown or hidden as the line says; Form_KeyDown also shows it on
  // F12.
  connect(&line_, &DetectorLine::tuningShown, lblF12, &QLabel::setVisible);
  // Not the same detector any more, though it may say the same status:
  // told once on the status line, and the log records its serial number.
  connect(&line_, &DetectorLine::identityChanged, this,
          [this](const DetectorSnapshot& s, const QString& previousModel, const QString& previousSerial) {
            lineStatus_.identityChanged(s.address, s.model, s.serial, previousModel, previousSerial);
          });
  connect(&line_, &DetectorLine::pollFinished, this, [this](uint8_t address, bool success) {
    // A single failed poll leaves the last data on screen. The window switches to "Bad" and "D"
    // only when that address's failure count reaches StatusPoller::FailuresBeforeDisconnection.
    if (!success && line_.snapshot(address).failures >= StatusPoller::FailuresBeforeDisconnection)
      showDisconnection();
  });

  // Each change replaces the whole status line text.
  connect(&lineStatus_, &LineStatus::changed, statusLine, &QLabel::setText);
  connect(&line_.poller(), &StatusPoller::cycleFinished, this, &frmMain::pollFinished);
  // commandWaiting and commandsFinished bracket command traffic; setBusy ignores repeats, so
  // several waiting commands still set the wait cursor once.
  connect(&comm_, &Communication::commandWaiting, this, [this] { setBusy(true); });
  connect(&comm_, &Communication::commandsFinished, this, [this] { setBusy(false); });

  connect(cmdVer, &QToolButton::clicked, this, [this] { versions_.cmdVer_Click(); });
  connect(cmdSecVer, &QToolButton::clicked, this, [this] { versions_.cmdSecVer_Click(); });
  connect(cmdBIT, &QToolButton::clicked, this, [this] { bit_.cmdBIT_Click(); });
  connect(cmdUp, &QToolButton::clicked, this, [this] { addressChange_.cmdUp_Click(); });
  connect(cmdDown, &QToolButton::clicked, this, [this] { addressChange_.cmdDown_Click(); });
  connect(cmdChangeAddr, &QToolButton::clicked, this, [this] { addressChange_.cmdChangeAddr_Click(); });
  // textActivated carries an entry picked from the list. editTextChanged fires on typing and is
  // handed on separately, as a change rather than a pick.
  connect(cmbChangeAddr, &QComboBox::textActivated, this,
          [this](const QString& text) { addressChange_.cmbChangeAddr_Click(text); });
  connect(cmbChangeAddr, &QComboBox::editTextChanged, this, [this] { addressChange_.cmbChangeAddr_Change(); });
  connect(cmdSetio, &QToolButton::clicked, this, [this] { setupTable_.cmdSetio_Click(); });

  connect(cmdLog, &QToolButton::clicked, this, [this] { log_.cmdLog_Click(); });
  // The poller decides when a record is due; the log object writes it, or not, by its own state.
  connect(&line_.poller(), &StatusPoller::logRecordDue, &log_, &DetectorLog::WriteLogRecord);
  connect(cmdViewLog, &QToolButton::clicked, this, [this] { logViewer_.cmdViewLog_Click(); });
  // The About box is not modal and holds nothing up: polling goes on.
  connect(cmdAboutSoftware, &QToolButton::clicked, this, [this] { frmAbout::Show(about_, this); });

  // lineWork_ needs line_ and addressChange_ already built, which is why it is created here rather
  // than in the initialiser list.
  lineWork_ = new LineWork(params_, comm_, line_, *this, this);
  // The new-address dialog checks the address before it is taken and
  // reads the detector back from it afterwards.
  addressChange_.setSafeChange(true);
  lineWork_->followAddressChanges(addressChange_);

  // Without mouse tracking a label gets MouseMove only while a button is held; the filter routes
  // the move to lblDetStatus_MouseMove.
  lblDetStatus->setMouseTracking(true);
  lblDetStatus->installEventFilter(this);

  // Parented to the window, so it is deleted with it; the callback routes each key it passes on
  // into previewKey.
  new KeyPreview(this, [this](QKeyEvent* event) { previewKey(event); });
}

void frmMain::buildControls() {
  using K = ButtonIcons::Kind;
  const QFont buttonFont = makeFont(Sans, 9.75);
  const QFont heading = makeFont(Serif, 14.25);
  const QFont bigValue = makeFont(Serif, 21.75, true);
  const QFont statusValue = makeFont(Serif, 36, true);
  const QFont message = makeFont(Serif, 15.75);
  constexpr int SmallIcon = 22;
  constexpr int CaptionIcon = 28;

  cmdUp = makeButton(this, "cmdUp", {}, QStringLiteral("Increment address"), twips(120, 120, 495, 615), K::Up,
                     SmallIcon, buttonFont);
  cmdDown = makeButton(this, "cmdDown", {}, QStringLiteral("Decrement address"), twips(120, 720, 495, 615), K::Down,
                       SmallIcon, buttonFont);
  // The & marks R as the Alt mnemonic. cmdSearch_Click and setMasterModeOff rewrite this caption,
  // and Form_KeyPress maps R and H to this button.
  cmdSearch = makeButton(this, "cmdSearch", QStringLiteral("maste&R is OFF"),
                         QStringLiteral("Searching for an active detector"), twips(600, 120, 1215, 1215), K::Search, 40,
                         makeFont(Serif, 11.25));

  Label1 = makeLabel(this, "Label1", QStringLiteral("Address"), twips(2040, 120, 1335, 375), heading, LabelKind::Plain);
  // The box starts at address 1, and ReadVersion in Form_Load reads from that address.
  txtChooseAddr = new QLineEdit(QStringLiteral("1"), this);
  txtChooseAddr->setObjectName(QStringLiteral("txtChooseAddr"));
  txtChooseAddr->setGeometry(twips(2160, 480, 1095, 510));
  txtChooseAddr->setFont(makeFont(Serif, 20.25, true));

  lblSerial = makeLabel(this, "lblSerial", QStringLiteral("Serial No."), twips(3960, 120, 1455, 375), heading,
                        LabelKind::Plain, Qt::AlignLeft);
  lblSerNum = makeLabel(this, "lblSerNum", {}, twips(3480, 480, 2295, 495), bigValue, LabelKind::Value);
  lblType = makeLabel(this, "lblType", QStringLiteral("Model"), twips(7320, 120, 1215, 375), heading, LabelKind::Plain);
  lblDetType = makeLabel(this, "lblDetType", {}, twips(6000, 480, 4095, 495), bigValue, LabelKind::Value);
  lblSta = makeLabel(this, "lblSta", QStringLiteral("Status"), twips(8160, 1320, 1335, 375), heading, LabelKind::Plain);
  lblDetStatus =
      makeLabel(this, "lblDetStatus", QStringLiteral("D"), twips(7920, 1680, 975, 855), statusValue, LabelKind::Value);
  lblDetStatus2 =
      makeLabel(this, "lblDetStatus2", QStringLiteral("D"), twips(9120, 1680, 975, 855), statusValue, LabelKind::Value);
  lblF12 =
      makeLabel(this, "lblF12", QStringLiteral("Testing.."), twips(2160, 1680, 2415, 495), message, LabelKind::Value);
  lblF12->hide();

  Label2 = makeLabel(this, "Label2", QStringLiteral("Change Address"), twips(120, 1800, 1695, 375), makeFont(Serif, 12),
                     LabelKind::Plain);
  cmbChangeAddr = new QComboBox(this);
  cmbChangeAddr->setObjectName(QStringLiteral("cmbChangeAddr"));
  cmbChangeAddr->setEditable(true);
  // NoInsert keeps typed text out of the list, and with no completer typing is never finished into
  // an existing entry.
  cmbChangeAddr->setInsertPolicy(QComboBox::NoInsert);
  cmbChangeAddr->setCompleter(nullptr);
  cmbChangeAddr->setGeometry(twips(120, 2160, 1695, 405));
  cmbChangeAddr->setFont(makeFont(Serif, 12));
  cmbChangeAddr->setEditText(QStringLiteral("1"));
  // An editable combo box activates the entry that matches its typed text
  // when Enter is pressed or the focus leaves it. Here a typed value must
  // never become the current address; only an entry picked from the list
  // (the drop-down, or the arrow keys over the list) does.
  if (QLineEdit* edit = cmbChangeAddr->lineEdit()) {
    // Passing nullptr as the slot cuts every connection from these line-edit signals to the combo
    // box.
    disconnect(edit, &QLineEdit::returnPressed, cmbChangeAddr, nullptr);
    disconnect(edit, &QLineEdit::editingFinished, cmbChangeAddr, nullptr);
  }

  cmdAboutSoftware = makeButton(this, "cmdAboutSoftware", QStringLiteral("About"), {}, twips(120, 2760, 1695, 855),
                                K::About, CaptionIcon, buttonFont);

  lblBit = makeLabel(this, "lblBit", {}, twips(2160, 2640, 3015, 495), message, LabelKind::Value);
  lblBit->hide();
  lblStatusDes = makeLabel(this, "lblStatusDes", {}, twips(5640, 2640, 4455, 375), makeFont(Serif, 12, true),
                           LabelKind::Value, Qt::AlignLeft);
  lblVer = makeLabel(this, "lblVer", {}, twips(2160, 3480, 4335, 495), makeFont(Serif, 15.75, true), LabelKind::Value);
  lblVer->hide();
  lblLogOn = makeLabel(this, "lblLogOn", {}, twips(2160, 4200, 6735, 375), makeFont(Sans, 11.25), LabelKind::Value,
                       Qt::AlignLeft);
  lblLogOn->hide();

  // In the free space right of the version label, above the log label.
  statusLine = makeLabel(this, "statusLine", {}, twips(6600, 3180, 3495, 900), makeFont(Sans, 9), LabelKind::Plain,
                         Qt::AlignLeft);
  statusLine->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  statusLine->setWordWrap(true);

  // A horizontal rule at y = 320 pixels from x = 8 to x = 672, above the bottom row of buttons.
  Line1 = new LineControl(twips(120, 4800, 0, 0).topLeft(), twips(10080, 4800, 0, 0).topLeft(), this);
  Line1->setObjectName(QStringLiteral("Line1"));

  // Each bottom button is 65 by 57 pixels at y = 328. Their left edges step by 1200 twips (80
  // pixels) from 840, leaving 15 pixels between them.
  const auto bottomButton = [&](const char* name, const QString& caption, const QString& tip, int left, K icon) {
    return makeButton(this, name, caption, tip, twips(left, 4920, 975, 855), icon, CaptionIcon, buttonFont);
  };
  cmdLog = bottomButton("cmdLog", QStringLiteral("start &Log"), QStringLiteral("Log to file"), 840, K::Log);
  cmdViewLog =
      bottomButton("cmdViewLog", QStringLiteral("v&Iew log"), QStringLiteral("View log file"), 2040, K::ViewLog);
  cmdChangeAddr = bottomButton("cmdChangeAddr", QStringLiteral("new &Address"), QStringLiteral("Set new address"), 3240,
                               K::ChangeAddress);
  cmdSetio = bottomButton("cmdSetio", QStringLiteral("&Setup"), QStringLiteral("Setup table"), 4440, K::Setup);
  cmdVer =
      bottomButton("cmdVer", QStringLiteral("&Version"), QStringLiteral("Primary micro firmware "), 5640, K::Version);
  cmdSecVer = bottomButton("cmdSecVer", QStringLiteral("se&C ver"), QStringLiteral("Secondry micro firmware "), 6840,
                           K::SecondVersion);
  cmdBIT = bottomButton("cmdBIT", QStringLiteral("&B.I.T"), QStringLiteral("Perform manual BIT"), 8040, K::Bit);
  cmdE = makeButton(this, "cmdE", {}, QStringLiteral("Exit program"), twips(9240, 4920, 855, 855), K::Exit, 36,
                    buttonFont);

  // lblCom and the lamp Shape1 start blank and white; showLinkGood and showDisconnection set them
  // to Good/green or Bad/red.
  lblCom = makeLabel(this, "lblCom", {}, twips(0, 5040, 735, 375), makeFont(Sans, 9.75), LabelKind::Plain);
  lblCom->setToolTip(QStringLiteral("Communication Status"));
  Shape1 = new FilledShape(this);
  Shape1->setObjectName(QStringLiteral("Shape1"));
  Shape1->setGeometry(twips(120, 5400, 495, 375));
  Shape1->setFillColor(Colors::White);

  // Timer1 (the log's minute count) and Timer2 (the log label's blink)
  // belong to the detector log.
  Timer1 = &log_.minuteTimer();
  Timer2 = &log_.blinkTimer();
  // Form_Load does not start Timer3, and setMasterModeOff stops it.
  Timer3 = makeTimer(this, "Timer3", 1000);
}

// Returns false after calling endProgram_(1) when the line is missing or will not open; the caller
// must not go on with the window. Flags are reset before the tuning load and RTDelay::Init, the
// version is read before the window shows, and activated is emitted last.
bool frmMain::Form_Load() {
  SerialLine* line = comm_.line();
  // Kept as the reason when comm_ has no line; open() may write its own reason in its place.
  QString reason = QStringLiteral("no line");
  if (!line || !line->open(&reason)) {
    qCWarning(lcLink).noquote() << "cannot open" << (line ? line->description() : QString()) << ":" << reason;
    QMessageBox box(QMessageBox::Critical, QString::fromLatin1(MessageTitle), QString::fromLatin1(PortFailureText),
                    QMessageBox::Ok);
    box.setObjectName(QStringLiteral("msgPortFailure"));
    box.exec();
    endProgram_(1);
    return false;
  }

  // A converter pulled out later shows as failed polls; the line is
  // reopened about once a second until it is back.
  lineKeeper_ = new LineKeeper(line, this);
  connect(line, &SerialLine::lineLost, this, [this, line] { lineStatus_.portLost(line->description()); });
  connect(lineKeeper_, &LineKeeper::lineRestored, this, [this, line] { lineStatus_.portBack(line->description()); });

  // Logging, tuning, master mode and frame length start off or at zero, and the character time
  // starts at CommTuning::StartValue, before the tuning is loaded.
  params_.g_LogOn = false;
  comm_.g_CharTime = CommTuning::StartValue;
  params_.TuneActive = false;
  params_.TuneSteps = 0;
  params_.MasterMode = false;
  comm_.FrameLen = 0;

  line_.tuning().loadAtStartup();
  RTDelay::Init();

  params_.LongStatusReply = false;
  params_.IdentDone = false;

  // Reads with the address box as it stands, still "1" at this point.
  ReadVersion(comm_, params_, txtChooseAddr->text());

  // Centres the window on the free desktop area: with 1920 by 1040 available, the centre (960,
  // 520) minus the window's own centre (341, 196) puts it at (619, 324).
  if (const QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());
  show();

  {
    // Filling the list is not the operator's choice of an address.
    const QSignalBlocker block(cmbChangeAddr);
    // Entries 1 to 247; the blocker keeps cmbChangeAddr_Click and cmbChangeAddr_Change from
    // running for them.
    for (int address = 1; address <= 247; ++address) cmbChangeAddr->addItem(QString::number(address));
    cmbChangeAddr->setEditText(QStringLiteral("1"));
  }

  QString netError;
  // A net file that cannot be created is only logged; start-up goes on.
  if (!NetFile::loadAtStartup(params_, &netError))
    qCWarning(lcLink).noquote() << "cannot create" << params_.filePath(DataFiles::NetFile) << ":" << netError;

  // show() above ran while loaded_ was still false, so showEvent did nothing; this emit is the
  // first activation. hiddenSinceShown_ is cleared so a later show does not activate twice.
  loaded_ = true;
  hiddenSinceShown_ = false;
  emit activated();
  return true;
}

// Activation is repeated only after a non-spontaneous hide, that is an explicit hide() such as
// hideMain. A hide the window system reports, such as minimising, does not set the flag.
void frmMain::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!loaded_ || !hiddenSinceShown_) return;
  hiddenSinceShown_ = false;
  // Shown again after a window that took its place has closed. The
  // activation runs an exchange; it starts once the show is complete.
  QTimer::singleShot(0, this, [this] {
    // The window may have been hidden again before the deferred call runs; then there is no
    // activation.
    if (isVisible()) emit activated();
  });
}

void frmMain::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // Hides the window system causes are spontaneous and do not count; only a hide asked for in code
  // marks the window for re-activation.
  if (!event->spontaneous()) hiddenSinceShown_ = true;
}

bool frmMain::eventFilter(QObject* watched, QEvent* event) {
  // The event is never swallowed: the label still receives every move after the tooltip is
  // updated.
  if (watched == lblDetStatus && event->type() == QEvent::MouseMove) lblDetStatus_MouseMove();
  return QWidget::eventFilter(watched, event);
}

void frmMain::lblDetStatus_MouseMove() {
  // A letter with no hint leaves whatever tooltip was set before.
  if (const auto hint = EventTable::letterHint(lblDetStatus->text())) lblDetStatus->setToolTip(*hint);
}

// Toggles master mode and its caption together, then restarts polling so the loop runs in the new
// mode.
void frmMain::cmdSearch_Click() {
  if (params_.MasterMode) {
    cmdSearch->setText(QStringLiteral("maste&R is OFF"));
    params_.MasterMode = false;
  } else {
    cmdSearch->setText(QStringLiteral("maste&R is ON"));
    params_.MasterMode = true;
  }
  line_.restartPolling();
}

// --- What the polling loop and the commands see of the window.

QString frmMain::addressText() const { return txtChooseAddr->text(); }
void frmMain::setAddressText(const QString& text) { txtChooseAddr->setText(text); }

namespace {

// Every poll sets the same colours again; a palette that does not change is
// not set, so that the label is not redrawn for nothing.
void setTextColour(QLabel* label, uint32_t colour) {
  const QColor wanted = Colors::toQColor(colour);
  // An unchanged colour returns early, sparing setPalette and the redraw it causes.
  if (label->palette().color(QPalette::WindowText) == wanted) return;
  QPalette pal = label->palette();
  pal.setColor(QPalette::WindowText, wanted);
  label->setPalette(pal);
}

void setBackground(QLabel* label, uint32_t colour) {
  const QColor wanted = Colors::toQColor(colour);
  if (label->palette().color(QPalette::Window) == wanted) return;
  QPalette pal = label->palette();
  pal.setColor(QPalette::Window, wanted);
  label->setPalette(pal);
}

}  // namespace

// An empty optional leaves that colour as it is.
void frmMain::setLetterColours(std::optional<uint32_t> background, std::optional<uint32_t> foreground) {
  if (background) setBackground(lblDetStatus, *background);
  if (foreground) setTextColour(lblDetStatus, *foreground);
}

void frmMain::showStatus(const DetectorSnapshot& snapshot) {
  const StatusPresentation shown = StatusPresenter::present(snapshot, params_.MasterMode);
  // The box is rewritten only when the presentation carries an address. setText then fires
  // textChanged, and addressTextChanged passes the new text to line_.
  if (shown.addressText) txtChooseAddr->setText(*shown.addressText);
  lblDetStatus->setText(shown.letter);
  lblDetStatus2->setText(shown.number);
  lblStatusDes->setText(shown.description);
  setLetterColours(shown.letterBackground, shown.letterForeground);
  lblSerNum->setText(shown.serial);
  lblDetType->setText(shown.model);
  // The report follows a confirmed BIT through the statuses shown after
  // it, by the detector that answered: in master and network mode the
  // address box does not name it.
  lineWork_->statusShown(snapshot.replyAddress, snapshot.raw);
  // Every status shown marks the link as good again.
  showLinkGood();
}

void frmMain::addressTextChanged(const QString& text) {
  // The polling loop reads the box at every cycle start.
  line_.setAddressText(text);
  // A text that is not an address, such as an empty box, returns here with nothing cleared or
  // restarted.
  const auto address = NumberRules::addressByte(text);
  if (!address) return;
  // Another detector's data must never stand under this address, not even
  // until the next reply.
  if (!params_.MasterMode && params_.NetMode == 0 && *address != params_.DetAddr) clearStatusLabels();
  // The flag is cleared before the emit, so further typing does not emit activated again while
  // polling restarts.
  if (stoppedForEmptyAddress_ && !line_.polling()) {
    stoppedForEmptyAddress_ = false;
    emit activated();
  }
}

void frmMain::showLinkGood() {
  setTextColour(lblCom, Colors::Green);
  Shape1->setFillColor(Colors::Green);
  lblCom->setText(QStringLiteral("Good"));
}

void frmMain::showDisconnection() {
  setTextColour(lblCom, Colors::Red);
  Shape1->setFillColor(Colors::Red);
  lblCom->setText(QStringLiteral("Bad"));
  // Black on white whatever came before: an alarm leaves white text, which
  // would make the "D" invisible on the white box.
  lblDetStatus->setText(QStringLiteral("D"));
  setBackground(lblDetStatus, Colors::White);
  setTextColour(lblDetStatus, Colors::Black);
  lblDetStatus2->setText(QStringLiteral("D"));
  setBackground(lblDetStatus2, Colors::White);
  setTextColour(lblDetStatus2, Colors::Black);
  lblSerNum->clear();
  lblDetType->clear();
  lblStatusDes->setText(QStringLiteral("Disconnection"));
}

void frmMain::clearStatusLabels() {
  // Only the texts are cleared; the label colours stay until the next status sets them.
  for (QLabel* label : {lblDetStatus, lblDetStatus2, lblStatusDes, lblSerNum, lblDetType}) label->clear();
}


QString frmMain::changeAddrText() const { return cmbChangeAddr->currentText(); }
void frmMain::setChangeAddrText(const QString& text) { cmbChangeAddr->setEditText(text); }
QString frmMain::statusLetter() const { return lblDetStatus->text(); }
QString frmMain::linkText() const { return lblCom->text(); }
uint32_t frmMain::lampColor() const { return Shape1->fillColor(); }
QString frmMain::modelText() const { return lblDetType->text(); }
QString frmMain::serialText() const { return lblSerNum->text(); }

void frmMain::clearModelAndSerial() {
  lblSerNum->clear();
  lblDetType->clear();
}

// lineWork_ hears of a BIT only when the confirmation is shown, with the address box text of that
// moment.
void frmMain::showBitConfirmation(bool visible) {
  lblBit->setText(QStringLiteral("BIT is performed!"));
  lblBit->setVisible(visible);
  if (visible) lineWork_->bitConfirmed(txtChooseAddr->text());
}

void frmMain::showVersion(const QString& text, bool visible) {
  lblVer->setText(text);
  lblVer->setVisible(visible);
}

// Only the caption and Timer3 change here; params_.MasterMode is left to the caller.
void frmMain::setMasterModeOff() {
  cmdSearch->setText(QStringLiteral("maste&R is OFF"));
  Timer3->stop();
}

int frmMain::message(const QString& text, const QString& title, int style) {
  // When this window is hidden the box goes over the active window, which may be none.
  QWidget* parent = isVisible() ? this : QApplication::activeWindow();
  // The operator is asked something: not a time to look busy.
  const bool wasBusy = busy_;
  setBusy(false);
  const int answer = CommandMessageBox::show(parent, text, title, style);
  // The wait cursor comes back only if it was up before and commands are still active after the
  // answer.
  if (wasBusy && comm_.activeCommands() > 0) setBusy(true);
  return answer;
}

// Pops the override cursor if one is still pushed, so it does not outlive the window.
frmMain::~frmMain() { setBusy(false); }

void frmMain::reportTrouble(const QString& sentence) { lineStatus_.commandTrouble(sentence); }

// The application override cursor is a stack; busy_ makes each push meet exactly one restore.
void frmMain::setBusy(bool busy) {
  if (busy == busy_) return;
  busy_ = busy;
  if (busy)
    QApplication::setOverrideCursor(Qt::WaitCursor);
  else
    QApplication::restoreOverrideCursor();
}

void frmMain::pollFinished(bool success) {
  lineStatus_.pollFinished(success, comm_.lastExchange());
  // tuningWasActive_ holds the previous cycle's TuneActive; a change from on to off means tuning
  // ended this cycle. On a successful poll the tuned character time is reported as saved; on a
  // failed one as given up after MaxFailures + 1 tries.
  if (tuningWasActive_ && !params_.TuneActive) {
    if (success)
      lineStatus_.tuningSaved(comm_.g_CharTime);
    else
      lineStatus_.tuningGaveUp(CommTuning::MaxFailures + 1);
  }
  tuningWasActive_ = params_.TuneActive;
}

void frmMain::beep() { QApplication::beep(); }

QString frmMain::statusNumber() const { return lblDetStatus2->text(); }
void frmMain::setLogButtonCaption(const QString& caption) { cmdLog->setText(caption); }
void frmMain::setLogLabelText(const QString& text) { lblLogOn->setText(text); }
void frmMain::setLogLabelVisible(bool visible) { lblLogOn->setVisible(visible); }
void frmMain::setLogLabelBackground(uint32_t bbggrr) { setBackground(lblLogOn, bbggrr); }

// Returns nullopt on Cancel. OK with an empty field returns an empty string, which is not the
// same.
std::optional<QString> frmMain::inputBox(const QString& prompt, const QString& title, const QString& proposed) {
  bool ok = false;
  QWidget* parent = isVisible() ? this : QApplication::activeWindow();
  const QString text = QInputDialog::getText(parent, title, prompt, QLineEdit::Normal, proposed, &ok);
  if (!ok) return std::nullopt;
  return text;
}

void frmMain::hideMain() { hide(); }
void frmMain::showMain() { show(); }

// Unlike the Exit button, closing the window asks nothing and ends the program with code 0.
void frmMain::closeEvent(QCloseEvent* event) {
  event->accept();
  endProgram_(0);
}

// Each key goes first to Form_KeyDown for function keys, then to Form_KeyPress as a character. Esc
// is passed as character 27 whatever text the event carries; a key with no text gets no KeyPress.
void frmMain::previewKey(QKeyEvent* event) {
  Form_KeyDown(event);
  if (event->key() == Qt::Key_Escape) {
    Form_KeyPress(QChar(27));
    return;
  }
  const QString text = event->text();
  if (!text.isEmpty()) Form_KeyPress(text.front());
}

void frmMain::Form_KeyDown(QKeyEvent* event) {
  if (event->key() == Qt::Key_F5) {
    lineWork_->openLineScan();
    return;
  }
  if (event->key() == Qt::Key_F7) {
    lineWork_->writeReport();
    return;
  }
  if (event->key() == Qt::Key_F6) {
    TrafficWindow::open(comm_, this);
    return;
  }
  if (event->key() != Qt::Key_F12) return;
  // tuningWasActive_ is set here so pollFinished reports how the tuning ended.
  line_.tuning().start();
  tuningWasActive_ = true;
  lineStatus_.tuningStarted();
  lblF12->show();
}

void frmMain::Form_KeyPress(QChar key) {
  if (key.unicode() == 27) {
    cmdE->click();
    return;
  }
  // Characters outside ASCII are ignored before toLatin1, and letters match in either case.
  if (key.unicode() >= 128) return;
  switch (key.toUpper().toLatin1()) {
    case 'B': {
      // B clicks only when the model table gives a manual BIT to the family byte of the last
      // received frame in comm_.RxBuf.
      if (ModelTable::hasManualBit(StatusDecoder::familyByte(comm_.RxBuf))) cmdBIT->click();
      break;
    }
    case 'L':
      cmdLog->click();
      break;
    case 'I':
      cmdViewLog->click();
      break;
    case 'A':
      cmdChangeAddr->click();
      break;
    case 'S':
      cmdSetio->click();
      break;
    case 'E':
      cmdE->click();
      break;
    // H and R both toggle master mode.
    case 'H':
    case 'R':
      cmdSearch->click();
      break;
    case 'V':
      cmdVer->click();
      break;
    case 'C':
      cmdSecVer->click();
      break;
    default:
      break;
  }
}

void frmMain::cmdE_Click() {
  // The question is a wait like any other: polling holds still meanwhile.
  const CommandScope scope(comm_);
  QMessageBox box(QMessageBox::Critical, QString::fromLatin1(ExitTitle), QString::fromLatin1(ExitQuestion),
                  QMessageBox::Yes | QMessageBox::No, this);
  box.setObjectName(QStringLiteral("msgExit"));
  // Yes is the default, so Enter ends the program; No just returns.
  box.setDefaultButton(QMessageBox::Yes);
  if (box.exec() == QMessageBox::Yes) endProgram_(0);
}
