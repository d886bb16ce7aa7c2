#include "pages/ui/TaviPageFrame.h"
