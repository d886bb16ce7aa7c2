#include "shell/ui/TaviPageFrame.h"
