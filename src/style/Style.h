#pragma once
// The look of the windows: the optional skin of the main window (a Qt style sheet in x/o.cjs in
// the program folder), the button face colour, the hand cursor, the program icon.
#include <QIcon>
#include <QString>

class QWidget;
class Form1;

namespace style {

// With the skin file: the window and its labels, frames, check boxes and option buttons take
// the button face colour and the style sheet is applied. Without it: the designed white.
void ApplySkin(QWidget& window, const QString& programFolder);
// The button face colour on the window and on its labels, frames, check boxes and option buttons.
void ApplySystemColors(QWidget& window);
// Makes the cursor file the window's custom pointer; throws when it cannot be read as an image.
void LoadHandCursor(Form1& window, const QString& cursorFile);
QIcon ProgramIcon(const QString& programFolder);

QString SkinFilePath(const QString& programFolder);

} // namespace style
