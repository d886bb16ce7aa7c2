#pragma once
// The process-wide image settings: the colour mask assumed for single-plane
// camera images and the demosaicing method. The settings copy their values in
// after every load and after the settings dialog; loading and debayering read
// them.

#include "common/TaviTypes.h"

TTaviBayerMode CurrentBayerMode();
TTaviDebayerMethod CurrentDebayerMethod();
void SetCurrentBayerMode(TTaviBayerMode mode);
void SetCurrentDebayerMethod(TTaviDebayerMethod method);
