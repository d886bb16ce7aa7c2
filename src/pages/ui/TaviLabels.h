#pragma once
// The look of secondary texts (notes, paths, build lines) shared by the
// windows.

class QLabel;

// Grey text that stays readable: between the text colour and the background,
// closer to the text (the disabled colour is too faint for notes).
void SetGreyText(QLabel* label);
