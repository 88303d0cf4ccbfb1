#pragma once
// Layout helpers of the two forms.
#include <QWidget>

// The forms were laid out in pixels for a font 13 pixels high; a
// Linux desktop font is usually taller, so every coordinate grows by the ratio of the
// application font's line height to 13 (never shrinks), and no caption is cut off.
int Px(int designPixels);
// Widens a control whose caption would still be cut off (a right-aligned label to the left).
void GrowToFit(QWidget* control);
void CenterOnScreen(QWidget* window);
