/*
 * Builds a frameless, fixed-size splash window, centres it on the primary screen, fills its
 * picture and labels, and starts a one-second clock timer from the constructor. On the first tick
 * the timer stops, SplashWait runs with the shared Parameters and WaitMs, and then the window
 * closes and emits finished(). Pressing Enter sets g_SplashSkip in those same Parameters and calls
 * EventWait::wakeAll(). ticked_ makes sure the close and finished() happen once.
 */
#include "frmOpening.h"

#include "SplashPicture.h"
#include "SplashWait.h"
#include "common/ClockTimer.h"
#include "common/ColorsQt.h"
#include "common/EventWait.h"

#include <QFrame>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QScreen>

frmOpening::frmOpening(Parameters& params, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint), params_(params) {
  setObjectName(QStringLiteral("frmOpening"));
  setWindowTitle(QStringLiteral("FlameDesk"));
  setFixedSize(560, 300);
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, Colors::toQColor(Colors::MainGrey));
  pal.setColor(QPalette::WindowText, Qt::black);
  setPalette(pal);
  setFocusPolicy(Qt::StrongFocus);
  // The window is moved by the screen centre minus its own centre. For example, a 1920x1040 screen
  // at the origin has its centre at (959,519), and the 560x300 rect has its centre at (279,149),
  // so the window goes to (680,370). With no primary screen the window keeps the position Qt gives
  // it.
  if (const QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());

  auto* frame = new QFrame(this);
  frame->setFrameStyle(QFrame::Box | QFrame::Raised);
  frame->setLineWidth(2);
  // rect() already has the fixed 560x300 size, so the box border covers the whole window; this
  // works only because setFixedSize ran first.
  frame->setGeometry(rect());

  Picture1 = new QLabel(this);
  Picture1->setObjectName(QStringLiteral("Picture1"));
  Picture1->setGeometry(20, 20, 168, 168);
  // The picture is drawn at the label's size, so setGeometry must come before this line.
  Picture1->setPixmap(SplashPicture::draw(Picture1->size()));

  const QFont titleFont(QStringLiteral("Times New Roman"), 16, QFont::Bold);
  QFont releaseFont(QStringLiteral("Arial"));
  releaseFont.setPointSizeF(11.25);
  QFont listFont(QStringLiteral("Arial"));
  listFont.setPointSizeF(9.75);
  listFont.setBold(true);
  QFont makerFont(QStringLiteral("Arial"));
  makerFont.setPointSizeF(9);

  lblHead[4] = makeLabel(QStringLiteral("lblHead_4"), QString::fromLatin1(Title), QRect(208, 20, 332, 64), titleFont);
  lblHead[2] =
      makeLabel(QStringLiteral("lblHead_2"), QString::fromLatin1(Release), QRect(208, 92, 332, 22), releaseFont);
  Label1 = makeLabel(QStringLiteral("Label1"), familyList(), QRect(208, 126, 332, 62), listFont);
  lblHead[0] =
      makeLabel(QStringLiteral("lblHead_0"), QString::fromLatin1(MakerAddress), QRect(20, 212, 520, 20), makerFont);
  lblHead[6] =
      makeLabel(QStringLiteral("lblHead_6"), QString::fromLatin1(MakerWeb), QRect(20, 236, 520, 20), makerFont);
  lblHead[1] = makeLabel(QStringLiteral("lblHead_1"), QString(), QRect(20, 260, 520, 20), makerFont);
  // Only the three maker lines at the bottom are centred; the other labels keep the left alignment
  // that makeLabel sets.
  for (int i : {0, 1, 6}) lblHead[i]->setAlignment(Qt::AlignHCenter | Qt::AlignTop);

  // On the program's clock, like the wait that follows its first tick: it
  // never ticks early, so the splash stays its full second.
  Timer3 = new ClockTimer(this);
  Timer3->setObjectName(QStringLiteral("Timer3"));
  Timer3->setInterval(TimerIntervalMs);
  connect(Timer3, &ClockTimer::timeout, this, &frmOpening::Timer3_Timer);

  // Form_Load starts Timer3, so it has to run after the timer exists.
  Form_Load();
}

QLabel* frmOpening::makeLabel(const QString& name, const QString& text, const QRect& geometry, const QFont& font) {
  auto* label = new QLabel(text, this);
  label->setObjectName(name);
  label->setGeometry(geometry);
  label->setFont(font);
  // Word wrap lets long texts break inside their fixed rectangle instead of being cut at its edge.
  label->setWordWrap(true);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  return label;
}

QString frmOpening::familyList() {
  QStringList names;
  // Eleven names, each with the "QF" prefix, are joined with ", " in the order of this list.
  for (const char* family : {"VA", "VF", "VB", "VC", "VD", "VH", "VJ", "VE", "VG", "VK", "VN"})
    names << QStringLiteral("QF") + QLatin1String(family);
  return names.join(QStringLiteral(", "));
}

void frmOpening::Form_Load() {
  lblHead[1]->setText(QStringLiteral("Email: ") + QLatin1String(MakerEmail));
  Timer3->start();
}

void frmOpening::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    // Both the main Return key and the keypad Enter key skip the rest of the wait; any other key
    // goes to QWidget's normal handling.
    params_.g_SplashSkip = true;
    EventWait::wakeAll();
    return;
  }
  QWidget::keyPressEvent(event);
}

void frmOpening::Timer3_Timer() {
  // Only the first tick counts; the wait inside it outlasts the interval.
  Timer3->stop();
  // Even if another tick is already queued when stop() runs, the flag means it returns here.
  if (ticked_) return;
  ticked_ = true;
  // The window closes and finished() is emitted only after this SplashWait expression has
  // finished.
  SplashWait(params_, WaitMs);
  close();
  // finished() comes after close(), so whatever listens to it starts with the splash already
  // closed.
  emit finished();
}
