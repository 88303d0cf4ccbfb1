/*
 * Converts design pixels to the current application font and adjusts finished widgets; the font is
 * read afresh on each scaling, so it has to be set beforehand.
 */
#include "ui/FormLayout.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>

namespace {

constexpr int kDesignLineHeightPx = 13;  // "MS Sans Serif" 8 pt, the forms' design font

}  // namespace

int Px(int designPixels) {
  const int lineHeight = QFontMetrics(QGuiApplication::font()).height();
  if (lineHeight <= kDesignLineHeightPx) return designPixels;
  // Adding half the divisor rounds to the nearest pixel: with a line height of 17, 100 becomes
  // (1700 + 6) / 13 = 131.
  return (designPixels * lineHeight + kDesignLineHeightPx / 2) / kDesignLineHeightPx;
}

void GrowToFit(QWidget* control) {
  const int missing = control->sizeHint().width() - control->width();
  if (missing <= 0) return;
  const auto* label = qobject_cast<QLabel*>(control);
  if (label && (label->alignment() & Qt::AlignRight)) control->move(control->x() - missing, control->y());
  control->resize(control->width() + missing, control->height());
}

void CenterOnScreen(QWidget* window) {
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return;
  QRect frame(QPoint(0, 0), window->size());
  frame.moveCenter(screen->availableGeometry().center());
  window->move(frame.topLeft());
}
