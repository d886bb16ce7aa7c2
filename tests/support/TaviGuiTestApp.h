#pragma once
// Drawings and fonts need a QGuiApplication; test programs without widgets
// make one on first use (on the offscreen platform unless another is set).

void EnsureGuiApplication();
